import { basename, relativeTime, ShotThumbPlaceholder } from "../kit";
import type { HistoryEntry } from "../shared/config";
import { Icon } from "../shared/icons";
import { renderSentence } from "../shared/sentence";
import { useCopyMark } from "./clipboard";

export interface RecentTabProps {
  recent: readonly HistoryEntry[];
  sentence: string;
  onRemove: (id: string) => void;
  onClear: () => void;
  onEnlarge: (image: { src: string; caption: string }) => void;
}

/** Every beam of the history, newest first, each to copy again, enlarge or remove. */
export function RecentTab({ recent, sentence, onRemove, onClear, onEnlarge }: RecentTabProps) {
  const t = window.t;
  const [copied, copy] = useCopyMark<string>(1400);

  if (recent.length === 0) {
    return (
      <div className="pf-empty">
        <span className="pf-empty__icon">
          <Icon name="clock" size={20} />
        </span>
        <div className="pf-empty__title">{t("prefs.nothingBeamed")}</div>
        <div className="pf-empty__sub">{t("prefs.nothingBeamedSub")}</div>
      </div>
    );
  }

  const n = recent.length;
  return (
    <section className="pf-section">
      <div className="pf-section__head">
        <span className="pf-section__title">
          {n === 1 ? t("prefs.beamCountOne", { n }) : t("prefs.beamCountMany", { n })}
        </span>
        <button type="button" className="pf-textbtn tw-push" onClick={onClear}>
          {t("prefs.clearAll")}
        </button>
      </div>
      <div className="pf-section__box">
        {recent.map((entry, i) => {
          const name = basename(entry.path);
          const copyLabel = `${t("prefs.copySentenceAria")} — ${name}`;
          return (
            <div key={entry.id} className={i === 0 ? "pf-recent" : "pf-recent pf-srow--sep"} data-entry={entry.id}>
              {entry.thumb ? (
                <button
                  type="button"
                  className="pf-thumb"
                  title={t("common.clickEnlarge")}
                  aria-label={`${t("common.clickEnlarge")} ${name}`}
                  onClick={() => onEnlarge({ src: entry.thumb as string, caption: name })}
                >
                  <img src={entry.thumb} alt="" />
                  <span className="pf-thumb-zoom" aria-hidden="true">
                    <Icon name="search" size={12} stroke={2.4} />
                  </span>
                </button>
              ) : (
                <ShotThumbPlaceholder w={42} h={28} />
              )}
              <div className="pf-recent__text">
                <div className="pf-recent__name tw-mono">{name}</div>
                <div className="pf-recent__meta">
                  {entry.hostName} · {relativeTime(entry.at)}
                </div>
              </div>
              <button
                type="button"
                className="tw-iconbtn pf-iconbtn tw-push"
                title={t("prefs.copySentenceAria")}
                aria-label={copyLabel}
                onClick={() => void copy(renderSentence(sentence, true, entry.path), entry.id)}
              >
                {copied === entry.id ? (
                  <Icon name="check" size={14} stroke={2.4} className="tw-fg-success" />
                ) : (
                  <Icon name="clipboard" size={14} />
                )}
              </button>
              <button
                type="button"
                className="tw-iconbtn pf-iconbtn pf-iconbtn--remove"
                title={t("prefs.removeHistory")}
                aria-label={t("prefs.removeHistory")}
                onClick={() => onRemove(entry.id)}
              >
                <Icon name="x" size={14} />
              </button>
            </div>
          );
        })}
      </div>
      <div className="pf-section__foot">
        {n === 1 ? t("prefs.recentFootOne") : t("prefs.recentFootMany", { n })}
      </div>
    </section>
  );
}
