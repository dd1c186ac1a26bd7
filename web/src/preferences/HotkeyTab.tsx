import { useEffect, useState } from "react";
import { HotkeyRecorder, Keycaps, Switch } from "../kit";
import type { Settings } from "../shared/config";
import { DemoBackend } from "../shared/demo";
import { Icon } from "../shared/icons";
import type { SetSetting } from "./GeneralTab";
import { standingRefusal, type HotkeyRefusal } from "./hotkey";
import { RowTitle, SettingsRow, SettingsSection } from "./layout";

export type { HotkeyRefusal };

export interface HotkeyTabProps {
  hotkey: readonly string[];
  setHotkey: (keys: string[]) => void;
  refusal: HotkeyRefusal | null;
  s: Settings;
  set: SetSetting;
}

/** The text of a translation with one "{name}" shown in bold. */
function withBoldName(text: string, name: string) {
  const [before, ...after] = text.split("{name}");
  return (
    <>
      {before}
      <strong>{name}</strong>
      {after.join(name)}
    </>
  );
}

/** The global shortcut with its conflicts and refusals, and the beam feedback switches. */
export function HotkeyTab({ hotkey, setHotkey, refusal, s, set }: HotkeyTabProps) {
  const t = window.t;
  const conflict = DemoBackend.hotkeyConflict(hotkey);
  // What the native side says stands, also when no change of this page caused it: the shortcut refused at
  // start-up, or the one another page sent.
  const [standing, setStanding] = useState<HotkeyRefusal | null>(null);
  useEffect(() => {
    let live = true;
    void standingRefusal().then((found) => {
      if (live) setStanding(found);
    });
    return () => {
      live = false;
    };
  }, [hotkey, refusal]);
  const shown = refusal ?? standing;
  return (
    <>
      <SettingsSection title={t("ob.globalHotkey")} footnote={conflict || shown ? undefined : t("prefs.hotkeyFoot")}>
        <SettingsRow first>
          <Icon name="keyboard" size={16} style={{ color: "var(--label-secondary)" }} />
          <RowTitle title={t("prefs.beamShortcut")} />
          <div className="tw-push">
            <HotkeyRecorder value={hotkey} onChange={setHotkey} />
          </div>
        </SettingsRow>
        {shown && (
          <SettingsRow className="pf-warnrow tw-fg-danger" align="start" role="alert" data-refusal="">
            <Icon name="alert-triangle" size={15} style={{ marginTop: 1 }} />
            <div className="pf-refusal">
              <div>
                {t("prefs.hotkeyRefused")} <Keycaps keys={shown.keys} /> <span className="pf-refusal__err">{shown.error}</span>
              </div>
              <div className="pf-refusal__inforce" data-in-force={shown.inForce ? "" : "none"}>
                {t("prefs.hotkeyInForce")}{" "}
                {shown.inForce ? <Keycaps keys={[...shown.inForce]} accent /> : t("prefs.hotkeyNoneInForce")}
              </div>
            </div>
          </SettingsRow>
        )}
        {conflict && (
          <SettingsRow className="pf-warnrow tw-fg-warning" data-conflict="">
            <Icon name="alert-triangle" size={15} />
            <span>{withBoldName(t("prefs.conflict"), conflict)}</span>
          </SettingsRow>
        )}
      </SettingsSection>

      <SettingsSection title={t("prefs.feedback")}>
        <SettingsRow first>
          <RowTitle title={t("prefs.playSound")} />
          <Switch className="tw-push" checked={s.sound} onChange={(on) => set("sound", on)} aria-label={t("prefs.playSound")} />
        </SettingsRow>
        <SettingsRow>
          <RowTitle title={t("prefs.flashIcon")} />
          <Switch className="tw-push" checked={s.flash} onChange={(on) => set("flash", on)} aria-label={t("prefs.flashIcon")} />
        </SettingsRow>
      </SettingsSection>
    </>
  );
}
