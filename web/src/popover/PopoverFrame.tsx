import type { ReactNode } from "react";
import { fire } from "../shared/bridge";
import { Icon } from "../shared/icons";
import { openPreferences } from "./focus";

export interface PopoverFrameProps {
  updateAvailable?: boolean;
  children?: ReactNode;
}

/** The popover's card under its notch, with the header: the mark, the name, Preferences and Quit. */
export function PopoverFrame({ updateAvailable = false, children }: PopoverFrameProps) {
  const t = window.t;
  return (
    <div className="pv-frame">
      <div className="pv-beak" aria-hidden="true" />
      <div className="tw-step pv-card">
        <header className="pv-header">
          <img src="/assets/tarnwick-mark.svg" width={18} height={18} alt="" className="pv-mark" />
          <span className="pv-name">Tarnwick</span>
          <button
            type="button"
            className="tw-iconbtn pv-gear tw-push"
            title={updateAvailable ? t("pop.updateAvailable") : t("pop.preferences")}
            aria-label={updateAvailable ? t("pop.updateAvailable") : t("pop.preferences")}
            onClick={() => openPreferences(updateAvailable ? "about" : undefined)}
          >
            <Icon name="sliders" size={15} />
            {updateAvailable && <span className="pv-gear__dot" />}
          </button>
          <button
            type="button"
            className="tw-iconbtn pv-gear"
            title={t("pop.quit")}
            aria-label={t("pop.quit")}
            onClick={() => fire("quit_app")}
          >
            <Icon name="power" size={15} />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
