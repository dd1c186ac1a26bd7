import {
  useEffect,
  useId,
  useRef,
  useState,
  type HTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { Icon } from "../../shared/icons";
import { cx, injectStyle } from "../../kit/style";

const CSS = `
.pv-hostselect { position: relative; min-width: 0; }
.pv-hostselect__button {
  display: flex; align-items: center; gap: 8px; width: 100%; box-sizing: border-box; height: 30px; margin: 0;
  padding: 0 10px; border: 0; border-radius: var(--radius-md); cursor: pointer;
  background: var(--fill-secondary); box-shadow: inset 0 0 0 .5px var(--separator);
  font-family: var(--font-system); font-size: 12.5px; font-weight: var(--weight-medium); color: var(--label);
  text-align: left; transition: var(--transition-control);
}
.pv-hostselect__button:hover, .pv-hostselect__button[aria-expanded="true"] { background: var(--fill-tertiary); }
.pv-hostselect__dot { width: 7px; height: 7px; border-radius: 50%; flex-shrink: 0; }
/* The name is what the user picks by: the address gives way first, the name only once the address is gone. */
.pv-hostselect__name { flex: 0 1 auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.pv-hostselect__address {
  flex: 0 1000 auto; margin-left: auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
  font-family: var(--font-mono); font-size: 11px; font-weight: var(--weight-regular); color: var(--label-tertiary);
}
.pv-hostselect__none { color: var(--label-tertiary); }
.pv-hostselect__chevron { color: var(--label-tertiary); flex-shrink: 0; }
.pv-hostselect__none + .pv-hostselect__chevron { margin-left: auto; }
.pv-hostselect__menu {
  position: absolute; left: 0; right: 0; top: calc(100% + 4px); z-index: 40; box-sizing: border-box;
  max-height: 240px; overflow-y: auto; padding: 4px; outline: none;
  background: var(--surface-overlay); -webkit-backdrop-filter: blur(20px); backdrop-filter: blur(20px);
  border-radius: var(--radius-lg); box-shadow: var(--shadow-menu);
}
.pv-upward .pv-hostselect__menu { top: auto; bottom: calc(100% + 4px); }
.pv-hostselect__search {
  position: sticky; top: -4px; z-index: 1; display: flex; align-items: center; gap: 6px;
  margin: -4px -4px 4px; padding: 7px 10px; color: var(--label-tertiary);
  background: var(--surface-overlay); -webkit-backdrop-filter: blur(20px); backdrop-filter: blur(20px);
  border-bottom: .5px solid var(--separator);
}
.pv-hostselect__search input {
  flex: 1; min-width: 0; margin: 0; padding: 0; border: 0; outline: none; background: transparent;
  font-family: var(--font-system); font-size: 12.5px; color: var(--label);
}
.pv-hostselect__search input::placeholder { color: var(--label-tertiary); }
.pv-hostselect__empty { padding: 8px 10px; font-size: 12px; color: var(--label-tertiary); }
.pv-hostselect__row, .pv-hostselect__add {
  display: flex; align-items: center; gap: 8px; height: 30px; padding: 0 10px; border-radius: var(--radius-md);
  font-size: 12.5px; color: var(--label); cursor: pointer; user-select: none; -webkit-user-select: none;
}
.pv-hostselect__tag {
  flex-shrink: 0; font-size: 9.5px; font-weight: var(--weight-semibold); letter-spacing: .04em;
  text-transform: uppercase; color: var(--label-tertiary);
}
.pv-hostselect__row .pv-hostselect__address { font-size: 10.5px; }
.pv-hostselect__check { margin-left: auto; flex-shrink: 0; color: var(--accent); }
.pv-hostselect__row.is-active, .pv-hostselect__row:hover, .pv-hostselect__add:hover {
  background: var(--accent); color: #ffffff;
}
.pv-hostselect__row.is-active .pv-hostselect__tag, .pv-hostselect__row:hover .pv-hostselect__tag,
.pv-hostselect__row.is-active .pv-hostselect__address, .pv-hostselect__row:hover .pv-hostselect__address {
  color: rgba(255, 255, 255, .7);
}
.pv-hostselect__row.is-active .pv-hostselect__check, .pv-hostselect__row:hover .pv-hostselect__check { color: #ffffff; }
.pv-hostselect__add { color: var(--accent); font-weight: var(--weight-medium); }
`;

export type HostStatus = "online" | "pending" | "offline" | "error" | "unknown";

export interface HostSelectEntry {
  id: string;
  name: string;
  /** Shown as it is, in the mono font. */
  address: string;
  status?: HostStatus | string;
  isDefault?: boolean;
}

export interface HostSelectProps extends Omit<HTMLAttributes<HTMLDivElement>, "onChange"> {
  hosts?: readonly HostSelectEntry[];
  value?: string | null;
  onChange?: (id: string) => void;
  onAddHost?: () => void;
  /** Defaults to having more than five hosts. */
  searchable?: boolean;
}

const DOT_COLOURS: Record<string, string> = {
  online: "var(--dot-online)",
  pending: "var(--dot-pending)",
  offline: "var(--dot-offline)",
  error: "var(--dot-error)",
  unknown: "var(--label-quaternary)",
};

const dotColour = (status: unknown) =>
  (typeof status === "string" && Object.prototype.hasOwnProperty.call(DOT_COLOURS, status)
    ? DOT_COLOURS[status]
    : DOT_COLOURS.offline);

/** The page's translation, or the English wording on a page without translations. */
const text = (key: string, english: string) =>
  (typeof window !== "undefined" && typeof window.t === "function" ? window.t(key) : english);

const Dot = ({ status }: { status: unknown }) => (
  <span className="pv-hostselect__dot" style={{ background: dotColour(status) }} />
);

/** The host picker of the popover's footer. */
export function HostSelect({
  hosts = [],
  value,
  onChange,
  onAddHost,
  className,
  searchable,
  ...rest
}: HostSelectProps) {
  injectStyle("tw-hostselect", CSS);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const activeRow = useRef<HTMLDivElement>(null);
  const baseId = useId();

  const selected = hosts.find((host) => host.id === value) ?? hosts[0];
  const canSearch = searchable ?? hosts.length > 5;
  const needle = query.trim().toLowerCase();
  const shown = hosts.filter((host) => `${host.name} ${host.address}`.toLowerCase().includes(needle));

  const openMenu = () => {
    setQuery("");
    setActive(0);
    setOpen(true);
  };
  const closeMenu = () => {
    setOpen(false);
    button.current?.focus();
  };
  const pick = (id: string) => {
    setOpen(false);
    button.current?.focus();
    onChange?.(id);
  };

  // A press anywhere outside the control closes the menu.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  // Without a search field the menu itself takes the keys.
  useEffect(() => {
    if (open && !canSearch) menu.current?.focus({ preventScroll: true });
  }, [open, canSearch]);

  useEffect(() => {
    if (open) activeRow.current?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, query]);

  const onMenuKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    switch (event.key) {
      case "ArrowDown":
        setActive((i) => Math.min(i + 1, shown.length - 1));
        break;
      case "ArrowUp":
        setActive((i) => Math.max(i - 1, 0));
        break;
      case "Enter":
        if (shown[active]) pick(shown[active].id);
        break;
      case "Escape":
        closeMenu();
        break;
      default:
        return;
    }
    event.preventDefault();
    // The menu has handled the key: it must not also reach the page (Escape there hides the popover).
    event.stopPropagation();
  };

  const rowId = (i: number) => `${baseId}-row-${i}`;

  return (
    <div ref={root} className={cx("pv-hostselect", className)} {...rest}>
      <button
        ref={button}
        type="button"
        className="pv-hostselect__button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? setOpen(false) : openMenu())}
        onKeyDown={(event) => {
          if (!open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
            event.preventDefault();
            openMenu();
          }
        }}
      >
        {selected ? (
          <>
            <Dot status={selected.status} />
            <span className="pv-hostselect__name">{selected.name}</span>
            <span className="pv-hostselect__address">{selected.address}</span>
          </>
        ) : (
          <span className="pv-hostselect__none">{text("host.noHostSelected", "No host selected")}</span>
        )}
        <Icon name="chevron-down" size={13} stroke={2.2} className="pv-hostselect__chevron" />
      </button>
      {open && (
        <div
          ref={menu}
          role="listbox"
          tabIndex={-1}
          className="pv-hostselect__menu"
          aria-activedescendant={shown[active] ? rowId(active) : undefined}
          onKeyDown={onMenuKey}
        >
          {canSearch && (
            <div className="pv-hostselect__search">
              <Icon name="search" size={13} />
              <input
                autoFocus
                value={query}
                placeholder={text("host.filter", "Filter hosts…")}
                aria-label={text("host.filter", "Filter hosts…")}
                aria-activedescendant={shown[active] ? rowId(active) : undefined}
                spellCheck={false}
                onChange={(event) => {
                  setQuery(event.target.value);
                  setActive(0);
                }}
              />
            </div>
          )}
          {shown.length === 0 && (
            <div className="pv-hostselect__empty">{text("host.noMatching", "No matching hosts")}</div>
          )}
          {shown.map((host, i) => {
            const isSelected = host.id === value;
            return (
              <div
                key={host.id}
                id={rowId(i)}
                ref={i === active ? activeRow : undefined}
                role="option"
                aria-selected={isSelected}
                className={cx("pv-hostselect__row", i === active && "is-active")}
                onMouseEnter={() => setActive(i)}
                onClick={() => pick(host.id)}
              >
                <Dot status={host.status} />
                <span className="pv-hostselect__name">{host.name}</span>
                {host.isDefault && <span className="pv-hostselect__tag">{text("host.default", "Default")}</span>}
                {isSelected ? (
                  <Icon name="check" size={13} stroke={2.4} className="pv-hostselect__check" />
                ) : (
                  <span className="pv-hostselect__address">{host.address}</span>
                )}
              </div>
            );
          })}
          {onAddHost && (
            <div
              className="pv-hostselect__add"
              onMouseEnter={() => setActive(-1)}
              onClick={() => {
                setOpen(false);
                onAddHost();
              }}
            >
              <Icon name="plus" size={13} stroke={2.4} />
              {text("host.addEllipsis", "Add a host…")}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
