import { useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "../shared/icons";
import { matchingTabs, type TabId } from "./tabs";

export interface PreferencesSidebarProps {
  tab: TabId;
  setTab: (tab: TabId) => void;
  updateDot: boolean;
}

/** The tab list with its search; About carries a dot while an update is waiting. */
export function PreferencesSidebar({ tab, setTab, updateDot }: PreferencesSidebarProps) {
  const t = window.t;
  const [query, setQuery] = useState("");
  const shown = matchingTabs(query, t);
  const buttons = useRef(new Map<string, HTMLButtonElement>());

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const by = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
    if (by === 0) return;
    event.preventDefault();
    const next = shown[index + by];
    if (!next) return;
    setTab(next.id);
    buttons.current.get(next.id)?.focus();
  };

  return (
    <aside className="pf-sidebar">
      <div className="pf-drag" data-tarnwick-drag="" />
      <label className="pf-search">
        <Icon name="search" size={13} />
        <input
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          placeholder={t("prefs.search")}
          aria-label={t("prefs.searchSettings")}
          spellCheck={false}
        />
      </label>
      <nav className="pf-nav" aria-label="Settings sections">
        {shown.length === 0 && <div className="pf-nav-empty">{t("prefs.noResults")}</div>}
        {shown.map((item, i) => {
          const selected = item.id === tab;
          return (
            <button
              key={item.id}
              ref={(el) => {
                if (el) buttons.current.set(item.id, el);
                else buttons.current.delete(item.id);
              }}
              type="button"
              data-navitem=""
              className={selected ? "pf-nav-item is-sel" : "pf-nav-item"}
              aria-current={selected ? "page" : undefined}
              onClick={() => setTab(item.id)}
              onKeyDown={(event) => onKeyDown(event, i)}
            >
              <span className="pf-tile" style={{ background: item.tile }}>
                {"image" in item ? (
                  <img src={item.image} alt="" width={22} height={22} />
                ) : (
                  <Icon name={item.icon} size={14} stroke={2.2} />
                )}
              </span>
              <span className="pf-nav-label">{t(item.label)}</span>
              {item.id === "about" && updateDot && <span className="pf-nav-dot" aria-hidden="true" />}
            </button>
          );
        })}
      </nav>
    </aside>
  );
}
