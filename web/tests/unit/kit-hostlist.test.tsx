import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostList, type HostListHost } from "../../src/kit";
import { applyLanguage } from "../../src/shared/i18n";

afterEach(cleanup);
beforeEach(() => applyLanguage("en"));

const host = (id: string, extra: Partial<HostListHost> = {}): HostListHost => ({
  id,
  name: id,
  address: `${id}.example.net`,
  user: "dev",
  ...extra,
});
const many = (n: number) => Array.from({ length: n }, (_, i) => host(`h${i + 1}`));

const rows = () => screen.queryAllByRole("option");
const names = () => rows().map((row) => row.querySelector("span > span")!.textContent);
const filter = () => screen.queryByPlaceholderText("Filter hosts…") as HTMLInputElement | null;
const focus = (element: HTMLElement) => act(() => element.focus());
const keyOnList = (key: string, target: Element = document.activeElement!) => fireEvent.keyDown(target, { key });

describe("HostList filter", () => {
  it.each([
    [6, 6, false],
    [7, 6, true],
    [3, 2, true],
    [2, 2, false],
  ])("%d hosts with threshold %d show a filter: %s", (count, threshold, shown) => {
    render(<HostList hosts={many(count)} filterThreshold={threshold} onPick={() => {}} />);
    expect(filter() !== null).toBe(shown);
  });

  it("keeps the hosts whose name, address or user holds the trimmed query, in any case", () => {
    const hosts = [
      host("prod", { name: "Prod Box", address: "10.4.0.12", user: "deploy" }),
      host("stage", { name: "stage", address: "stage.internal", user: "ops" }),
      host("bare", { name: "bare", address: undefined, user: undefined }),
      ...many(5),
    ];
    render(<HostList hosts={hosts} onPick={() => {}} />);
    const type = (query: string) => fireEvent.change(filter()!, { target: { value: query } });
    type("  PROD ");
    expect(names()).toEqual(["Prod Box"]);
    type("10.4");
    expect(names()).toEqual(["Prod Box"]);
    type("OPS");
    expect(names()).toEqual(["stage"]);
    type("bar");
    expect(names()).toEqual(["bare"]);
    type("");
    expect(rows()).toHaveLength(8);
  });

  it("says so when nothing matches, in its own words when given", () => {
    const { rerender } = render(<HostList hosts={many(7)} onPick={() => {}} />);
    fireEvent.change(filter()!, { target: { value: "zzz" } });
    expect(screen.getByRole("listbox", { name: "Hosts" })).toHaveTextContent("No matching hosts");
    rerender(<HostList hosts={many(7)} onPick={() => {}} emptyText="Every host is added" />);
    expect(screen.getByText("Every host is added")).toBeInTheDocument();
    expect(screen.queryByText("No matching hosts")).toBeNull();
  });

  it("shows the empty text for an empty list", () => {
    render(<HostList hosts={[]} onPick={() => {}} />);
    expect(screen.getByRole("listbox")).toHaveTextContent("No matching hosts");
  });
});

describe("HostList cards", () => {
  it("shows user@address, or the address alone without a user or with showUser off", () => {
    const hosts = [host("a", { user: "root" }), host("b", { user: undefined })];
    const { rerender } = render(<HostList hosts={hosts} onPick={() => {}} />);
    expect(rows().map((r) => r.textContent)).toEqual(["aroot@a.example.net", "bb.example.net"]);
    rerender(<HostList hosts={hosts} onPick={() => {}} showUser={false} />);
    expect(rows().map((r) => r.textContent)).toEqual(["aa.example.net", "bb.example.net"]);
  });

  it("renders host names as text", () => {
    render(<HostList hosts={[host("x", { name: '<img src=x onerror="alert(1)">' })]} onPick={() => {}} />);
    expect(screen.getByText('<img src=x onerror="alert(1)">')).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
  });

  it("picks a host on click when it has nothing to expand", () => {
    const onPick = vi.fn();
    const hosts = many(3);
    render(<HostList hosts={hosts} onPick={onPick} />);
    fireEvent.click(rows()[1]);
    expect(onPick).toHaveBeenCalledWith(hosts[1]);
    expect(rows()[1]).not.toHaveAttribute("aria-expanded");
    expect(rows().every((row) => row.classList.contains("obA-host"))).toBe(true);
  });
});

