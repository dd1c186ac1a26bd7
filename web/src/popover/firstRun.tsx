// The seam where the first-run flow takes the popover window: on a first start in app mode the page renders
// `FirstRun` instead of the popover view, and `onDone` brings the view in. The flow itself replaces the
// stand-in below; it keeps this contract and calls useSyncPopoverHeight after each render.

import { Button } from "../kit";
import { useSyncPopoverHeight } from "./syncHeight";

export interface Beak {
  style: "notch";
  size: number;
  offset: number;
}

export interface FirstRunProps {
  /** Called when the flow ends or is skipped; the page then stores `setupComplete` and shows the view. */
  onDone: () => void;
  beak: Beak;
  /** True when the SSH configuration offered no host. */
  emptyConfig: boolean;
}

/** Stand-in until the first-run flow lands: a greeting that hands straight over to the popover view. */
export function FirstRun({ onDone }: FirstRunProps) {
  useSyncPopoverHeight();
  const t = window.t;
  return (
    <div className="pv-frame">
      <div className="pv-beak" aria-hidden="true" />
      <div className="tw-step pv-card pv-firstrun">
        <div className="pv-firstrun__title">{t("ob.welcomeTitle")}</div>
        <Button size="lg" block data-primary="" onClick={onDone}>
          {t("ob.getStarted")}
        </Button>
      </div>
    </div>
  );
}
