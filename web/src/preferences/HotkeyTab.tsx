import { HotkeyRecorder, Keycaps, Switch } from "../kit";
import type { Settings } from "../shared/config";
import { DemoBackend } from "../shared/demo";
import { Icon } from "../shared/icons";
import type { SetSetting } from "./GeneralTab";
import { RowTitle, SettingsRow, SettingsSection } from "./layout";

/** A shortcut the native side would not register, and the one that is in force instead. */
export interface HotkeyRefusal {
  keys: string[];
  error: string;
  inForce: readonly string[];
}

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
  return (
    <>
      <SettingsSection title={t("ob.globalHotkey")} footnote={conflict || refusal ? undefined : t("prefs.hotkeyFoot")}>
        <SettingsRow first>
          <Icon name="keyboard" size={16} style={{ color: "var(--label-secondary)" }} />
          <RowTitle title={t("prefs.beamShortcut")} />
          <div className="tw-push">
            <HotkeyRecorder value={hotkey} onChange={setHotkey} />
          </div>
        </SettingsRow>
        {refusal && (
          <SettingsRow className="pf-warnrow tw-fg-danger" align="start" role="alert" data-refusal="">
            <Icon name="alert-triangle" size={15} style={{ marginTop: 1 }} />
            <div className="pf-refusal">
              <div>
                {t("prefs.hotkeyRefused")} <Keycaps keys={refusal.keys} /> <span className="pf-refusal__err">{refusal.error}</span>
              </div>
              <div className="pf-refusal__inforce">
                {t("prefs.hotkeyInForce")} <Keycaps keys={[...refusal.inForce]} accent />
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
