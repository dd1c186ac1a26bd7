import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostSelect, type HostSelectEntry } from "../../src/popover/widgets";
import { applyLanguage } from "../../src/shared/i18n";

afterEach(cleanup);
beforeEach(() => applyLanguage("en"));

const entry = (id: string, extra: Partial<HostSelectEntry> = {}): HostSelectEntry => ({
  id,
  name: id,
  address: `dev@${id}.lan`,
  status: "online",
  isDefault: false,
  ...extra,
});
const entries = (n: number) => Array.from({ length: n }, (_, i) => entry(`h${i + 1}`));

function setup(props: Partial<Parameters<typeof HostSelect>[0]> = {}) {
  const onChange = vi.fn();
  const utils = render(<HostSelect hosts={entries(3)} value="h1" onChange={onChange} {...props} />);
  return { onChange, ...utils };
}

const trigger = () => document.querySelector<HTMLButtonElement>(".pv-hostselect__button")!;
const menu = () => screen.queryByRole("listbox");
const options = () => screen.queryAllByRole("option");
const activeName = () => document.querySelector(".pv-hostselect__row.is-active .pv-hostselect__name")?.textContent;
const search = () => screen.queryByRole("textbox", { name: "Filter hosts…" }) as HTMLInputElement | null;
const open = () => fireEvent.click(trigger());
/** A key as it reaches whatever has the focus, so it travels the way a real press does. */
function key(name: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return event;
}

describe("HostSelect button", () => {
  it("shows the selected host's dot, name and address, and announces its menu", () => {
    setup({ value: "h2" });
    const b = trigger();
    expect(b).toHaveAttribute("aria-haspopup", "listbox");
    expect(b).toHaveAttribute("aria-expanded", "false");
    expect(b).toHaveTextContent("h2dev@h2.lan");
  });

  it("shows the first host when the value names none, and no row is checked", () => {
    setup({ value: "gone" });
    expect(trigger()).toHaveTextContent("h1dev@h1.lan");
    open();
    expect(options().map((o) => o.getAttribute("aria-selected"))).toEqual(["false", "false", "false"]);
    expect(document.querySelector(".pv-hostselect__check")).toBeNull();
  });

  it("says no host is selected without hosts, in English without translations", () => {
    const t = window.t;
    try {
      (window as { t?: unknown }).t = undefined;
      render(<HostSelect />);
      expect(trigger()).toHaveTextContent("No host selected");
    } finally {
      window.t = t;
    }
  });

  it("speaks the page's language", () => {
    applyLanguage("de");
    render(<HostSelect hosts={[]} />);
    expect(trigger()).toHaveTextContent(window.t("host.noHostSelected"));
    expect(window.t("host.noHostSelected")).not.toBe("No host selected");
  });

  it.each([
    ["online", "var(--dot-online)"],
    ["pending", "var(--dot-pending)"],
    ["offline", "var(--dot-offline)"],
    ["error", "var(--dot-error)"],
    ["unknown", "var(--label-quaternary)"],
    [undefined, "var(--dot-offline)"],
    ["sleeping", "var(--dot-offline)"],
    ["constructor", "var(--dot-offline)"],
  ])("draws the status %s in %s", (status, colour) => {
    render(<HostSelect hosts={[entry("a", { status })]} value="a" />);
    expect(document.querySelector<HTMLElement>(".pv-hostselect__dot")!.style.background).toBe(colour);
  });

  it("passes other props to its root and appends its class", () => {
    const { container } = setup({ className: "pv-upward", title: "Beam to" } as never);
    const root = container.firstElementChild!;
    expect([...root.classList]).toEqual(["pv-hostselect", "pv-upward"]);
    expect(root).toHaveAttribute("title", "Beam to");
  });

  it("renders names and addresses as text", () => {
    render(<HostSelect hosts={[entry("x", { name: "<b>x</b>", address: "<i>y</i>" })]} value="x" />);
    expect(trigger()).toHaveTextContent("<b>x</b><i>y</i>");
    expect(document.querySelector("b, i")).toBeNull();
  });
});

