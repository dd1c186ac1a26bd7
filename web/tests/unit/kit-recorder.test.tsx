import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HotkeyRecorder } from "../../src/kit";
import { applyLanguage } from "../../src/shared/i18n";

afterEach(cleanup);
beforeEach(() => applyLanguage("en"));

/** A press as the web view reports it, sent where a focused control would send it. */
function press(init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
}

function setup(value: string[] = ["cmd", "shift", "7"]) {
  const onChange = vi.fn();
  render(<HotkeyRecorder value={value} onChange={onChange} />);
  const start = () => fireEvent.click(screen.getByRole("button", { name: "Record" }));
  return { onChange, start };
}

describe("HotkeyRecorder", () => {
  it("shows the key caps of its value and a Record button while idle", () => {
    setup(["cmd", "shift", "7"]);
    expect([...document.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "7"]);
    expect(screen.getByRole("button")).toHaveTextContent("Record");
  });

  it("asks for a shortcut while recording, and Cancel stops without a change", () => {
    const { onChange, start } = setup();
    start();
    expect(screen.getByText("Press a shortcut…")).toBeInTheDocument();
    expect(document.querySelector("kbd")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button")).toHaveTextContent("Record");
    press({ key: "k", code: "KeyK" });
    expect(onChange).not.toHaveBeenCalled();
  });

  // Letters and digits come from the physical key when the typed character is not one: Ctrl+Shift+7 types "&"
  // on a US layout, and recording "&" would register another shortcut and slip past the conflict check.
  it.each<[string, KeyboardEventInit, string[]]>([
    ["Ctrl+Shift+7 typing &", { key: "&", code: "Digit7", ctrlKey: true, shiftKey: true }, ["cmd", "shift", "7"]],
    ["Ctrl+Shift+4 typing $", { key: "$", code: "Digit4", ctrlKey: true, shiftKey: true }, ["cmd", "shift", "4"]],
    ["Ctrl+Shift+3 typing §", { key: "§", code: "Digit3", ctrlKey: true, shiftKey: true }, ["cmd", "shift", "3"]],
    ["Alt+K typing ˚", { key: "˚", code: "KeyK", altKey: true }, ["opt", "K"]],
    ["Alt+K typing k", { key: "k", code: "KeyK", altKey: true }, ["opt", "K"]],
    ["Shift+K", { key: "K", code: "KeyK", shiftKey: true }, ["shift", "K"]],
    ["K alone", { key: "k", code: "KeyK" }, ["K"]],
    ["Ctrl+K on a Cyrillic layout", { key: "л", code: "KeyK", ctrlKey: true }, ["cmd", "K"]],
    ["the key that types t on a Dvorak layout", { key: "t", code: "KeyK" }, ["T"]],
    ["Ctrl+Alt+Shift+P in that order", { key: "P", code: "KeyP", shiftKey: true, altKey: true, ctrlKey: true }, ["cmd", "opt", "shift", "P"]],
    ["Ctrl+Up", { key: "ArrowUp", code: "ArrowUp", ctrlKey: true }, ["cmd", "up"]],
    ["Down", { key: "ArrowDown", code: "ArrowDown" }, ["down"]],
    ["Left", { key: "ArrowLeft", code: "ArrowLeft" }, ["left"]],
    ["Right", { key: "ArrowRight", code: "ArrowRight" }, ["right"]],
    ["Enter", { key: "Enter", code: "Enter" }, ["enter"]],
    ["the space bar", { key: " ", code: "Space", ctrlKey: true }, ["cmd", "space"]],
    ["Tab", { key: "Tab", code: "Tab", altKey: true }, ["opt", "tab"]],
    ["Shift+comma typing <", { key: "<", code: "Comma", shiftKey: true }, ["shift", "<"]],
    ["a one-character key", { key: "é", code: "Digit2" }, ["2"]],
    ["a punctuation key", { key: ";", code: "Semicolon", ctrlKey: true }, ["cmd", ";"]],
    ["F5", { key: "F5", code: "F5" }, ["F5"]],
    ["Delete", { key: "Delete", code: "Delete", ctrlKey: true, altKey: true }, ["cmd", "opt", "Delete"]],
  ])("records %s", (_, init, keys) => {
    const { onChange, start } = setup();
    start();
    const event = press(init);
    expect(event.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenCalledWith(keys);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button")).toHaveTextContent("Record");
  });

  it.each(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock", "NumLock"])("keeps recording through %s pressed alone", (key) => {
    const { onChange, start } = setup();
    start();
    press({ key, shiftKey: key === "Shift", ctrlKey: key === "Control", altKey: key === "Alt", metaKey: key === "Meta" });
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByText("Press a shortcut…")).toBeInTheDocument();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keyup", { bubbles: true, key }));
    });
    press({ key: "k", code: "KeyK", shiftKey: true });
    expect(onChange).toHaveBeenCalledWith(["shift", "K"]);
  });

  it("records the Super key as super", () => {
    const { onChange, start } = setup();
    start();
    press({ key: "l", code: "KeyL", metaKey: true });
    expect(onChange).toHaveBeenCalledWith(["super", "L"]);
  });

  // Keys no global shortcut can be made of: the number pad (grabbed by its digit it would be the main row's),
  // a dead key, an input method's press, the desktop's own media keys.
  it.each<[string, KeyboardEventInit, string]>([
    ["a digit of the number pad", { key: "7", code: "Numpad7", ctrlKey: true }, "7"],
    ["a dead key", { key: "Dead", code: "Equal", ctrlKey: true }, "Dead"],
    ["an input method's press", { key: "Process", code: "KeyA" }, "Process"],
    ["a media key", { key: "AudioVolumeUp", code: "AudioVolumeUp" }, "AudioVolumeUp"],
  ])("refuses %s with the reason, and goes on recording", (_, init, shown) => {
    const { onChange, start } = setup();
    start();
    press(init);
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByRole("alert")).toHaveTextContent(`“${shown}” can’t be a global shortcut. Try another key.`);
    expect(screen.getByText("Press a shortcut…")).toBeInTheDocument();
    press({ key: "k", code: "KeyK", ctrlKey: true });
    expect(onChange).toHaveBeenCalledWith(["cmd", "K"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stops on Escape and keeps the value", () => {
    const { onChange, start } = setup(["cmd", "shift", "7"]);
    start();
    const event = press({ key: "Escape", code: "Escape" });
    expect(event.defaultPrevented).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
    expect([...document.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "7"]);
  });

  it("takes every press away from the page while recording, and none otherwise", () => {
    const page = vi.fn();
    window.addEventListener("keydown", page);
    try {
      const { start } = setup();
      const idle = press({ key: "Escape" });
      expect(page).toHaveBeenCalledTimes(1);
      expect(idle.defaultPrevented).toBe(false);
      start();
      press({ key: "Shift" });
      press({ key: "Escape" });
      expect(page).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", page);
    }
  });

  it("listens no more after a result", () => {
    const { onChange, start } = setup();
    start();
    press({ key: "k", code: "KeyK", ctrlKey: true });
    const later = press({ key: "j", code: "KeyJ" });
    expect(later.defaultPrevented).toBe(false);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("stops listening when it goes away while recording", () => {
    const { onChange, start } = setup();
    start();
    cleanup();
    const event = press({ key: "k", code: "KeyK" });
    expect(event.defaultPrevented).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
  });
});
