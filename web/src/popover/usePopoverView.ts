// The popover view's work: the commands it sends, the replies and timers it waits for, and the stored
// document it writes. What each of them does to the view is viewState.ts's to say.

import { useCallback, useEffect, useRef, useState } from "react";
import { beamErrorCode } from "../shared/beamErrors";
import { writeClipboard } from "../shared/clipboard";
import * as native from "../shared/commands";
import { targetOf } from "../shared/commands";
import { ConfigStore, type ConfigDocument, type HistoryEntry, type HostRecord } from "../shared/config";
import type { DiagRow } from "../shared/demo";
import { remoteFolder } from "../shared/folders";
import { renderSentence } from "../shared/sentence";
import { useConfig } from "../shared/useConfig";
import { shownImage } from "./ClipboardRow";
import { downscaleThumb, fitToStorage, withLandedBeam } from "./history";
import { addedHosts, currentHost } from "./hosts";
import { NO_IMAGE } from "./types";
import { busy, canBeam, initialView, mayProbe, viewReducer, type ViewAction, type ViewState } from "./viewState";
import { Chime } from "./widgets";

const DIAGNOSTICS_FAILED: DiagRow[] = [{ label: "Diagnostics failed", status: "fail", detail: "" }];
const LANDING_MS = 760;
const DONE_MS = 2500;
const COPIED_MS = 1400;
const PROBE_INTERVAL_MS = 6000;

type BeamSource = "button" | "retry" | "trigger";

/** What a beam was started with; its reply is recorded under this host whatever the view shows by then. */
interface StartedBeam {
  round: number;
  host: HostRecord;
}

/**
 * The reducer's state, and beside it the same state as of the last action: replies and timers act on what is
 * true when they arrive, which a render may not have caught up with yet.
 */
function useViewState() {
  const [state, setState] = useState<ViewState>(initialView);
  const latest = useRef(state);
  const send = useCallback((action: ViewAction) => {
    latest.current = viewReducer(latest.current, action);
    setState(latest.current);
  }, []);
  return [state, latest, send] as const;
}