describe("HostList keyboard", () => {
  it("moves focus with the arrows, Home and End, stopping at the ends", () => {
    render(<HostList hosts={many(4)} onPick={() => {}} />);
    const list = screen.getByRole("listbox");
    focus(rows()[0]);
    keyOnList("ArrowUp");
    expect(document.activeElement).toBe(rows()[0]);
    keyOnList("ArrowDown");
    keyOnList("ArrowDown");
    expect(document.activeElement).toBe(rows()[2]);
    keyOnList("End");
    expect(document.activeElement).toBe(rows()[3]);
    keyOnList("ArrowDown");
    expect(document.activeElement).toBe(rows()[3]);
    keyOnList("Home");
    expect(document.activeElement).toBe(rows()[0]);
    // With focus on no row, both arrows go to the first.
    (document.activeElement as HTMLElement).blur();
    keyOnList("ArrowUp", list);
    expect(document.activeElement).toBe(rows()[0]);
  });

  it("keeps one row in the tab order: the one that last had focus", () => {
    render(<HostList hosts={many(3)} onPick={() => {}} />);
    const tabIndexes = () => rows().map((row) => row.tabIndex);
    const selected = () => rows().map((row) => row.getAttribute("aria-selected"));
    expect(tabIndexes()).toEqual([0, -1, -1]);
    expect(selected()).toEqual(["true", "false", "false"]);
    focus(rows()[2]);
    expect(tabIndexes()).toEqual([-1, -1, 0]);
    expect(selected()).toEqual(["false", "false", "true"]);
  });

  it("makes the first row active again when the query or the number of hosts changes", () => {
    const { rerender } = render(<HostList hosts={many(8)} onPick={() => {}} />);
    focus(rows()[3]);
    fireEvent.change(filter()!, { target: { value: "h" } });
    expect(rows()[0].tabIndex).toBe(0);
    focus(rows()[5]);
    rerender(<HostList hosts={many(9)} onPick={() => {}} />);
    expect(rows()[0].tabIndex).toBe(0);
    expect(rows()[5].tabIndex).toBe(-1);
  });

  it("leaves the arrows to a text field inside an open card", () => {
    render(
      <HostList
        hosts={many(3)}
        renderExpanded={(h) => <input aria-label={`folder of ${h.id}`} />}
      />,
    );
    fireEvent.click(rows()[1]);
    const input = screen.getByLabelText("folder of h2");
    focus(input);
    const event = new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(input);
  });
});

describe("HostList expanding cards", () => {
  const drawers = () => [...document.querySelectorAll("[data-drawer]")];

  it("opens one card at a time and closes the open one on a second click", () => {
    render(<HostList hosts={many(3)} renderExpanded={(h) => <button type="button">Add {h.id}</button>} />);
    const expanded = () => rows().map((row) => row.getAttribute("aria-expanded"));
    expect(expanded()).toEqual(["false", "false", "false"]);
    expect(drawers().every((d) => d.hasAttribute("inert"))).toBe(true);
    fireEvent.click(rows()[0]);
    fireEvent.click(rows()[2]);
    expect(expanded()).toEqual(["false", "false", "true"]);
    expect(drawers().map((d) => d.hasAttribute("inert"))).toEqual([true, true, false]);
    expect(within(drawers()[2] as HTMLElement).getByRole("button")).toHaveTextContent("Add h3");
    fireEvent.click(rows()[2]);
    expect(expanded()).toEqual(["false", "false", "false"]);
  });

  it("has no card open once the open host has left the list, even when it comes back", () => {
    const render_ = (hosts: HostListHost[]) => <HostList hosts={hosts} renderExpanded={() => <p>details</p>} />;
    const { rerender } = render(render_(many(3)));
    fireEvent.click(rows()[1]);
    rerender(render_([many(3)[0], many(3)[2]]));
    expect(rows().map((row) => row.getAttribute("aria-expanded"))).toEqual(["false", "false"]);
    rerender(render_(many(3)));
    expect(rows().map((row) => row.getAttribute("aria-expanded"))).toEqual(["false", "false", "false"]);
  });
});

describe("HostList autoFocus", () => {
  it("focuses the filter when there is one", () => {
    render(<HostList hosts={many(7)} onPick={() => {}} autoFocus />);
    expect(document.activeElement).toBe(filter());
    expect(filter()).toHaveAttribute("data-autofocus");
    expect(rows()[0]).not.toHaveAttribute("data-autofocus");
  });

  it("marks the first row otherwise", () => {
    render(<HostList hosts={many(2)} onPick={() => {}} autoFocus />);
    expect(rows()[0]).toHaveAttribute("data-autofocus");
    expect(rows()[1]).not.toHaveAttribute("data-autofocus");
  });

  it("marks nothing without it", () => {
    render(<HostList hosts={many(7)} onPick={() => {}} />);
    expect(document.querySelector("[data-autofocus]")).toBeNull();
  });
});
