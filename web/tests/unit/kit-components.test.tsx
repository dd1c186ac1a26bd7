import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Badge, Button, Field, Keycaps, ShotThumbPlaceholder, Spinner, StatusDot, Switch } from "../../src/kit";

afterEach(cleanup);

const classes = (element: Element) => [...element.classList];

describe("style injection", () => {
  it.each([
    ["tw-button", () => <Button>a</Button>],
    ["tw-badge", () => <Badge>a</Badge>],
    ["tw-spinner", () => <Spinner />],
    ["tw-statusdot", () => <StatusDot />],
    ["tw-field", () => <Field label="a" />],
    ["tw-switch", () => <Switch />],
    ["tw-keycap", () => <Keycaps combo="a" />],
  ])("puts one #%s sheet into the head however many render", (id, make) => {
    const { unmount } = render(
      <>
        {make()}
        {make()}
      </>,
    );
    render(make());
    expect(document.head.querySelectorAll(`style#${id}`)).toHaveLength(1);
    expect(document.getElementById(id)!.textContent).toContain(".tw-");
    unmount();
  });
});

describe("Button", () => {
  it("is a plain button of the primary, medium kind by default", () => {
    render(<Button>Beam</Button>);
    const button = screen.getByRole("button", { name: "Beam" });
    expect(button).toHaveAttribute("type", "button");
    expect(classes(button)).toEqual(["tw-btn", "tw-btn--primary", "tw-btn--md"]);
    expect(button).toBeEnabled();
  });

  it("names variant, size and block in its classes, appends className and passes other props on", () => {
    const onClick = vi.fn();
    render(
      <Button variant="danger" size="lg" block className="mine" data-primary="" title="t" onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(classes(button)).toEqual(["tw-btn", "tw-btn--danger", "tw-btn--lg", "tw-btn--block", "mine"]);
    expect(button).toHaveAttribute("data-primary", "");
    expect(button).toHaveAttribute("title", "t");
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("shows its icons in boxes around the label", () => {
    render(
      <Button icon={<i data-testid="before" />} iconRight={<i data-testid="after" />}>
        Label
      </Button>,
    );
    const button = screen.getByRole("button");
    const [first, , last] = [...button.childNodes];
    expect((first as Element).className).toBe("tw-btn__icon");
    expect(first.firstChild).toBe(screen.getByTestId("before"));
    expect((last as Element).className).toBe("tw-btn__icon");
    expect(last.firstChild).toBe(screen.getByTestId("after"));
  });

  it("does nothing when disabled", () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick} type="submit">
        No
      </Button>,
    );
    const button = screen.getByRole("button");
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("type", "submit");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("Badge", () => {
  it.each([
    [{}, ["tw-badge", "tw-badge--neutral"]],
    [{ tone: "success" as const }, ["tw-badge", "tw-badge--success"]],
    [{ tone: "danger" as const, solid: true, className: "x" }, ["tw-badge", "tw-badge--danger", "tw-badge--solid", "x"]],
  ])("with %o has the classes %o", (props, expected) => {
    render(<Badge {...props}>Ready</Badge>);
    expect(classes(screen.getByText("Ready"))).toEqual(expected);
  });

  it("puts the dot before the text", () => {
    render(
      <Badge dot tone="accent" data-x="1">
        Beamed
      </Badge>,
    );
    const badge = screen.getByText("Beamed");
    expect(badge.firstElementChild).toHaveClass("tw-badge__dot");
    expect(badge).toHaveAttribute("data-x", "1");
  });
});

describe("Spinner", () => {
  it("is a status named Loading, sized by its props with the style merged after", () => {
    render(<Spinner size={20} thickness={3} tone="onaccent" style={{ height: 4, margin: 2 }} className="s" />);
    const spinner = screen.getByRole("status", { name: "Loading" });
    expect(classes(spinner)).toEqual(["tw-spinner", "tw-spinner--onaccent", "s"]);
    expect(spinner.style.width).toBe("20px");
    expect(spinner.style.height).toBe("4px");
    expect(spinner.style.borderWidth).toBe("3px");
    expect(spinner.style.margin).toBe("2px");
  });
});

describe("StatusDot", () => {
  it.each([
    [{}, ["tw-dot", "tw-dot--md", "tw-dot--offline"]],
    [{ status: "online" as const, size: "sm" as const }, ["tw-dot", "tw-dot--sm", "tw-dot--online"]],
    [{ status: "pending" as const, pulse: true }, ["tw-dot", "tw-dot--md", "tw-dot--pending", "tw-dot--pulse"]],
    [{ status: "error" as const, pulse: true, size: "lg" as const }, ["tw-dot", "tw-dot--lg", "tw-dot--error"]],
    [{ status: "unknown" as const, className: "k" }, ["tw-dot", "tw-dot--md", "tw-dot--unknown", "k"]],
  ])("with %o has the classes %o (only a pending dot pulses)", (props, expected) => {
    const { container } = render(<StatusDot {...props} />);
    expect(classes(container.firstElementChild!)).toEqual(expected);
  });
});

describe("Field", () => {
  it("is a label holding the label text, the input and the help text", () => {
    const onChange = vi.fn();
    render(
      <Field
        label="Remote folder"
        defaultValue="/tmp/tarnwick"
        placeholder="/tmp"
        help="Where shots land"
        suffix="px"
        icon={<i data-testid="icon" />}
        mono
        onChange={onChange}
        inputProps={{ spellCheck: false, "aria-describedby": "x" }}
        data-field="1"
      />,
    );
    // A wrapping label names its input with all of its text, the help text included.
    const input = screen.getByLabelText(/^Remote folder/) as HTMLInputElement;
    const label = input.closest("label")!;
    expect(classes(label)).toEqual(["tw-field", "tw-field--mono"]);
    expect(label).toHaveAttribute("data-field", "1");
    expect(input.value).toBe("/tmp/tarnwick");
    expect(input).toHaveAttribute("type", "text");
    expect(input).toHaveAttribute("placeholder", "/tmp");
    expect(input).toHaveAttribute("spellcheck", "false");
    expect(input).toHaveAttribute("aria-describedby", "x");
    expect(screen.getByText("Where shots land")).toHaveClass("tw-field__help");
    expect(screen.getByText("px")).toHaveClass("tw-field__suffix");
    expect(screen.getByTestId("icon").parentElement).toHaveClass("tw-field__icon");
    fireEvent.change(input, { target: { value: "/srv" } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0].target.value).toBe("/srv");
  });

  it("marks itself invalid", () => {
    render(<Field label="Name" value="prod" onChange={() => {}} invalid help="Taken" />);
    const input = screen.getByRole("textbox");
    expect(input.closest("label")).toHaveClass("tw-field--invalid");
    expect(input).toHaveAttribute("aria-invalid", "true");
  });

  it("renders user text as text", () => {
    render(<Field label={"<b>x</b>"} value={"<img src=x onerror=alert(1)>"} onChange={() => {}} />);
    expect(screen.getByText("<b>x</b>")).toBeInTheDocument();
    expect(document.querySelector("label b, label img")).toBeNull();
  });
});

describe("Switch", () => {
  it("given checked, does not move until its owner passes the new value", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={onChange} label="Sound" />);
    const box = screen.getByRole("switch", { name: "Sound" }) as HTMLInputElement;
    fireEvent.click(box);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(box.checked).toBe(false);
    expect(box.closest("label")).not.toHaveClass("tw-switch--on");
    rerender(<Switch checked onChange={onChange} label="Sound" />);
    expect(box.checked).toBe(true);
    expect(box.closest("label")).toHaveClass("tw-switch--on");
  });

  it("without checked keeps its own state from defaultChecked", () => {
    const onChange = vi.fn();
    render(<Switch defaultChecked onChange={onChange} label="Launch" className="row" />);
    const box = screen.getByRole("switch", { name: "Launch" }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    expect(classes(box.closest("label")!)).toEqual(["tw-switch", "tw-switch--on", "row"]);
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    expect(onChange).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByText("Launch"));
    expect(box.checked).toBe(true);
    expect(onChange).toHaveBeenLastCalledWith(true);
  });

  it("follows its owner when the owner does update", () => {
    function Owner() {
      const [on, setOn] = useState(false);
      return <Switch checked={on} onChange={setOn} label="Flash" />;
    }
    render(<Owner />);
    const box = screen.getByRole("switch") as HTMLInputElement;
    fireEvent.click(box);
    expect(box.checked).toBe(true);
  });

  it("is inert when disabled", () => {
    const onChange = vi.fn();
    render(<Switch disabled onChange={onChange} label="Off" />);
    const box = screen.getByRole("switch");
    expect(box).toBeDisabled();
    expect(box.closest("label")).toHaveClass("tw-switch--disabled");
    fireEvent.click(screen.getByText("Off"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("Keycaps", () => {
  const caps = (container: HTMLElement) => [...container.querySelectorAll("kbd.tw-key")].map((k) => k.textContent);

  it.each([
    [{ combo: "cmd shift 7" }, ["Ctrl", "Shift", "7"]],
    [{ keys: ["cmd", "shift", "7"] }, ["Ctrl", "Shift", "7"]],
    [{ combo: "ctrl+alt+Delete" }, ["Ctrl", "Alt", "Delete"]],
    [{ combo: "  Command + Option +  k " }, ["Ctrl", "Alt", "K"]],
    [{ keys: ["META", "Control", "opt", "super", "Enter"] }, ["Ctrl", "Ctrl", "Alt", "Super", "Enter"]],
    [{ keys: ["return", "esc", "Escape", "tab", "space"] }, ["Enter", "Esc", "Esc", "Tab", "Space"]],
    [{ keys: ["up", "down", "left", "right", "del", "Backspace"] }, ["↑", "↓", "←", "→", "Delete", "Backspace"]],
    [{ keys: ["é", "F5", "PageUp", "&", "PrintScreen"] }, ["É", "F5", "Page Up", "&", "Print"]],
    [{ combo: "" }, []],
  ])("%o shows %o", (props, expected) => {
    const { container } = render(<Keycaps {...props} />);
    expect(caps(container)).toEqual(expected);
  });

  it("names its size and accent in classes and passes other props on", () => {
    const { container } = render(<Keycaps keys={["k"]} size="lg" accent className="c" title="Shortcut" />);
    const row = container.firstElementChild!;
    expect(classes(row)).toEqual(["tw-keys", "tw-keys--lg", "tw-keys--accent", "c"]);
    expect(row).toHaveAttribute("title", "Shortcut");
  });
});

describe("ShotThumbPlaceholder", () => {
  it("draws a tinted tile of the asked size with three dots and a bar", () => {
    const { container } = render(<ShotThumbPlaceholder tint="#ff0000" w={38} h={26} />);
    const tile = container.firstElementChild as HTMLElement;
    expect(tile.style.width).toBe("38px");
    expect(tile.style.height).toBe("26px");
    expect(tile.style.background).toBe("rgb(255, 0, 0)");
    const parts = [...tile.children] as HTMLElement[];
    expect(parts).toHaveLength(4);
    expect(parts.slice(0, 3).map((d) => d.style.left)).toEqual(["4px", "9px", "14px"]);
    expect(parts[3].style.height).toBe(`${0.42 * 26}px`);
  });

  it("defaults to 44 × 30", () => {
    const { container } = render(<ShotThumbPlaceholder />);
    const tile = container.firstElementChild as HTMLElement;
    expect([tile.style.width, tile.style.height]).toEqual(["44px", "30px"]);
  });
});
