// The building blocks of every Preferences tab: sections of rows, row titles, the sheet over the window and
// the segmented control.

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type HTMLAttributes,
  type ReactNode,
} from "react";
import { cx, injectStyle } from "../kit/style";
import { Icon } from "../shared/icons";

export function SettingsSection({
  title,
  footnote,
  action,
  children,
}: {
  title?: ReactNode;
  footnote?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="pf-section">
      {(title || action) && (
        <div className="pf-section__head">
          {title && <h2 className="pf-section__title">{title}</h2>}
          {action && <div className="tw-push">{action}</div>}
        </div>
      )}
      <div className="pf-section__box">{children}</div>
      {footnote && <div className="pf-section__foot">{footnote}</div>}
    </section>
  );
}

export function SettingsRow({
  first = false,
  align = "center",
  children,
  className,
  ...rest
}: { first?: boolean; align?: "center" | "start" | "end" | "stretch" } & HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={cx("pf-srow", !first && "pf-srow--sep", className)} style={{ alignItems: align === "start" || align === "end" ? `flex-${align}` : align }} {...rest}>
      {children}
    </div>
  );
}

export function RowTitle({ title, sub }: { title: ReactNode; sub?: ReactNode }) {
  return (
    <div className="pf-rowtitle">
      <div className="pf-rowtitle__title">{title}</div>
      {sub && <div className="pf-rowtitle__sub">{sub}</div>}
    </div>
  );
}

const FOCUSABLE =
  "input, textarea, select, button, a[href], [tabindex]:not([tabindex='-1']), [contenteditable='true']";

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
}

export interface SheetProps {
  title: string;
  onClose: () => void;
  footer?: ReactNode;
  width?: number;
  /** False: the sheet itself takes the focus, so it opens at its top even when its first field is far down. */
  focusField?: boolean;
  children?: ReactNode;
}

/** A modal panel over the window: Escape, the x, or a press beside it closes it; Tab stays inside. */
export function Sheet({ title, onClose, footer, width = 384, focusField = true, children }: SheetProps) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Focus is placed once, when the sheet opens, by what it asked for then.
  const focusFieldAtOpen = useRef(focusField);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const root = panel.current;
    if (root) {
      const first = focusFieldAtOpen.current
        ? root.querySelector<HTMLElement>(".pf-sheet__body input, .pf-sheet__body textarea")
        : null;
      (first ?? root).focus({ preventScroll: true });
      const body = root.querySelector<HTMLElement>(".pf-sheet__body");
      if (body && !first) body.scrollTop = 0;
    }
    // Caught before the page's own keys, so Escape closes the sheet and nothing else.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== "Tab" || !panel.current) return;
      const items = focusables(panel.current);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const last = items.length - 1;
      let next: number | null = null;
      if (event.shiftKey && at <= 0) next = last;
      else if (!event.shiftKey && (at === last || at < 0)) next = 0;
      if (next === null) return;
      event.preventDefault();
      event.stopPropagation();
      items[next].focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (before && before.isConnected) before.focus();
    };
  }, []);

  return (
    <div
      className="pf-sheet-layer"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close.current();
      }}
    >
      <div
        ref={panel}
        className="pf-sheet"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        style={{ width }}
      >
        <div className="pf-sheet__head">
          <div className="pf-sheet__title">{title}</div>
          <button type="button" className="tw-iconbtn pf-iconbtn tw-push" aria-label="Close" onClick={() => close.current()}>
            <Icon name="x" size={14} stroke={2.2} />
          </button>
        </div>
        <div className="pf-sheet__body">{children}</div>
        {footer && <div className="pf-sheet__foot">{footer}</div>}
      </div>
    </div>
  );
}

const SEGMENTED_CSS = `
.pf-seg {
  position: relative; display: inline-flex; padding: 2px; border-radius: var(--radius-md);
  background: var(--fill-secondary); box-shadow: inset 0 0 0 .5px var(--separator);
}
.pf-seg__thumb {
  position: absolute; top: 2px; bottom: 2px; left: 2px; border-radius: calc(var(--radius-md) - 2px);
  background: var(--surface-content); box-shadow: var(--shadow-control);
  transition: transform var(--dur-fast) var(--ease-out), width var(--dur-fast) var(--ease-out);
}
.pf-seg__opt {
  position: relative; flex: 1 0 auto; height: 24px; padding: 0 12px; margin: 0; border: 0;
  background: transparent; cursor: pointer; font-family: var(--font-system); font-size: var(--text-callout);
  font-weight: var(--weight-medium); color: var(--label-secondary); white-space: nowrap;
}
.pf-seg__opt[aria-selected="true"] { color: var(--label); font-weight: var(--weight-semibold); }
`;

export type SegmentOption = string | { value: string; label: ReactNode };

export interface SegmentedControlProps extends Omit<HTMLAttributes<HTMLDivElement>, "onChange"> {
  options: readonly SegmentOption[];
  value: string;
  onChange: (value: string) => void;
}

/** A row of equal options with a thumb that slides under the chosen one. */
export function SegmentedControl({ options, value, onChange, className, ...rest }: SegmentedControlProps) {
  injectStyle("tw-segmented", SEGMENTED_CSS);
  const items = options.map((o) => (typeof o === "string" ? { value: o, label: o } : o));
  const found = items.findIndex((o) => o.value === value);
  const selected = found < 0 ? 0 : found;
  const buttons = useRef<Array<HTMLButtonElement | null>>([]);
  const [thumb, setThumb] = useState<{ left: number; width: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  // Measured after every render and whenever the options change size (another language, the typeface
  // arriving): a thumb measured once sits beside, or over, the label it should hold.
  const measure = useRef(() => {});
  measure.current = () => {
    const button = buttons.current[selected];
    if (!button) return;
    const next = { left: button.offsetLeft - 2, width: button.offsetWidth };
    setThumb((before) => (before && before.left === next.left && before.width === next.width ? before : next));
  };
  useLayoutEffect(() => measure.current());
  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => measure.current());
    observer.observe(element);
    for (const button of buttons.current) if (button) observer.observe(button);
    void document.fonts?.ready.then(() => measure.current());
    return () => observer.disconnect();
  }, [items.length]);

  return (
    <div ref={box} role="tablist" className={cx("pf-seg", className)} {...rest}>
      {thumb && (
        <span
          className="pf-seg__thumb"
          aria-hidden="true"
          style={{ width: thumb.width, transform: `translateX(${thumb.left}px)` }}
        />
      )}
      {items.map((item, i) => (
        <button
          key={item.value}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="tab"
          className="pf-seg__opt"
          aria-selected={i === selected}
          onClick={() => onChange(item.value)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
