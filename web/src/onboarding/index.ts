// The first-run flow that the popover page shows on a first start.

export { AddHostForm, type AddHostFormProps } from "./AddHostForm";
export { OnboardingFrame, OnboardingHeader, StepDots, type Beak, type StepDotsProps } from "./Frame";
export { Onboarding, type OnboardingProps } from "./Onboarding";
