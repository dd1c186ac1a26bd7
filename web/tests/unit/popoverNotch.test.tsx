import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PopoverFrame } from "../../src/popover/PopoverFrame";
import { HudApp } from "../../src/hud/HudApp";
import { OnboardingFrame } from "../../src/onboarding";
import { applyLanguage } from "../../src/shared/i18n";

const beak = () => document.querySelector<HTMLElement>(".pv-beak")!;

const card = () => document.querySelector<HTMLElement>(".pv-card")!;

/** What the shell evaluates before it shows the popover. */
const placeNotch = (edge: string, offset: number, corners?: unknown) =>
  act(() => {
    window.twNotch = corners === undefined ? { edge, offset } : { edge, offset, corners };
    window.dispatchEvent(new Event("tarnwick-notch"));
  });

const CARD_CORNERS = ["top-left", "top-right", "bottom-right", "bottom-left"] as const;
/** The card's corners its own style rounds differently from the stylesheet, as "corner radius". */
const ownCorners = (element: HTMLElement) =>
  CARD_CORNERS.filter((c) => element.style.getPropertyValue(`border-${c}-radius`) !== "").map(
    (c) => `${c} ${element.style.getPropertyValue(`border-${c}-radius`)}`,
  );

beforeEach(() => applyLanguage("en"));

afterEach(() => {
  cleanup();
  delete window.twNotch;
});

describe("the popover's notch", () => {
  it("keeps the stylesheet's top-right place until the shell says where the tray is", () => {
    render(<PopoverFrame />);
    expect(beak().style.length).toBe(0);
    expect(beak().dataset.tarnwickShape).toBe("notch-up");
    expect(document.querySelector(".pv-card")!.getAttribute("data-tarnwick-shape")).toBe("card");
  });

  it.each([
    // edge, offset along the window → the triangle's side and where it starts on the card (card 13 px in, 9 down)
    ["top", 322, "notch-up", { top: "-7px", left: "301px" }],
    ["bottom", 200, "notch-down", { bottom: "-7px", left: "179px" }],
    ["left", 60, "notch-left", { left: "-7px", top: "43px" }],
    ["right", 40, "notch-right", { right: "-7px", top: "23px" }],
  ])("points from the %s edge at the icon", async (edge, offset, shape, place) => {
    render(<PopoverFrame />);
    await placeNotch(edge as string, offset as number);
    expect(beak().dataset.tarnwickShape).toBe(shape);
    for (const [side, value] of Object.entries(place as Record<string, string>)) {
      expect(beak().style.getPropertyValue(side)).toBe(value);
    }
  });

  it("takes a place given before the frame mounted, and ignores one it cannot read", async () => {
    window.twNotch = { edge: "bottom", offset: 100 };
    render(<PopoverFrame />);
    expect(beak().dataset.tarnwickShape).toBe("notch-down");
    await placeNotch("sideways", 100);
    expect(beak().dataset.tarnwickShape).toBe("notch-up");
    expect(beak().style.length).toBe(0);
  });
});

describe("the card's corner beside a notch at the card's very end", () => {
  it.each([
    // edge, offset, the radii the shell gives (start, end of that edge) → the corners the card rounds itself
    ["top", 345, [12, 0], ["top-right 0px"]],
    ["top", 25, [4, 12], ["top-left 4px"]],
    ["bottom", 341, [12, 4], ["bottom-right 4px"]],
    ["bottom", 21, [0, 12], ["bottom-left 0px"]],
    ["left", 17, [0, 12], ["top-left 0px"]],
    ["right", 372, [12, 0], ["bottom-right 0px"]],
    ["right", 17, [0, 12], ["top-right 0px"]],
    // whole corners, and radii it cannot read, keep the stylesheet's rounding
    ["top", 322, [12, 12], []],
    ["top", 345, ["0", null], []],
    ["top", 345, [0], []],
  ])("from the %s edge at %d with corners %j rounds %j", async (edge, offset, corners, rounded) => {
    render(<PopoverFrame />);
    await placeNotch(edge as string, offset as number, corners);
    expect(ownCorners(card())).toEqual(rounded);
  });

  it("gives the corner back its rounding when the notch moves away from the end", async () => {
    render(<PopoverFrame />);
    await placeNotch("top", 345, [12, 0]);
    expect(ownCorners(card())).toEqual(["top-right 0px"]);
    await placeNotch("bottom", 200, [12, 12]);
    expect(ownCorners(card())).toEqual([]);
  });

  it("is the same on the first-run card", async () => {
    render(<OnboardingFrame beak={{ style: "notch", size: 8, offset: 31 }} />);
    await placeNotch("bottom", 341, [12, 4]);
    expect(ownCorners(document.querySelector<HTMLElement>(".ob-card")!)).toEqual(["bottom-right 4px"]);
  });
});

describe("the first-run card's notch", () => {
  const obBeak = () => document.querySelector<HTMLElement>(".ob-beak")!;

  it("sits at the top right until the shell places it, then points from the tray's edge like the popover's", async () => {
    render(<OnboardingFrame beak={{ style: "notch", size: 8, offset: 31 }} />);
    expect(obBeak().dataset.tarnwickShape).toBe("notch-up");
    expect(obBeak().style.left).toBe("301px");
    await placeNotch("bottom", 200);
    expect(obBeak().dataset.tarnwickShape).toBe("notch-down");
    expect(obBeak().style.bottom).toBe("-7px");
    expect(obBeak().style.left).toBe("179px");
    await placeNotch("left", 60);
    expect(obBeak().dataset.tarnwickShape).toBe("notch-left");
    expect(obBeak().style.top).toBe("43px");
  });
});

describe("the HUD page's phases", () => {
  it("has the new phase in the page by the time the shell's update returns", () => {
    render(<HudApp />);
    act(() => window.hudUpdate?.({ error: null, host: "box", phase: "done" }));
    // No act() around this one: the shell's call is all there is before it waits for a frame.
    window.hudUpdate?.({ error: null, host: "box", phase: "uploading" });
    const card = document.querySelector<HTMLElement>(".hud")!;
    expect(card.dataset.phase).toBe("uploading");
    expect(card.textContent).not.toContain("Copied");
  });
});
