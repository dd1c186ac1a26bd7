import { DataImage } from "../kit/DataImage";
import { basename, relativeTime } from "../kit/format";
import { ShotThumbPlaceholder } from "../kit/ShotThumbPlaceholder";
import type { HistoryEntry } from "../shared/config";
import { Icon } from "../shared/icons";
import { openPreferences } from "./focus";

export interface RecentListProps {
  recent: readonly HistoryEntry[];
  /** Id of the entry whose copy just reached the clipboard. */
  copied: string | null;
  onClear: () => void;
  onCopy: (entry: HistoryEntry) => void;
  onEnlarge: (entry: HistoryEntry) => void;
}

const SHOWN = 3;

/** The last three beams, each with a way to copy its sentence again; the rest live in Preferences. */
export function RecentList({ recent, copied, onClear, onCopy, onEnlarge }: RecentListProps) {
  const t = window.t;
  const more = recent.length - SHOWN;
  return (
    <section className="pv-recents">
      <div className="pv-recents__head">
        <span>{t("pop.recent")}</span>
        <button type="button" className="pv-clear tw-push" onClick={onClear}>
          {t("pop.clear")}
        </button>
      </div>
      {recent.slice(0, SHOWN).map((entry) => {
        const name = basename(entry.path);
        const label = "Copy paste-ready sentence";
        return (
          <div key={entry.id} className="pv-recent">
            {entry.thumb ? (
              <button type="button" className="pv-thumb pv-thumb--small" aria-label={`Enlarge ${name}`} onClick={() => onEnlarge(entry)}>
                <DataImage src={entry.thumb} alt="" className="pv-thumb__img" />
                <span className="pv-thumb-zoom" aria-hidden="true">
                  <Icon name="search" size={11} stroke={2.4} />
                </span>
              </button>
            ) : (
              <ShotThumbPlaceholder w={38} h={26} />
            )}
            <div className="pv-recent__text">
              <div className="pv-recent__name tw-mono">{name}</div>
              <div className="pv-recent__meta">
                {entry.hostName} · {relativeTime(entry.at)}
              </div>
            </div>
            <button
              type="button"
              className="tw-iconbtn pv-copy tw-push"
              title={label}
              aria-label={`${label} for ${name}`}
              data-copied={copied === entry.id ? "true" : undefined}
              onClick={() => onCopy(entry)}
            >
              {copied === entry.id ? (
                <Icon name="check" size={14} stroke={2.4} style={{ color: "var(--success)" }} />
              ) : (
                <Icon name="clipboard" size={14} />
              )}
            </button>
          </div>
        );
      })}
      {more > 0 && (
        <button type="button" className="pv-morelink" onClick={() => openPreferences()}>
          {t("pop.moreInPrefs", { n: more })}
        </button>
      )}
    </section>
  );
}
