import { useRef, type ReactNode } from "react";
import { Button, Switch } from "../kit";
import type { HistoryEntry, Settings } from "../shared/config";
import { SUPPORTED_LANGUAGES } from "../shared/i18n";
import { Icon } from "../shared/icons";
import { PATH_TOKEN } from "../shared/sentence";
import { FolderField } from "./FolderField";
import { RowTitle, SegmentedControl, SettingsRow, SettingsSection } from "./layout";
import { appendPlaceholder, DEFAULT_SENTENCE, insertPlaceholder, sentencePreview } from "./sentencePreview";

export type SetSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => void;

export interface GeneralTabProps {
  s: Settings;
  set: SetSetting;
  recent: readonly HistoryEntry[];
  /** A new number focuses the default folder field. */
  focusFolder?: number;
}

/** A translated text with "{code}" shown as the placeholder in the mono font. */
function withCode(text: string): ReactNode {
  const [before, ...after] = text.split("{code}");
  if (after.length === 0) return text;
  return (
    <>
      {before}
      <code className="tw-mono">{PATH_TOKEN}</code>
      {after.join(PATH_TOKEN)}
    </>
  );
}

function SwitchRow({
  first,
  title,
  sub,
  checked,
  onChange,
}: {
  first?: boolean;
  title: string;
  sub?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <SettingsRow first={first}>
      <RowTitle title={title} sub={sub} />
      <Switch className="tw-push" checked={checked} onChange={onChange} aria-label={title} />
    </SettingsRow>
  );
}

function SentenceSection({ s, set, recent }: GeneralTabProps) {
  const t = window.t;
  const area = useRef<HTMLTextAreaElement>(null);
  const preview = sentencePreview(s, recent);
  const template = typeof s.sentence === "string" ? s.sentence : "";

  const insert = () => {
    const el = area.current;
    if (!el) {
      set("sentence", appendPlaceholder(template));
      return;
    }
    const { text, caret } = insertPlaceholder(template, el.selectionStart, el.selectionEnd);
    set("sentence", text);
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };

  return (
    <SettingsSection title={t("prefs.sentenceTitle")} footnote={withCode(t("prefs.sentenceFoot"))}>
      <SettingsRow first>
        <RowTitle title={t("prefs.copySentence")} sub={t("prefs.copySentenceSub")} />
        <Switch
          className="tw-push"
          checked={s.copySentence}
          onChange={(on) => set("copySentence", on)}
          aria-label={t("prefs.copySentence")}
        />
      </SettingsRow>
      <div className={s.copySentence ? "pf-editor" : "pf-editor is-off"} aria-disabled={!s.copySentence || undefined}>
        <textarea
          ref={area}
          className="pf-textarea"
          rows={2}
          spellCheck={false}
          value={template}
          placeholder={DEFAULT_SENTENCE}
          aria-label={t("prefs.sentenceTitle")}
          disabled={!s.copySentence}
          onChange={(event) => set("sentence", event.target.value)}
        />
        <div className="pf-editor__tools">
          <button type="button" className="pf-chip" onClick={insert} disabled={!s.copySentence}>
            <Icon name="plus" size={11} stroke={2.4} />
            <span className="tw-mono">{PATH_TOKEN}</span>
          </button>
          {!template.includes(PATH_TOKEN) && (
            <span className="pf-hint tw-fg-warning">
              <Icon name="info" size={13} />
              <span>{withCode(t("prefs.addPathHint"))}</span>
            </span>
          )}
          <Button
            variant="ghost"
            size="sm"
            className="tw-push"
            disabled={!s.copySentence}
            onClick={() => set("sentence", DEFAULT_SENTENCE)}
          >
            {t("prefs.reset")}
          </Button>
        </div>
      </div>
      <div className="pf-preview">
        <div className="pf-preview__label">
          <span className="pf-caps">{t("prefs.preview")}</span>
          {preview.fromHost !== null && (
            <span className="pf-preview__from"> {t("prefs.previewFromLast", { host: preview.fromHost })}</span>
          )}
        </div>
        <div className="pf-preview__box" data-preview="">
          <Icon name="clipboard" size={14} style={{ color: "var(--accent)", marginTop: 2 }} />
          <span className="pf-preview__text">
            {preview.parts.map((part, i) =>
              part.path ? (
                <span key={i} className="tw-accent-strong">
                  {part.text}
                </span>
              ) : (
                <span key={i}>{part.text}</span>
              ),
            )}
          </span>
        </div>
      </div>
    </SettingsSection>
  );
}

/** Appearance, language, start-up, beaming, the sentence template and the default folder. */
export function GeneralTab({ s, set, recent, focusFolder = 0 }: GeneralTabProps) {
  const t = window.t;
  return (
    <>
      <SettingsSection title={t("prefs.appearance")}>
        <SettingsRow first>
          <RowTitle title={t("prefs.appearance")} />
          <SegmentedControl
            className="tw-push"
            aria-label={t("prefs.appearance")}
            value={s.appearance || "system"}
            onChange={(value) => set("appearance", value)}
            options={[
              { value: "system", label: t("prefs.appearanceSystem") },
              { value: "light", label: t("prefs.appearanceLight") },
              { value: "dark", label: t("prefs.appearanceDark") },
            ]}
          />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={t("settings.language")}>
        <SettingsRow first>
          <RowTitle title={t("settings.language")} />
          <select
            className="pf-select tw-push"
            aria-label={t("settings.language")}
            value={s.locale || "system"}
            onChange={(event) => set("locale", event.target.value)}
          >
            <option value="system">{t("settings.languageSystem")}</option>
            {SUPPORTED_LANGUAGES.map((lang) => (
              <option key={lang.code} value={lang.code}>
                {lang.name}
              </option>
            ))}
          </select>
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={t("prefs.startup")}>
        <SwitchRow first title={t("ob.launchAtLogin")} checked={s.launch} onChange={(on) => set("launch", on)} />
        <SwitchRow title={t("prefs.showMenubar")} checked={s.menubar} onChange={(on) => set("menubar", on)} />
      </SettingsSection>

      <SettingsSection title={t("prefs.beaming")} footnote={t("prefs.beamingFoot")}>
        <SwitchRow
          first
          title={t("prefs.beamImmediately")}
          sub={t("prefs.beamImmediatelySub")}
          checked={s.immediate}
          onChange={(on) => set("immediate", on)}
        />
        <SwitchRow
          title={t("prefs.showPopover")}
          sub={t("prefs.showPopoverSub")}
          checked={s.showOnBeam}
          onChange={(on) => set("showOnBeam", on)}
        />
      </SettingsSection>

      <SentenceSection s={s} set={set} recent={recent} />

      <SettingsSection title={t("prefs.defaultFolder")} footnote={t("prefs.defaultFolderFoot")}>
        <SettingsRow first>
          <Icon name="folder" size={15} style={{ color: "var(--label-secondary)" }} />
          <FolderField
            className="pf-grow"
            value={s.folder}
            ariaLabel={t("prefs.defaultFolder")}
            focusRound={focusFolder}
            onCommit={(folder) => set("folder", folder)}
          />
        </SettingsRow>
      </SettingsSection>
    </>
  );
}
