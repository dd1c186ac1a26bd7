import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ImagePreview } from "../../src/kit";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("ImagePreview", () => {
  it("is a modal dialog over its container", () => {
    render(<ImagePreview src={PNG} onClose={() => {}} radius={16} />);
    const dialog = screen.getByRole("dialog", { name: "Image preview" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog.style.zIndex).toBe("60");
    expect(dialog.style.borderRadius).toBe("16px");
  });

  it.each([
    ["an image", PNG, () => expect(screen.getByAltText("Preview")).toHaveAttribute("src", PNG)],
    ["a spinner while loading", "loading", () => expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument()],
    ["the failure text without a source", "", () => expect(screen.getByText("Couldn’t load preview")).toBeInTheDocument()],
    ["the failure text for null", null, () => expect(screen.getByText("Couldn’t load preview")).toBeInTheDocument()],
  ])("shows %s", (_, src, check) => {
    render(<ImagePreview src={src} onClose={() => {}} />);
    check();
  });

  it.each([
    ["with a caption", "2560 × 1440", "2560 × 1440 · Esc to close"],
    ["without one", undefined, "Esc to close"],
  ])("reads the closing hint %s", (_, caption, text) => {
    render(<ImagePreview src={PNG} caption={caption} onClose={() => {}} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("renders the caption as text", () => {
    render(<ImagePreview src={PNG} caption="<b>shot</b>.png" onClose={() => {}} />);
    expect(screen.getByText("<b>shot</b>.png · Esc to close")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
  });

  it("closes on a click beside the image and on the close button, not on the image", () => {
    const onClose = vi.fn();
    render(<ImagePreview src={PNG} onClose={onClose} />);
    fireEvent.click(screen.getByAltText("Preview"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close preview" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("button", { name: "Close preview" })).toHaveAttribute("title", "Close");
  });

  it("takes Escape before the page does", () => {
    const onClose = vi.fn();
    const page = vi.fn();
    window.addEventListener("keydown", page);
    try {
      render(<ImagePreview src={PNG} onClose={onClose} />);
      const other = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
      document.body.dispatchEvent(other);
      expect(page).toHaveBeenCalledTimes(1);
      const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      document.body.dispatchEvent(escape);
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(escape.defaultPrevented).toBe(true);
      expect(page).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", page);
    }
  });

  it("focuses the close button on the next turn, and leaves no listener or focus behind when closed", () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = render(<ImagePreview src={PNG} onClose={onClose} />);
    expect(document.activeElement).toBe(opener);
    act(() => {
      vi.runOnlyPendingTimers();
    });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close preview" }));
    unmount();

    opener.focus();
    const second = render(<ImagePreview src={PNG} onClose={onClose} />);
    second.unmount();
    act(() => {
      vi.runOnlyPendingTimers();
    });
    expect(document.activeElement).toBe(opener);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    opener.remove();
  });
});
