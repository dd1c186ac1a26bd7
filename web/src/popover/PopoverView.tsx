import { useCallback, useEffect, useRef, useState } from "react";
import { Button, ImagePreview, Keycaps } from "../kit";
import { basename } from "../kit/format";
import { beamErrorCode, type BeamErrorCode } from "../shared/beamErrors";
import { readTestReply, type ConnectionReason } from "../shared/connection";
import { writeClipboard } from "../shared/clipboard";
import { fire, invoke, isApp } from "../shared/bridge";
import { ConfigStore, type ConfigDocument, type HistoryEntry, type HostRecord } from "../shared/config";
import { DemoBackend, type DiagRow } from "../shared/demo";
import { remoteFolder } from "../shared/folders";
import { Icon } from "../shared/icons";
import { renderSentence, sentenceParts } from "../shared/sentence";
import { useConfig } from "../shared/useConfig";
import { ClipboardRow, shownImage } from "./ClipboardRow";
import { ErrorCard, type Diagnostics } from "./ErrorCard";
import { openFolderField, openPreferences } from "./focus";
import { downscaleThumb, fitToStorage, withLandedBeam } from "./history";
import { addedHosts, currentHost, hostTarget, pickerList } from "./hosts";
import { PopoverFrame } from "./PopoverFrame";
import { RecentList } from "./RecentList";
import { useSyncPopoverHeight } from "./syncHeight";
import { NO_IMAGE, readClipboardImage, type ClipboardImage, type Phase } from "./types";
import { BeamMark, Chime, HostSelect } from "./widgets";

const DEMO_CLIPBOARD: ClipboardImage = { present: true, width: 2560, height: 1440, thumb: null };
const DIAGNOSTICS_FAILED: DiagRow[] = [{ label: "Diagnostics failed", status: "fail", detail: "" }];
const LANDING_MS = 760;
const DONE_MS = 2500;
const COPIED_MS = 1400;
const PROBE_INTERVAL_MS = 6000;
const FOCUS_DELAY_MS = 60;
const DEMO_BEAM_MS = 1300;
const CARD_RADIUS = 12;
// A popover shown this soon after a beam landed behind the HUD (a click on the HUD, say) shows that result.
const HUD_RESULT_MS = 5000;

type BeamSource = "button" | "retry" | "trigger";

/** What a beam was started with; its reply is recorded under this host whatever the view shows by then. */
interface StartedBeam {
  seq: number;
  host: HostRecord;
}

interface Landed {
  path: string;
  /** Exactly what the native side put on the clipboard. */
  sentence: string;
}

/** A beam that landed while the popover was hidden behind the HUD. */
interface HudLanding {
  landed: Landed;
  thumb: string | null;
  at: number;
}

interface Preview {
  src: string | null;
  caption: string;
}

const busy = (phase: Phase) => phase === "uploading" || phase === "landing";
const twoDigits = (n: number) => String(n).padStart(2, "0");
const randomInt = (from: number, to: number) => from + Math.floor(Math.random() * (to - from + 1));

function demoPath(folder: string): string {
  return `${folder}/2025-06-14-15.${twoDigits(randomInt(10, 58))}.${twoDigits(randomInt(0, 59))}.png`;
}