describe("HostSelect menu", () => {
  it.each([
    [5, undefined, false],
    [6, undefined, true],
    [2, true, true],
    [8, false, false],
  ])("with %d hosts and searchable %s has a search field: %s", (count, searchable, expected) => {
    setup({ hosts: entries(count), searchable });
    open();
    expect(search() !== null).toBe(expected);
  });

  it("opens on a click with the first row active; a second click closes it", () => {
    setup({ value: "h3" });
    open();
    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(activeName()).toBe("h1");
    expect(options()[2]).toHaveAttribute("aria-selected", "true");
    expect(options()[2].querySelector(".pv-hostselect__check")).not.toBeNull();
    expect(options()[0]).toHaveTextContent("dev@h1.lan");
    open();
    expect(menu()).toBeNull();
  });

  it.each(["ArrowDown", "ArrowUp"])("opens on %s on the closed button", (name) => {
    setup();
    act(() => trigger().focus());
    const event = key(name);
    expect(event.defaultPrevented).toBe(true);
    expect(menu()).not.toBeNull();
    expect(activeName()).toBe("h1");
  });

  it("focuses the menu itself without search, and the search field with it", () => {
    const { unmount } = setup({ hosts: entries(3) });
    open();
    expect(document.activeElement).toBe(menu());
    unmount();
    setup({ hosts: entries(6) });
    open();
    expect(document.activeElement).toBe(search());
  });

  it("moves the active row with the arrows without wrapping, and Enter picks it", () => {
    const { onChange } = setup({ hosts: entries(3), value: "h1" });
    open();
    expect(key("ArrowUp").defaultPrevented).toBe(true);
    expect(activeName()).toBe("h1");
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    expect(activeName()).toBe("h3");
    expect(menu()).toHaveAttribute("aria-activedescendant", options()[2].id);
    const enter = key("Enter");
    expect(enter.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenCalledWith("h3");
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("filters by name and address, starting again from the first row", () => {
    const hosts = [
      entry("prod", { name: "Prod", address: "deploy@10.4.0.12" }),
      entry("stage", { name: "Stage", address: "ops@stage.lan" }),
      entry("build", { name: "Build", address: "ci@10.4.0.99" }),
      ...entries(3),
    ];
    const { onChange } = setup({ hosts, value: "prod" });
    open();
    key("ArrowDown");
    fireEvent.change(search()!, { target: { value: " 10.4 " } });
    expect(options().map((o) => o.querySelector(".pv-hostselect__name")!.textContent)).toEqual(["Prod", "Build"]);
    expect(activeName()).toBe("Prod");
    fireEvent.change(search()!, { target: { value: "PROD DEPLOY" } });
    expect(options()).toHaveLength(1);
    key("Enter");
    expect(onChange).toHaveBeenCalledWith("prod");
  });

  it("says when nothing matches, and Enter then picks nothing", () => {
    const { onChange } = setup({ hosts: entries(6) });
    open();
    fireEvent.change(search()!, { target: { value: "zzz" } });
    expect(menu()).toHaveTextContent("No matching hosts");
    expect(options()).toHaveLength(0);
    key("ArrowDown");
    key("Enter");
    expect(onChange).not.toHaveBeenCalled();
    expect(menu()).not.toBeNull();
  });

  it("clears the query when it opens again", () => {
    setup({ hosts: entries(6) });
    open();
    fireEvent.change(search()!, { target: { value: "h6" } });
    open();
    open();
    expect(search()!.value).toBe("");
    expect(options()).toHaveLength(6);
  });

  // The popover hides itself on an Escape that reaches the window; the menu's own Escape must stop here.
  it.each([3, 6])("closes on Escape with %d hosts, focuses the button, and keeps the key from the page", (n) => {
    const page = vi.fn();
    window.addEventListener("keydown", page);
    try {
      setup({ hosts: entries(n) });
      open();
      const escape = key("Escape");
      expect(escape.defaultPrevented).toBe(true);
      expect(menu()).toBeNull();
      expect(document.activeElement).toBe(trigger());
      expect(page).not.toHaveBeenCalled();
      // Closed, an Escape is the page's again.
      key("Escape");
      expect(page).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", page);
    }
  });

  it("lets the page have keys it does not use", () => {
    const page = vi.fn();
    window.addEventListener("keydown", page);
    try {
      setup();
      open();
      const other = key("x");
      expect(other.defaultPrevented).toBe(false);
      expect(page).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", page);
    }
  });

  it("closes on a mouse press outside, not on one inside", () => {
    setup();
    open();
    fireEvent.mouseDown(options()[1]);
    expect(menu()).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(menu()).toBeNull();
  });

  it("picks a row on click and makes the hovered row active", () => {
    const { onChange } = setup();
    open();
    fireEvent.mouseEnter(options()[1]);
    expect(activeName()).toBe("h2");
    fireEvent.click(options()[1]);
    expect(onChange).toHaveBeenCalledWith("h2");
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("tags the default host", () => {
    setup({ hosts: [entry("a", { isDefault: true }), entry("b")] });
    open();
    expect(options()[0]).toHaveTextContent("Default");
    expect(options()[1]).not.toHaveTextContent("Default");
  });

  it("ends with an add row when asked, which leaves no row active on hover and adds on click", () => {
    const onAddHost = vi.fn();
    const { rerender } = setup();
    open();
    expect(screen.queryByText("Add a host…")).toBeNull();
    rerender(<HostSelect hosts={entries(3)} value="h1" onAddHost={onAddHost} />);
    const add = screen.getByText("Add a host…");
    expect(menu()!.lastElementChild).toBe(add);
    fireEvent.mouseEnter(add);
    expect(activeName()).toBeUndefined();
    fireEvent.click(add);
    expect(onAddHost).toHaveBeenCalledWith();
    expect(menu()).toBeNull();
  });
});