export function usePopoverView() {
  const [doc, update] = useConfig();
  const [view, latest, send] = useViewState();
  const mounted = useRef(true);
  // On its way out (reloading): a press taken now would be lost with the page, so the next page gets it.
  const leaving = useRef(false);
  const copyTimer = useRef<number | undefined>(undefined);

  const added = addedHosts(doc);
  const host = currentHost(doc, added);
  const live = useRef({ doc, host });
  live.current = { doc, host };

  /** Sends an action for a reply or a timer, unless the view is gone by then. */
  const settle = useCallback((action: ViewAction) => {
    if (mounted.current) send(action);
  }, [send]);

  // Every write of the popover keeps the stored document within local storage's room.
  const write = useCallback(
    (change: (current: ConfigDocument) => ConfigDocument) => update((current) => fitToStorage(change(current))),
    [update],
  );
  const setReach = useCallback(
    (id: string, ok: boolean) =>
      write((current) => ({ ...current, reach: { ...(current.reach ?? {}), [id]: { ok, at: Date.now() } } })),
    [write],
  );

  const readClipboard = useCallback(() => {
    native.clipboardImage().then(
      (image) => settle({ type: "clipboard", image }),
      () => settle({ type: "clipboard", image: NO_IMAGE }),
    );
  }, [settle]);

  const probe = useCallback(() => {
    const target = live.current.host;
    // The demo's hosts keep the reachability they were made with.
    if (!target || native.mode() === "demo") return;
    const now = Date.now();
    if (!mayProbe(latest.current, target.id, now, PROBE_INTERVAL_MS)) return;
    send({ type: "probed", id: target.id, at: now });
    native.testHost(targetOf(target)).then(
      ({ ok }) => {
        if (mounted.current && live.current.host?.id === target.id) setReach(target.id, ok);
      },
      () => {},
    );
  }, [latest, send, setReach]);

  const checkUpdate = useCallback(() => {
    native.updateAvailable().then(
      ({ available }) => settle({ type: "updateAvailable", available }),
      () => {},
    );
  }, [settle]);

  /** The history entry and the reach entry of a landed beam, for the host it was started for. */
  const recordLanding = useCallback(
    (target: HostRecord, path: string, preview: string | null) => {
      const at = Date.now();
      void downscaleThumb(preview).then((thumb) => {
        const entry: HistoryEntry = { id: `r${at}`, hostId: target.id, hostName: target.name, path, at, thumb };
        write((current) => withLandedBeam(current, entry));
      });
    },
    [write],
  );

  /**
   * A "timeout" only says the connection failed; a connection test says how (the name did not resolve, the
   * port was closed, nothing answered...). The failed beam alone decides the host's reach entry.
   */
  const findCause = useCallback(
    ({ round, host: target }: StartedBeam) => {
      if (native.mode() === "demo") return;
      send({ type: "causeChecking", round });
      native.testHost(targetOf(target)).then(
        ({ reason }) => settle({ type: "cause", round, reason }),
        () => settle({ type: "cause", round, reason: null }),
      );
    },
    [send, settle],
  );

  const isShown = useCallback(
    (started: StartedBeam) => mounted.current && started.round === latest.current.beamRound,
    [latest],
  );

  const failed = useCallback(
    (started: StartedBeam, raw: unknown) => {
      // Only a host that really did not answer is marked unreachable; a refused folder or address, or a
      // failure on this computer ("local"), says nothing about the host.
      if (raw === "timeout") setReach(started.host.id, false);
      if (!isShown(started)) return;
      send({ type: "beamFailed", round: started.round, code: beamErrorCode(raw) });
      // The clipboard may have changed, or been the very problem: the row must say what it holds now.
      readClipboard();
      if (raw === "timeout") findCause(started);
    },
    [findCause, isShown, readClipboard, send, setReach],
  );

  const landedBeam = useCallback(
    (started: StartedBeam, { path, sentence, preview: shown }: native.ReplyOf<"beam">) => {
      if (path === "") {
        failed(started, null);
        return;
      }
      const preview = shown || null;
      recordLanding(started.host, path, preview);
      if (!isShown(started)) return;
      const landed = { path, sentence };
      send({ type: "beamLanded", round: started.round, landed, preview });
      if (live.current.doc.settings.sound === true) Chime.beamLanded();
      // The clipboard now holds the sentence, not the image that was beamed.
      readClipboard();
      window.setTimeout(
        () => settle({ type: "landingOver", round: started.round, landed, preview, now: Date.now() }),
        LANDING_MS,
      );
    },
    [failed, isShown, readClipboard, recordLanding, send, settle],
  );

  const beam = useCallback(
    (source: BeamSource) => {
      const target = live.current.host;
      if (!target || busy(latest.current.phase)) return;
      if (source === "button" && !canBeam(latest.current, true)) return;

      send({ type: "beamStarted" });
      const started: StartedBeam = { round: latest.current.beamRound, host: target };
      // With the sound off no audio context is made or woken: one holds its audio graph's memory and keeps
      // the web process busy while it runs, for a sound that is never played.
      if (live.current.doc.settings.sound === true) Chime.unlock();
      const folder = remoteFolder(target.id, live.current.doc);
      native.beam({ alias: targetOf(target), folder, hud: latest.current.hud }).then(
        (reply) => landedBeam(started, reply),
        (code) => failed(started, code),
      );
    },
    [failed, landedBeam, latest, send],
  );

  /** "Try again": only with an image on the clipboard; without one the idle view says to copy one first. */
  const retry = useCallback(() => {
    const stillFailed = () => mounted.current && latest.current.phase === "failed";
    native.clipboardImage().then(
      (image) => {
        if (!stillFailed()) return;
        send({ type: "clipboard", image });
        if (image.present) beam("retry");
        else send({ type: "idle" });
      },
      () => {
        if (!stillFailed()) return;
        send({ type: "clipboard", image: NO_IMAGE });
        send({ type: "idle" });
      },
    );
  }, [beam, latest, send]);

  /**
   * The shortcut's beam trigger. It answers whether it took the press: the shell offers a press again until
   * a page can take it, one that is still starting (and has no trigger yet) or one that is being left.
   */
  const trigger = useCallback((): boolean => {
    if (leaving.current) return false;
    const showRunning = () => {
      // The running beam will end in "done" in the popover the user is about to see.
      send({ type: "hud", on: false });
      native.showPopover();
    };
    if (!live.current.host) {
      // No host to beam to: the popover's "No host yet" card says what to do.
      native.showPopover();
      return true;
    }
    if (busy(latest.current.phase)) {
      showRunning();
      return true;
    }
    const start = () => {
      if (busy(latest.current.phase)) {
        showRunning();
        return;
      }
      const showOnBeam = ConfigStore.load().settings.showOnBeam === true;
      send({ type: "hud", on: !showOnBeam });
      if (showOnBeam) native.showPopover();
      if (latest.current.phase === "done" || latest.current.phase === "failed") send({ type: "idle" });
      beam("trigger");
    };
    native.clipboardImage().then(
      (image) => {
        if (!mounted.current) return;
        send({ type: "clipboard", image });
        if (image.present) start();
        else native.showPopover();
      },
      () => {},
    );
    return true;
  }, [beam, latest, send]);

  const runDiagnostics = useCallback(() => {
    const target = live.current.host;
    if (!target) return;
    send({ type: "diagnosticsStarted" });
    const round = latest.current.diagnosticsRound;
    native
      .diagnose({ alias: targetOf(target), folder: remoteFolder(target.id, live.current.doc) })
      .then((rows): DiagRow[] => rows, () => DIAGNOSTICS_FAILED)
      .then((rows) => settle({ type: "diagnosed", round, rows }));
  }, [latest, send, settle]);

  const copyEntry = useCallback(
    (entry: HistoryEntry) => {
      const text = renderSentence(live.current.doc.settings.sentence, true, entry.path);
      void writeClipboard(text).then((written) => {
        if (!written || !mounted.current) return;
        window.clearTimeout(copyTimer.current);
        send({ type: "copied", id: entry.id });
        copyTimer.current = window.setTimeout(() => settle({ type: "copyOver", id: entry.id }), COPIED_MS);
      });
    },
    [send, settle],
  );

  const enlargeClipboard = useCallback(() => {
    const { phase, clipboard, landingThumb } = latest.current;
    if (phase !== "idle") {
      send({ type: "previewOpened", preview: { src: shownImage(phase, clipboard, landingThumb), caption: "" } });
      return;
    }
    const caption = clipboard ? `${clipboard.width} × ${clipboard.height}` : "";
    const thumb = clipboard?.thumb ?? null;
    // The demo has no larger image than its thumbnail.
    if (native.mode() === "demo") {
      send({ type: "previewOpened", preview: { src: thumb, caption } });
      return;
    }
    send({ type: "previewOpened", preview: { src: "loading", caption } });
    const round = latest.current.previewRound;
    native.clipboardPreview().then(
      (large) => settle({ type: "previewLoaded", round, src: large || thumb }),
      () => settle({ type: "previewLoaded", round, src: thumb }),
    );
  }, [latest, send, settle]);

  // Start: the update badge; every focus: the clipboard, the badge and the host's reachability again.
  useEffect(() => {
    mounted.current = true;
    checkUpdate();
    const onFocus = () => {
      readClipboard();
      checkUpdate();
      probe();
      send({ type: "focused", now: Date.now() });
    };
    const onLeave = () => {
      leaving.current = true;
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("beforeunload", onLeave);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("beforeunload", onLeave);
      window.clearTimeout(copyTimer.current);
      delete window.twBeam;
    };
  }, [checkUpdate, probe, readClipboard, send]);

  // A new current host (also at start) starts over: a beam still running for the old one is only recorded.
  const hostId = host?.id ?? null;
  useEffect(() => {
    send({ type: "hostChanged" });
    probe();
  }, [hostId, probe, send]);

  const { phase, doneRound } = view;
  useEffect(() => {
    if (phase === "idle") readClipboard();
    if (phase !== "done") return;
    const timer = window.setTimeout(() => send({ type: "idle" }), DONE_MS);
    return () => window.clearTimeout(timer);
  }, [phase, doneRound, readClipboard, send]);

  // Reinstalled after every render so that it always acts on the current state.
  useEffect(() => {
    window.twBeam = trigger;
  });

  return {
    doc,
    view,
    host,
    added,
    write,
    beam,
    retry,
    runDiagnostics,
    copyEntry,
    enlargeClipboard,
    openPreview: (src: string | null, caption: string) => send({ type: "previewOpened", preview: { src, caption } }),
    closePreview: () => send({ type: "previewClosed" }),
  };
}
