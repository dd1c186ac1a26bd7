import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { quitApp } from "../shared/commands";
import { Icon } from "../shared/icons";
import { openPreferences } from "./focus";

export interface PopoverFrameProps {
  updateAvailable?: boolean;
  children?: ReactNode;
}

/** Where the shell put the notch: the edge of the screen the tray is on, and how far along the window. */
export interface NotchPlace {
  edge: "top" | "bottom" | "left" | "right";
  /** Logical pixels from the window's left edge (top, bottom) or its top edge (left, right). */
  offset: number;
  /**
   * The radii of the card's two corners on the notch's edge (left then right along the top or bottom, top then
   * bottom along a side): the shell shrinks the one beside a notch that points at an icon at the screen's very end.
   */
  corners?: [number, number];
}

declare global {
  interface Window {
    twNotch?: unknown;
  }
}

// The card's place in the popover window: 13 px in from either side, 9 px from the top.
const CARD_SIDE = 13;
const CARD_TOP = 9;
const CARD_WIDTH = 340;
const NOTCH = 8;
const REACH = 7;
const CARD_RADIUS = 12; // --radius-xl

/** The notch at the top, its centre `fromRight` px from the card's right edge. */
export function topNotch(fromRight: number): NotchPlace {
  return { edge: "top", offset: CARD_SIDE + CARD_WIDTH - fromRight };
}

function readNotch(raw: unknown): NotchPlace | null {
  if (typeof raw !== "object" || raw === null) return null;
  const { edge, offset } = raw as Record<string, unknown>;
  if (edge !== "top" && edge !== "bottom" && edge !== "left" && edge !== "right") return null;
  if (typeof offset !== "number" || !Number.isFinite(offset)) return null;
  const { corners } = raw as Record<string, unknown>;
  const radius = (r: unknown) => (typeof r === "number" && Number.isFinite(r) ? Math.max(0, r) : CARD_RADIUS);
  if (Array.isArray(corners) && corners.length === 2) return { edge, offset, corners: [radius(corners[0]), radius(corners[1])] };
  return { edge, offset };
}

const CORNERS = {
  top: ["borderTopLeftRadius", "borderTopRightRadius"],
  bottom: ["borderBottomLeftRadius", "borderBottomRightRadius"],
  left: ["borderTopLeftRadius", "borderBottomLeftRadius"],
  right: ["borderTopRightRadius", "borderBottomRightRadius"],
} as const;

/**
 * The card's corners beside the notch that the shell shrank so the notch's base stays on the card's straight edge;
 * the stylesheet's rounding everywhere else. The shell reads the corners back for the window's outline.
 */
export function cardCorners(place: NotchPlace | null): CSSProperties | undefined {
  if (!place?.corners) return undefined;
  const style: CSSProperties = {};
  place.corners.forEach((radius, i) => {
    if (radius < CARD_RADIUS) style[CORNERS[place.edge][i]] = `${radius}px`;
  });
  return Object.keys(style).length > 0 ? style : undefined;
}

/** The notch's triangle, pointing at the tray icon; without word from the shell, the top-right default. */
export function notchStyle(place: NotchPlace | null): CSSProperties | undefined {
  if (!place) return undefined;
  const clear = `${NOTCH}px solid transparent`;
  const fill = `${NOTCH}px solid var(--surface-popover)`;
  // Every side given, none by the shorthand: React cannot tell a side it removes from one a shorthand set.
  const base: CSSProperties = { width: 0, height: 0, borderTop: "none", borderRight: "none", borderBottom: "none",
                                borderLeft: "none" };
  switch (place.edge) {
    case "top":
      return { ...base, top: -REACH, bottom: "auto", right: "auto", left: place.offset - CARD_SIDE - NOTCH,
               borderLeft: clear, borderRight: clear, borderBottom: fill };
    case "bottom":
      return { ...base, top: "auto", bottom: -REACH, right: "auto", left: place.offset - CARD_SIDE - NOTCH,
               borderLeft: clear, borderRight: clear, borderTop: fill };
    case "left":
      return { ...base, left: -REACH, right: "auto", bottom: "auto", top: place.offset - CARD_TOP - NOTCH,
               borderTop: clear, borderBottom: clear, borderRight: fill };
    case "right":
      return { ...base, right: -REACH, left: "auto", bottom: "auto", top: place.offset - CARD_TOP - NOTCH,
               borderTop: clear, borderBottom: clear, borderLeft: fill };
  }
}

/** The data-tarnwick-shape mark of a notch on each edge: the shell cuts the window to it. */
export const NOTCH_SHAPES = { top: "notch-up", bottom: "notch-down", left: "notch-left", right: "notch-right" } as const;

/** The notch's place as the shell last gave it (window.twNotch and the "tarnwick-notch" event). */
export function useNotchPlace(): NotchPlace | null {
  const [place, setPlace] = useState(() => readNotch(window.twNotch));
  useEffect(() => {
    const moved = () => setPlace(readNotch(window.twNotch));
    window.addEventListener("tarnwick-notch", moved);
    moved();
    return () => window.removeEventListener("tarnwick-notch", moved);
  }, []);
  return place;
}

/** The popover's card under its notch, with the header: the mark, the name, Preferences and Quit. */
export function PopoverFrame({ updateAvailable = false, children }: PopoverFrameProps) {
  const t = window.t;
  const notch = useNotchPlace();
  return (
    <div className="pv-frame">
      <div
        className="pv-beak"
        aria-hidden="true"
        data-tarnwick-shape={NOTCH_SHAPES[notch?.edge ?? "top"]}
        style={notchStyle(notch)}
      />
      <div className="tw-step pv-card" data-tarnwick-shape="card" style={cardCorners(notch)}>
        <header className="pv-header">
          <img src="/assets/tarnwick-mark.svg" width={18} height={18} alt="" className="pv-mark" />
          <span className="pv-name">Tarnwick</span>
          <button
            type="button"
            className="tw-iconbtn pv-gear tw-push"
            title={updateAvailable ? t("pop.updateAvailable") : t("pop.preferences")}
            aria-label={updateAvailable ? t("pop.updateAvailable") : t("pop.preferences")}
            onClick={() => openPreferences(updateAvailable ? "about" : undefined)}
          >
            <Icon name="sliders" size={15} />
            {updateAvailable && <span className="pv-gear__dot" />}
          </button>
          <button
            type="button"
            className="tw-iconbtn pv-gear"
            title={t("pop.quit")}
            aria-label={t("pop.quit")}
            onClick={() => quitApp()}
          >
            <Icon name="power" size={15} />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
