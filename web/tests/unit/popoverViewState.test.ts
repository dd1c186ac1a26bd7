// @vitest-environment node
// The popover view's rules without React: rounds that drop stale replies, the landing behind the HUD and the
// focus that shows it, the done timer's restart, previews, copy marks and the probe interval.

import { describe, expect, it } from "vitest";
import {
  HUD_RESULT_MS,
  canBeam,
  initialView,
  mayProbe,
  shownCode,
  viewReducer,
  type ViewAction,
  type ViewState,
} from "../../src/popover/viewState";

const IMAGE = { present: true, width: 4, height: 2, thumb: "data:image/png;base64,BBBB" };
const NONE = { present: false, width: 0, height: 0, thumb: null };
const LANDED = { path: "/srv/a.png", sentence: "Use /srv/a.png" };

const run = (actions: ViewAction[], from: ViewState = initialView) => actions.reduce(viewReducer, from);

/** A view with the clipboard read and a beam running (round 1). */
const uploading = () => run([{ type: "clipboard", image: IMAGE }, { type: "beamStarted" }]);

describe("a beam's replies", () => {
  it("starts with the clipboard's thumbnail and a new round, dropping diagnostics and a HUD result", () => {
    const before = run([{ type: "clipboard", image: IMAGE }, { type: "diagnosticsStarted" }]);
    const state = viewReducer({ ...before, hudLanding: { landed: LANDED, thumb: null, at: 0 } }, { type: "beamStarted" });
    expect(state).toMatchObject({ phase: "uploading", beamRound: 1, landingThumb: IMAGE.thumb, diagnostics: null, hudLanding: null });
    expect(state.diagnosticsRound).toBe(before.diagnosticsRound + 1);
  });

  it.each<{ name: string; action: (round: number) => ViewAction }>([
    { name: "a failure", action: (round) => ({ type: "beamFailed", round, code: "auth" }) },
    { name: "a landing", action: (round) => ({ type: "beamLanded", round, landed: LANDED, preview: null }) },
    { name: "a cause", action: (round) => ({ type: "cause", round, reason: "name" }) },
    { name: "the end of the landing", action: (round) => ({ type: "landingOver", round, landed: LANDED, preview: null, now: 1 }) },
  ])("drops $name that belongs to a beam the host change moved past", ({ action }) => {
    const started = uploading();
    const moved = viewReducer(started, { type: "hostChanged" });
    expect(moved.phase).toBe("idle");
    expect(viewReducer(moved, action(started.beamRound))).toBe(moved);
  });

  it("shows a failure with its code, forgets the HUD and any earlier cause, then the cause found", () => {
    const failed = run([{ type: "hud", on: true }, { type: "beamFailed", round: 1, code: "timeout" }], uploading());
    expect(failed).toMatchObject({ phase: "failed", errorCode: "timeout", cause: null, hud: false });
    expect(run([{ type: "causeChecking", round: 1 }], failed).cause).toBe("checking");
    expect(run([{ type: "causeChecking", round: 1 }, { type: "cause", round: 1, reason: "refused" }], failed).cause).toBe("refused");
  });

  it("lands, keeping the clipboard's thumbnail when the reply has no preview, then is done", () => {
    const landing = viewReducer(uploading(), { type: "beamLanded", round: 1, landed: LANDED, preview: null });
    expect(landing).toMatchObject({ phase: "landing", landed: LANDED, landingThumb: IMAGE.thumb });
    const over = viewReducer(landing, { type: "landingOver", round: 1, landed: LANDED, preview: null, now: 5 });
    expect(over.phase).toBe("done");
    expect(viewReducer(over, { type: "idle" })).toMatchObject({ phase: "idle", landed: null, landingThumb: null });
  });

  it("behind the HUD, goes back to idle at once and shows the result on a focus soon after, not later", () => {
    const landing = run([{ type: "hud", on: true }, { type: "beamLanded", round: 1, landed: LANDED, preview: "p" }], uploading());
    const hidden = viewReducer(landing, { type: "landingOver", round: 1, landed: LANDED, preview: "p", now: 1000 });
    expect(hidden).toMatchObject({ phase: "idle", hud: false, hudLanding: { landed: LANDED, thumb: "p", at: 1000 } });

    const soon = viewReducer(hidden, { type: "focused", now: 1000 + HUD_RESULT_MS - 1 });
    expect(soon).toMatchObject({ phase: "done", landed: LANDED, landingThumb: "p", hudLanding: null });
    const late = viewReducer(hidden, { type: "focused", now: 1000 + HUD_RESULT_MS });
    expect(late).toMatchObject({ phase: "idle", landed: null, hudLanding: null });
  });

  it("restarts the done timer on a focus while it shows a result", () => {
    const done = run([{ type: "beamLanded", round: 1, landed: LANDED, preview: null }, { type: "landingOver", round: 1, landed: LANDED, preview: null, now: 0 }], uploading());
    expect(viewReducer(done, { type: "focused", now: 1 }).doneRound).toBe(done.doneRound + 1);
  });
});

