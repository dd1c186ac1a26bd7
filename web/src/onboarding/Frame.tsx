import type { ReactNode } from "react";
import { NOTCH_SHAPES, cardCorners, notchStyle, topNotch, useNotchPlace } from "../popover/PopoverFrame";
import { Icon } from "../shared/icons";

export interface Beak {
  style: "notch";
  size: number;
  offset: number;
}

export interface StepDotsProps {
  count: number;
  active: number;
}

/** Where the user is in the flow: one pill per step, the current one long and in the accent colour. */
export function StepDots({ count, active }: StepDotsProps) {
  return (
    <span className="ob-dots" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className={i === active ? "ob-dot ob-dot--active" : "ob-dot"} />
      ))}
    </span>
  );
}

export interface OnboardingFrameProps {
  beak: Beak;
  children?: ReactNode;
}

/**
 * The flow's card under the popover's notch; unlike the popover's card it clips what it holds. The notch points
 * at the tray icon as the popover's does; until the shell says where that is, it sits `beak.offset` px from the
 * card's right edge, at the top.
 */
export function OnboardingFrame({ beak, children }: OnboardingFrameProps) {
  const place = useNotchPlace();
  const notch = notchStyle(place ?? topNotch(beak.offset));
  return (
    <div className="ob-frame">
      <div className="ob-beak" style={notch} aria-hidden="true" data-tarnwick-shape={NOTCH_SHAPES[place?.edge ?? "top"]} />
      <div className="tw-step ob-card" data-tarnwick-shape="card" style={cardCorners(place)}>
        {children}
      </div>
    </div>
  );
}

export interface OnboardingHeaderProps {
  title: ReactNode;
  onBack: () => void;
  step: number;
}

export function OnboardingHeader({ title, onBack, step }: OnboardingHeaderProps) {
  return (
    <div className="ob-header">
      <button type="button" className="tw-iconbtn ob-back" aria-label="Back" onClick={onBack}>
        <Icon name="chevron-left" size={16} stroke={2.2} />
      </button>
      <span className="ob-header__title">{title}</span>
      <span className="tw-push">
        <StepDots count={3} active={step} />
      </span>
    </div>
  );
}