/** The popover's content: the clipboard, the beam and its outcome, the recent beams and the host picker. */
export function PopoverView() {
  const app = isApp();
  const t = window.t;
  const [doc, update] = useConfig();

  const [phase, setPhaseState] = useState<Phase>("idle");
  const [errorCode, setErrorCode] = useState<BeamErrorCode>("timeout");
  const [diagnostics, setDiagnostics] = useState<Diagnostics>(null);
  const [landed, setLanded] = useState<Landed | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [landingThumb, setLandingThumb] = useState<string | null>(null);
  const [clipboard, setClipboardState] = useState<ClipboardImage | null>(app ? null : DEMO_CLIPBOARD);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  // Why the host could not be reached, learnt from a connection test after a "timeout" beam.
  const [cause, setCause] = useState<ConnectionReason | "checking" | null>(null);
  // Restarts the done timer when the popover is shown again while it still shows a result.
  const [doneRound, setDoneRound] = useState(0);

  // Kept outside rendering: replies and timers act on what is true when they arrive, not when they began.
  const phaseNow = useRef<Phase>("idle");
  const clipboardNow = useRef<ClipboardImage | null>(clipboard);
  const hudFlag = useRef(false);
  const probeTimes = useRef(new Map<string, number>());
  const hudLanding = useRef<HudLanding | null>(null);
  // The beam the view shows; a host change moves it on, so a reply that comes later is recorded, not shown.
  const beamSeq = useRef(0);
  const diagSeq = useRef(0);
  const previewSeq = useRef(0);
  const copyTimer = useRef<number | undefined>(undefined);
  const mounted = useRef(true);
  const content = useRef<HTMLDivElement>(null);

  const added = addedHosts(doc);
  const host = currentHost(doc, added);
  const canBeam = host !== null && (!app || clipboard?.present === true);
  const live = useRef({ doc, host, canBeam });
  live.current = { doc, host, canBeam };

  const setPhase = useCallback((next: Phase) => {
    phaseNow.current = next;
    setPhaseState(next);
  }, []);
  const setClipboard = useCallback((next: ClipboardImage) => {
    clipboardNow.current = next;
    setClipboardState(next);
  }, []);
  const toIdle = useCallback(() => {
    setPhase("idle");
    setLanded(null);
    setLandingThumb(null);
  }, [setPhase]);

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
    if (!isApp()) return;
    invoke("clipboard_image").then(
      (reply) => mounted.current && setClipboard(readClipboardImage(reply)),
      () => mounted.current && setClipboard(NO_IMAGE),
    );
  }, [setClipboard]);

  const probe = useCallback(() => {
    const target = live.current.host;
    if (!isApp() || !target) return;
    const now = Date.now();
    const last = probeTimes.current.get(target.id);
    if (last !== undefined && now - last < PROBE_INTERVAL_MS) return;
    probeTimes.current.set(target.id, now);
    invoke("test_host", { target: hostTarget(target) }).then(
      (reply) => {
        if (!mounted.current || live.current.host?.id !== target.id) return;
        const ok = typeof reply === "object" && reply !== null && (reply as { ok?: unknown }).ok === true;
        setReach(target.id, ok);
      },
      () => {},
    );
  }, [setReach]);

  const checkUpdate = useCallback(() => {
    if (!isApp()) return;
    invoke("update_available").then(
      (reply) =>
        mounted.current &&
        setUpdateAvailable(typeof reply === "object" && reply !== null && (reply as { available?: unknown }).available === true),
      () => {},
    );
  }, []);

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
  const findCause = useCallback((started: StartedBeam) => {
    if (!isApp()) return;
    setCause("checking");
    const settle = (reason: ConnectionReason | null) => {
      if (mounted.current && started.seq === beamSeq.current) setCause(reason);
    };
    invoke("test_host", { target: hostTarget(started.host) }).then(
      (reply) => settle(readTestReply(reply).reason),
      () => settle(null),
    );
  }, []);

  const failed = useCallback(
    (started: StartedBeam, raw: unknown) => {
      const code = beamErrorCode(raw);
      // Only a host that really did not answer is marked unreachable; a refused folder or address, or a
      // failure on this computer ("local"), says nothing about the host.
      if (raw === "timeout") setReach(started.host.id, false);
      if (!mounted.current || started.seq !== beamSeq.current) return;
      setErrorCode(code);
      setCause(null);
      setPhase("failed");
      hudFlag.current = false;
      // The clipboard may have changed, or been the very problem: the row must say what it holds now.
      readClipboard();
      if (raw === "timeout") findCause(started);
    },
    [findCause, readClipboard, setPhase, setReach],
  );

  const landedBeam = useCallback(
    (started: StartedBeam, reply: unknown) => {
      const result = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
      const path = typeof result.path === "string" ? result.path : "";
      if (path === "") {
        failed(started, null);
        return;
      }
      const preview = typeof result.preview === "string" && result.preview !== "" ? result.preview : null;
      const { settings } = live.current.doc;
      const sentence =
        typeof result.sentence === "string" ? result.sentence : renderSentence(settings.sentence, settings.copySentence, path);
      recordLanding(started.host, path, preview);
      if (!mounted.current || started.seq !== beamSeq.current) return;

      if (preview) setLandingThumb(preview);
      setLanded({ path, sentence });
      setPhase("landing");
      if (settings.sound === true) Chime.beamLanded();
      // The clipboard now holds the sentence, not the image that was beamed.
      readClipboard();
      window.setTimeout(() => {
        if (!mounted.current || started.seq !== beamSeq.current) return;
        if (hudFlag.current) {
          // Beamed from the shortcut with the HUD: the popover is hidden, so it is ready for the next one;
          // shown soon after (a click on the HUD), it shows this result first.
          hudFlag.current = false;
          hudLanding.current = { landed: { path, sentence }, thumb: preview, at: Date.now() };
          toIdle();
        } else if (phaseNow.current === "landing") {
          setPhase("done");
        }
      }, LANDING_MS);
    },
    [failed, readClipboard, recordLanding, setPhase, toIdle],
  );

  const beam = useCallback(
    (source: BeamSource) => {
      const target = live.current.host;
      if (!target || busy(phaseNow.current)) return;
      if (source === "button" && !live.current.canBeam) return;

      const started: StartedBeam = { seq: ++beamSeq.current, host: target };
      diagSeq.current++;
      hudLanding.current = null;
      setLandingThumb(clipboardNow.current?.thumb ?? null);
      setPhase("uploading");
      setDiagnostics(null);
      Chime.unlock();

      const folder = remoteFolder(target.id, live.current.doc);
      if (isApp()) {
        invoke("beam", { alias: hostTarget(target), folder, hud: hudFlag.current }).then(
          (reply) => landedBeam(started, reply),
          (code) => failed(started, code),
        );
        return;
      }
      window.setTimeout(() => {
        if (target.online === false) failed(started, "timeout");
        else landedBeam(started, { path: demoPath(folder), preview: null });
      }, DEMO_BEAM_MS);
    },
    [failed, landedBeam, setPhase],
  );

  /** "Try again": only with an image on the clipboard; without one the idle view says to copy one first. */
  const retry = useCallback(() => {
    if (!isApp()) {
      beam("retry");
      return;
    }
    invoke("clipboard_image").then(
      (reply) => {
        if (!mounted.current || phaseNow.current !== "failed") return;
        const image = readClipboardImage(reply);
        setClipboard(image);
        if (image.present) beam("retry");
        else toIdle();
      },
      () => {
        if (mounted.current && phaseNow.current === "failed") {
          setClipboard(NO_IMAGE);
          toIdle();
        }
      },
    );
  }, [beam, setClipboard, toIdle]);

  /** The shortcut's beam trigger; the shell evaluates it and expects nothing back. */
  const trigger = useCallback((): void => {
    const showRunning = () => {
      // The running beam will end in "done" in the popover the user is about to see.
      hudFlag.current = false;
      fire("show_popover");
    };
    if (!live.current.host) {
      // No host to beam to: the popover's "No host yet" card says what to do.
      fire("show_popover");
      return;
    }
    if (busy(phaseNow.current)) {
      showRunning();
      return;
    }
    const start = () => {
      if (busy(phaseNow.current)) {
        showRunning();
        return;
      }
      const showOnBeam = ConfigStore.load().settings.showOnBeam === true;
      hudFlag.current = !showOnBeam;
      if (showOnBeam) fire("show_popover");
      if (phaseNow.current === "done" || phaseNow.current === "failed") toIdle();
      beam("trigger");
    };
    if (!isApp()) {
      start();
      return;
    }
    invoke("clipboard_image").then(
      (reply) => {
        if (!mounted.current) return;
        const image = readClipboardImage(reply);
        setClipboard(image);
        if (image.present) start();
        else fire("show_popover");
      },
      () => {},
    );
  }, [beam, setClipboard, toIdle]);

  const runDiagnostics = useCallback(() => {
    const target = live.current.host;
    if (!target) return;
    const seq = ++diagSeq.current;
    setDiagnostics("running");
    const work: Promise<unknown> = isApp()
      ? invoke("diagnose", { alias: hostTarget(target), folder: remoteFolder(target.id, live.current.doc) })
      : DemoBackend.runDiagnostics(target.id);
    work
      .then((rows) => (Array.isArray(rows) ? (rows as DiagRow[]) : DIAGNOSTICS_FAILED), () => DIAGNOSTICS_FAILED)
      .then((rows) => {
        if (mounted.current && seq === diagSeq.current) setDiagnostics(rows);
      });
  }, []);

  const copyEntry = useCallback((entry: HistoryEntry) => {
    const text = renderSentence(live.current.doc.settings.sentence, true, entry.path);
    void writeClipboard(text).then((written) => {
      if (!written || !mounted.current) return;
      window.clearTimeout(copyTimer.current);
      setCopied(entry.id);
      copyTimer.current = window.setTimeout(() => setCopied((id) => (id === entry.id ? null : id)), COPIED_MS);
    });
  }, []);

  const enlargeClipboard = () => {
    const seq = ++previewSeq.current;
    if (phaseNow.current !== "idle") {
      setPreview({ src: shownImage(phase, clipboard, landingThumb), caption: "" });
      return;
    }
    const caption = clipboard ? `${clipboard.width} × ${clipboard.height}` : "";
    const thumb = clipboard?.thumb ?? null;
    if (!isApp()) {
      setPreview({ src: thumb, caption });
      return;
    }
    setPreview({ src: "loading", caption });
    const settle = (src: string | null) => {
      // The preview may have been closed, or another opened, while the large image was being made.
      if (mounted.current && seq === previewSeq.current) setPreview((open) => (open ? { ...open, src } : open));
    };
    invoke("clipboard_preview").then(
      (reply) => settle(typeof reply === "string" && reply !== "" ? reply : thumb),
      () => settle(thumb),
    );
  };

  // Start: the update badge; every focus: the clipboard, the badge and the host's reachability again.
  useEffect(() => {
    mounted.current = true;
    checkUpdate();
    const onFocus = () => {
      readClipboard();
      checkUpdate();
      probe();
      const recent = hudLanding.current;
      hudLanding.current = null;
      if (phaseNow.current === "done") {
        setDoneRound((n) => n + 1);
      } else if (recent && phaseNow.current === "idle" && Date.now() - recent.at < HUD_RESULT_MS) {
        setLanded(recent.landed);
        setLandingThumb(recent.thumb);
        setPhase("done");
      }
    };
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
      window.clearTimeout(copyTimer.current);
      delete window.twBeam;
    };
  }, [checkUpdate, probe, readClipboard, setPhase]);

  // A new current host (also at start) starts over: a beam still running for the old one is only recorded.
  const hostId = host?.id ?? null;
  useEffect(() => {
    beamSeq.current++;
    diagSeq.current++;
    hudFlag.current = false;
    hudLanding.current = null;
    toIdle();
    setDiagnostics(null);
    probe();
  }, [hostId, probe, toIdle]);

  useEffect(() => {
    if (phase === "idle") readClipboard();
    if (phase !== "done") return;
    const timer = window.setTimeout(toIdle, DONE_MS);
    return () => window.clearTimeout(timer);
  }, [phase, doneRound, readClipboard, toIdle]);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      content.current?.querySelector<HTMLElement>("[data-primary]")?.focus({ preventScroll: true });
    }, FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [phase]);

  // Reinstalled after every render so that it always acts on the current state.
  useEffect(() => {
    window.twBeam = trigger;
  });
  useSyncPopoverHeight();

  const recent = Array.isArray(doc.recent) ? doc.recent : [];
  const folder = host ? remoteFolder(host.id, doc) : "";
  const checking = phase === "idle" && clipboard === null;
  const shownCode: BeamErrorCode = errorCode === "local" && clipboard?.present === false ? "noimage" : errorCode;

  return (
    <PopoverFrame updateAvailable={updateAvailable}>
      <div ref={content} className="pv-content">
        {!host ? (
          <div className="pv-nohost">
            <span className="pv-nohost__badge">
              <Icon name="server" size={20} />
            </span>
            <div className="pv-nohost__title">{t("pop.noHostYet")}</div>
            <p className="pv-nohost__body">{t("pop.noHostBody")}</p>
            <Button icon={<Icon name="plus" size={13} />} onClick={() => openPreferences("hosts")}>
              {t("pop.addHost")}
            </Button>
          </div>
        ) : (
          <>
            <ClipboardRow
              phase={phase}
              clipboard={clipboard}
              landedPath={landed?.path ?? ""}
              landingThumb={landingThumb}
              enlarged={preview !== null}
              onEnlarge={enlargeClipboard}
            />
            {phase === "idle" && (
              <div className="pv-beam">
                <Button
                  size="lg"
                  block
                  data-primary=""
                  icon={<Icon name="upload" size={15} />}
                  disabled={!canBeam}
                  onClick={() => beam("button")}
                >
                  {t("pop.beam")}
                </Button>
                {canBeam ? (
                  <div className="pv-beam__hint">
                    {t("pop.orPress")}
                    <Keycaps keys={Array.isArray(doc.hotkey) ? doc.hotkey : []} />
                  </div>
                ) : checking ? null : (
                  <div className="pv-beam__hint">
                    <Icon name="clipboard" size={12} />
                    {t("pop.copyToBeam")}
                  </div>
                )}
              </div>
            )}
            {busy(phase) && (
              <div className="pv-progress">
                <BeamMark size={58} state={phase} />
                <div className="pv-progress__text">
                  {t(phase === "landing" ? "pop.beamedTo" : "pop.beamingTo", { host: host.name })}
                </div>
                <div className="pv-track">
                  <div className={phase === "landing" ? "bm-bar done" : "bm-bar"} />
                </div>
              </div>
            )}
            {phase === "done" && landed && (
              <div className="pv-done">
                <div className="pv-done__head">
                  <Icon name="clipboard" size={13} />
                  {doc.settings.copySentence ? t("pop.copiedToClipboard") : t("pop.uploadedPath")}
                </div>
                <div className="pv-done__text tw-mono">
                  {sentenceParts(landed.sentence, landed.path).map((part, i) =>
                    part.path ? (
                      <span key={i} className="tw-accent-strong">
                        {part.text}
                      </span>
                    ) : (
                      <span key={i}>{part.text}</span>
                    ),
                  )}
                </div>
              </div>
            )}
            {phase === "failed" && (
              <ErrorCard
                code={shownCode}
                cause={cause}
                hostName={host.name}
                folder={folder}
                diagnostics={diagnostics}
                onRetry={retry}
                onDiagnose={runDiagnostics}
                onChangeFolder={() => openFolderField(host.id, doc)}
              />
            )}
            {recent.length > 0 && (
              <RecentList
                recent={recent}
                copied={copied}
                onClear={() => write((current) => ({ ...current, recent: [] }))}
                onCopy={copyEntry}
                onEnlarge={(entry) => setPreview({ src: entry.thumb, caption: basename(entry.path) })}
              />
            )}
            <footer className="pv-footer">
              <span className="pv-footer__label">{t("pop.beamTo")}</span>
              <HostSelect
                className="pv-upward pv-footer__select"
                hosts={pickerList(doc, added)}
                value={host.id}
                onChange={(id) => write((current) => ({ ...current, defaultId: id }))}
                onAddHost={() => openPreferences("hosts")}
              />
            </footer>
          </>
        )}
      </div>
      {preview && (
        <ImagePreview
          src={preview.src}
          caption={preview.caption}
          radius={CARD_RADIUS}
          onClose={() => {
            previewSeq.current++;
            setPreview(null);
          }}
        />
      )}
    </PopoverFrame>
  );
}
