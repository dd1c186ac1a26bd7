import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Icon } from "../shared/icons";
import { tr } from "./style";

export interface HostListHost {
  id: string;
  name?: string;
  address?: string;
  user?: string;
}

export interface HostListProps<H extends HostListHost> {
  hosts: readonly H[];
  onPick?: (host: H) => void;
  /** Given: every card opens (one at a time) into what this returns for its host. */
  renderExpanded?: ((host: H) => ReactNode) | null;
  /** More hosts than this show the filter. */
  filterThreshold?: number;
  autoFocus?: boolean;
  actionIcon?: string;
  showUser?: boolean;
  emptyText?: ReactNode;
  maxHeight?: number;
}

const matches = (host: HostListHost, query: string) =>
  [host.name, host.address, host.user].some((field) => (field ?? "").toLowerCase().includes(query));

const isTextEntry = (element: EventTarget | null) =>
  element instanceof HTMLElement &&
  (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element.isContentEditable);

// React 18 does not know the attribute yet; as a string it goes to the element as it is.
const INERT = { inert: "" } as Record<string, string>;

/** A filterable list of host cards that either pick a host or open into its details. */
export function HostList<H extends HostListHost>({
  hosts,
  onPick,
  renderExpanded = null,
  filterThreshold = 6,
  autoFocus = false,
  actionIcon = "chevron-right",
  showUser = true,
  emptyText,
  maxHeight = 240,
}: HostListProps<H>) {
  const [query, setQuery] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);
  const rows = useRef<Array<HTMLButtonElement | null>>([]);

  const showFilter = hosts.length > filterThreshold;
  const needle = query.trim().toLowerCase();
  const shown = hosts.filter((host) => matches(host, needle));
  const expandable = typeof renderExpanded === "function";
  const open = openId !== null && shown.some((host) => host.id === openId) ? openId : null;

  // The first row is active again whenever the query or the number of hosts changes.
  const resetKey = `${hosts.length}\u0000${query}`;
  const [activeState, setActiveState] = useState({ key: resetKey, index: 0 });
  const active = Math.min(activeState.key === resetKey ? activeState.index : 0, Math.max(shown.length - 1, 0));
  const setActive = (index: number) => setActiveState({ key: resetKey, index });

  // A card whose host left the list stays closed when the host comes back.
  useEffect(() => {
    if (openId !== null && open === null) setOpenId(null);
  }, [openId, open]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isTextEntry(event.target)) return;
    const buttons = rows.current.slice(0, shown.length).filter((row): row is HTMLButtonElement => row !== null);
    if (buttons.length === 0) return;
    const current = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const last = buttons.length - 1;
    let next: number;
    switch (event.key) {
      case "ArrowDown":
        next = current < 0 ? 0 : Math.min(current + 1, last);
        break;
      case "ArrowUp":
        next = current < 0 ? 0 : Math.max(current - 1, 0);
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = last;
        break;
      default:
        return;
    }
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    <div>
      {showFilter && (
        <div
          style={{
            display: "flex",
            alignItems: "center",
            gap: 7,
            height: 30,
            padding: "0 9px",
            marginBottom: 8,
            background: "var(--surface-content)",
            boxShadow: "inset 0 0 0 0.5px var(--separator)",
            borderRadius: "var(--radius-md)",
            color: "var(--label-tertiary)",
          }}
        >
          <Icon name="search" size={14} />
          <input
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            placeholder={tr("host.filter")}
            autoFocus={autoFocus}
            data-autofocus={autoFocus ? "" : undefined}
            spellCheck={false}
            style={{
              flex: 1,
              minWidth: 0,
              border: 0,
              outline: "none",
              background: "transparent",
              font: "inherit",
              fontSize: 12.5,
              color: "var(--label)",
            }}
          />
        </div>
      )}
      <div
        role="listbox"
        aria-label="Hosts"
        onKeyDown={onKeyDown}
        style={{ display: "flex", flexDirection: "column", gap: 7, maxHeight, overflowY: "auto" }}
      >
        {shown.length === 0 && (
          <div style={{ textAlign: "center", fontSize: 12, color: "var(--label-tertiary)", padding: "12px 4px" }}>
            {emptyText ?? tr("host.noMatching")}
          </div>
        )}
        {shown.map((host, i) => {
          const isOpen = expandable && host.id === open;
          const target = showUser && host.user ? `${host.user}@${host.address ?? ""}` : (host.address ?? "");
          return (
            <div
              key={host.id}
              style={{
                flexShrink: 0,
                background: "var(--surface-content)",
                boxShadow: "inset 0 0 0 0.5px var(--separator)",
                borderRadius: "var(--radius-lg)",
                overflow: "hidden",
              }}
            >
              <button
                type="button"
                ref={(element) => {
                  rows.current[i] = element;
                }}
                className="obA-host"
                role="option"
                aria-selected={i === active}
                aria-expanded={expandable ? isOpen : undefined}
                tabIndex={i === active ? 0 : -1}
                data-autofocus={autoFocus && !showFilter && i === 0 ? "" : undefined}
                onFocus={() => setActive(i)}
                onClick={() => {
                  if (expandable) setOpenId(isOpen ? null : host.id);
                  else onPick?.(host);
                }}
                style={{
                  display: "flex",
                  alignItems: "center",
                  gap: expandable ? 10 : 12,
                  width: "100%",
                  margin: 0,
                  padding: "11px 13px",
                  border: 0,
                  borderRadius: 0,
                  background: isOpen ? "var(--accent-tint)" : "transparent",
                  font: "inherit",
                  color: "inherit",
                  textAlign: "left",
                  cursor: "pointer",
                }}
              >
                {expandable && (
                  <Icon
                    name="chevron-right"
                    size={14}
                    stroke={2.3}
                    style={{
                      color: "var(--label-tertiary)",
                      transform: isOpen ? "rotate(90deg)" : "none",
                      transition: "transform var(--dur-fast) var(--ease-standard)",
                    }}
                  />
                )}
                <span style={{ display: "flex", flexDirection: "column", flex: 1, minWidth: 0 }}>
                  <span style={{ fontSize: 13, fontWeight: 500, color: "var(--label)" }}>{host.name}</span>
                  <span
                    style={{
                      fontSize: 11,
                      fontFamily: "var(--font-mono)",
                      color: "var(--label-tertiary)",
                      whiteSpace: "nowrap",
                      overflow: "hidden",
                      textOverflow: "ellipsis",
                    }}
                  >
                    {target}
                  </span>
                </span>
                {!expandable && (
                  <Icon
                    name={actionIcon}
                    size={actionIcon === "plus" ? 15 : 16}
                    stroke={actionIcon === "plus" ? 2.4 : 2}
                    style={{ color: "var(--label-tertiary)" }}
                  />
                )}
              </button>
              {expandable && (
                <div
                  data-drawer={isOpen ? "open" : "closed"}
                  style={{
                    display: "grid",
                    gridTemplateRows: isOpen ? "1fr" : "0fr",
                    transition: "grid-template-rows 200ms var(--ease-standard)",
                  }}
                  {...(isOpen ? {} : INERT)}
                >
                  <div style={{ overflow: "hidden", minHeight: 0 }}>
                    <div style={{ borderTop: "1px solid var(--separator)" }}>{renderExpanded(host)}</div>
                  </div>
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
