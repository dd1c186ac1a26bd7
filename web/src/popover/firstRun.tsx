// The seam where the first-run flow takes the popover window: on a first start in app mode the page renders
// `FirstRun` instead of the popover view, and `onDone` brings the view in.

export { Onboarding as FirstRun, type Beak, type OnboardingProps as FirstRunProps } from "../onboarding";
