// The popover view's state and its rules, without React: what a beam, its reply, a diagnostics run, a large
// preview, a focus or a host change does to what the popover shows. Replies carry the number of the round
// they belong to (a beam, a diagnostics run, a preview); one from a round that is over changes nothing.

import type { BeamErrorCode } from "../shared/beamErrors";
import type { ConnectionReason } from "../shared/connection";
import type { DiagRow } from "../shared/demo";
import type { Diagnostics } from "./ErrorCard";
import type { ClipboardImage, Phase } from "./types";

// A popover shown this soon after a beam landed behind the HUD (a click on the HUD, say) shows that result.
export const HUD_RESULT_MS = 5000;

export interface Landed {
  path: string;
  /** Exactly what the native side put on the clipboard. */
  sentence: string;
}

/** A beam that landed while the popover was hidden behind the HUD. */
export interface HudLanding {
  landed: Landed;
  thumb: string | null;
  at: number;
}

export interface Preview {
  src: string | null;
  caption: string;
}

export interface ViewState {
  phase: Phase;
  errorCode: BeamErrorCode;
  /** Why the host could not be reached, learnt from a connection test after a "timeout" beam. */
  cause: ConnectionReason | "checking" | null;
  diagnostics: Diagnostics;
  landed: Landed | null;
  landingThumb: string | null;
  /** null until the clipboard has been read. */
  clipboard: ClipboardImage | null;
  updateAvailable: boolean;
  preview: Preview | null;
  /** The history entry whose sentence was just copied. */
  copied: string | null;
  /** Restarts the done timer when the popover is shown again while it still shows a result. */
  doneRound: number;
  /** The running beam was started by the shortcut with the HUD showing it, so the popover stays hidden. */
  hud: boolean;
  hudLanding: HudLanding | null;
  /** The beam the view shows; a host change moves it on, so a reply that comes later is recorded, not shown. */
  beamRound: number;
  diagnosticsRound: number;
  previewRound: number;
  /** When each host's reachability was last asked, by id. */
  probedAt: Readonly<Record<string, number>>;
}

export type ViewAction =
  | { type: "clipboard"; image: ClipboardImage }
  | { type: "updateAvailable"; available: boolean }
  | { type: "hud"; on: boolean }
  | { type: "beamStarted" }
  | { type: "beamFailed"; round: number; code: BeamErrorCode }
  | { type: "causeChecking"; round: number }
  | { type: "cause"; round: number; reason: ConnectionReason | null }
  | { type: "beamLanded"; round: number; landed: Landed; preview: string | null }
  | { type: "landingOver"; round: number; landed: Landed; preview: string | null; now: number }
  | { type: "idle" }
  | { type: "hostChanged" }
  | { type: "focused"; now: number }
  | { type: "diagnosticsStarted" }
  | { type: "diagnosed"; round: number; rows: DiagRow[] }
  | { type: "previewOpened"; preview: Preview }
  | { type: "previewLoaded"; round: number; src: string | null }
  | { type: "previewClosed" }
  | { type: "copied"; id: string }
  | { type: "copyOver"; id: string }
  | { type: "probed"; id: string; at: number };

export const busy = (phase: Phase) => phase === "uploading" || phase === "landing";

export const initialView: ViewState = {
  phase: "idle",
  errorCode: "timeout",
  cause: null,
  diagnostics: null,
  landed: null,
  landingThumb: null,
  clipboard: null,
  updateAvailable: false,
  preview: null,
  copied: null,
  doneRound: 0,
  hud: false,
  hudLanding: null,
  beamRound: 0,
  diagnosticsRound: 0,
  previewRound: 0,
  probedAt: {},
};

const toIdle = (state: ViewState): ViewState => ({ ...state, phase: "idle", landed: null, landingThumb: null });

export function viewReducer(state: ViewState, action: ViewAction): ViewState {
  switch (action.type) {
    case "clipboard":
      return { ...state, clipboard: action.image };
    case "updateAvailable":
      return { ...state, updateAvailable: action.available };
    case "hud":
      return { ...state, hud: action.on };
    case "beamStarted":
      return {
        ...state,
        beamRound: state.beamRound + 1,
        diagnosticsRound: state.diagnosticsRound + 1,
        hudLanding: null,
        landingThumb: state.clipboard?.thumb ?? null,
        phase: "uploading",
        diagnostics: null,
      };
    case "beamFailed":
      if (action.round !== state.beamRound) return state;
      return { ...state, errorCode: action.code, cause: null, phase: "failed", hud: false };
    case "causeChecking":
    case "cause":
      if (action.round !== state.beamRound) return state;
      return { ...state, cause: action.type === "cause" ? action.reason : "checking" };
    case "beamLanded":
      if (action.round !== state.beamRound) return state;
      return { ...state, landingThumb: action.preview ?? state.landingThumb, landed: action.landed, phase: "landing" };
    case "landingOver":
      if (action.round !== state.beamRound) return state;
      if (state.hud) {
        // Beamed from the shortcut with the HUD: the popover is hidden, so it is ready for the next one;
        // shown soon after (a click on the HUD), it shows this result first.
        const hudLanding = { landed: action.landed, thumb: action.preview, at: action.now };
        return toIdle({ ...state, hud: false, hudLanding });
      }
      return state.phase === "landing" ? { ...state, phase: "done" } : state;
    case "idle":
      return toIdle(state);
    case "hostChanged":
      // A new current host (also at start) starts over: a beam still running for the old one is only recorded.
      return toIdle({
        ...state,
        beamRound: state.beamRound + 1,
        diagnosticsRound: state.diagnosticsRound + 1,
        hud: false,
        hudLanding: null,
        diagnostics: null,
      });
    case "focused": {
      const recent = state.hudLanding;
      const next = { ...state, hudLanding: null };
      if (state.phase === "done") return { ...next, doneRound: state.doneRound + 1 };
      if (recent && state.phase === "idle" && action.now - recent.at < HUD_RESULT_MS) {
        return { ...next, landed: recent.landed, landingThumb: recent.thumb, phase: "done" };
      }
      return next;
    }
    case "diagnosticsStarted":
      return { ...state, diagnosticsRound: state.diagnosticsRound + 1, diagnostics: "running" };
    case "diagnosed":
      return action.round === state.diagnosticsRound ? { ...state, diagnostics: action.rows } : state;
    case "previewOpened":
      return { ...state, previewRound: state.previewRound + 1, preview: action.preview };
    case "previewLoaded":
      // The preview may have been closed, or another opened, while the large image was being made.
      if (action.round !== state.previewRound || !state.preview) return state;
      return { ...state, preview: { ...state.preview, src: action.src } };
    case "previewClosed":
      return { ...state, previewRound: state.previewRound + 1, preview: null };
    case "copied":
      return { ...state, copied: action.id };
    case "copyOver":
      return state.copied === action.id ? { ...state, copied: null } : state;
    case "probed":
      return { ...state, probedAt: { ...state.probedAt, [action.id]: action.at } };
  }
}

/** Whether the host's reachability may be asked again: at most once per `interval` per host. */
export function mayProbe(state: ViewState, id: string, now: number, interval: number): boolean {
  const last = state.probedAt[id];
  return last === undefined || now - last >= interval;
}

/** The Beam button works with a host and an image on the clipboard. */
export const canBeam = (state: ViewState, hasHost: boolean) => hasHost && state.clipboard?.present === true;

/** A failure "on this computer" while the clipboard, read again, holds no image reads as "no image". */
export const shownCode = (state: ViewState): BeamErrorCode =>
  state.errorCode === "local" && state.clipboard?.present === false ? "noimage" : state.errorCode;