describe("diagnostics, previews and copy marks", () => {
  it("keeps only the rows of the latest diagnostics run", () => {
    const first = viewReducer(initialView, { type: "diagnosticsStarted" });
    const second = viewReducer(first, { type: "diagnosticsStarted" });
    const rows = [{ label: "SSH reachable", status: "ok" as const, detail: "" }];
    expect(viewReducer(second, { type: "diagnosed", round: first.diagnosticsRound, rows })).toBe(second);
    expect(viewReducer(second, { type: "diagnosed", round: second.diagnosticsRound, rows }).diagnostics).toEqual(rows);
  });

  it("fills in the large image only while the same preview is open", () => {
    const open = viewReducer(initialView, { type: "previewOpened", preview: { src: "loading", caption: "4 × 2" } });
    const loaded = viewReducer(open, { type: "previewLoaded", round: open.previewRound, src: "big" });
    expect(loaded.preview).toEqual({ src: "big", caption: "4 × 2" });
    const closed = viewReducer(open, { type: "previewClosed" });
    expect(viewReducer(closed, { type: "previewLoaded", round: open.previewRound, src: "big" })).toBe(closed);
    const other = viewReducer(closed, { type: "previewOpened", preview: { src: "entry", caption: "a.png" } });
    expect(viewReducer(other, { type: "previewLoaded", round: open.previewRound, src: "big" }).preview?.src).toBe("entry");
  });

  it("clears a copy mark only for the entry it belongs to", () => {
    const marked = run([{ type: "copied", id: "r1" }, { type: "copied", id: "r2" }]);
    expect(viewReducer(marked, { type: "copyOver", id: "r1" }).copied).toBe("r2");
    expect(viewReducer(marked, { type: "copyOver", id: "r2" }).copied).toBeNull();
  });
});

describe("derived values", () => {
  it.each([
    { clipboard: null, host: true, beam: false },
    { clipboard: NONE, host: true, beam: false },
    { clipboard: IMAGE, host: false, beam: false },
    { clipboard: IMAGE, host: true, beam: true },
  ])("beams with host $host and clipboard $clipboard.present: $beam", ({ clipboard, host, beam }) => {
    expect(canBeam({ ...initialView, clipboard }, host)).toBe(beam);
  });

  it("reads a failure on this computer as no image once the clipboard holds none", () => {
    const failed = run([{ type: "beamFailed", round: 1, code: "local" }], uploading());
    expect(shownCode(failed)).toBe("local");
    expect(shownCode(viewReducer(failed, { type: "clipboard", image: NONE }))).toBe("noimage");
  });

  it("asks a host's reachability at most once per interval", () => {
    const asked = viewReducer(initialView, { type: "probed", id: "prod", at: 1000 });
    expect(mayProbe(asked, "prod", 6999, 6000)).toBe(false);
    expect(mayProbe(asked, "prod", 7000, 6000)).toBe(true);
    expect(mayProbe(asked, "stg", 1000, 6000)).toBe(true);
  });
});
