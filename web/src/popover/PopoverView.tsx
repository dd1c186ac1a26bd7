import { useEffect, useRef } from "react";
import { Button, ImagePreview, Keycaps } from "../kit";
import { basename } from "../kit/format";
import { openTerminal, targetOf } from "../shared/commands";
import { remoteFolder } from "../shared/folders";
import { Icon } from "../shared/icons";
import { sentenceParts } from "../shared/sentence";
import { ClipboardRow } from "./ClipboardRow";
import { ErrorCard } from "./ErrorCard";
import { openFolderField, openPreferences } from "./focus";
import { pickerList } from "./hosts";
import { PopoverFrame } from "./PopoverFrame";
import { RecentList } from "./RecentList";
import { useSyncPopoverHeight } from "./syncHeight";
import { usePopoverView } from "./usePopoverView";
import { busy, canBeam as beamable, shownCode } from "./viewState";
import { BeamMark, HostSelect } from "./widgets";

const FOCUS_DELAY_MS = 60;
const CARD_RADIUS = 12;

/** The popover's content: the clipboard, the beam and its outcome, the recent beams and the host picker. */
export function PopoverView() {
  const t = window.t;
  const { doc, view, host, added, write, beam, retry, runDiagnostics, copyEntry, enlargeClipboard, openPreview, closePreview } =
    usePopoverView();
  const { phase, clipboard, landed, landingThumb, preview, cause, diagnostics, copied, updateAvailable } = view;
  const canBeam = beamable(view, host !== null);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      content.current?.querySelector<HTMLElement>("[data-primary]")?.focus({ preventScroll: true });
    }, FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [phase]);
  // The clipboard's answer can come after the view opened (a busy machine): the beam button, disabled when the
  // focus was placed, then takes it once it can beam, so the first Return beams. A field being typed in or a
  // list being chosen from keeps it.
  useEffect(() => {
    if (!canBeam) return;
    const active = document.activeElement;
    if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || active instanceof HTMLSelectElement) {
      return;
    }
    content.current?.querySelector<HTMLElement>("[data-primary]:not([disabled])")?.focus({ preventScroll: true });
  }, [canBeam]);
  useSyncPopoverHeight();

  const recent = Array.isArray(doc.recent) ? doc.recent : [];
  const folder = host ? remoteFolder(host.id, doc) : "";
  const checking = phase === "idle" && clipboard === null;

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
                code={shownCode(view)}
                cause={cause}
                hostName={host.name}
                folder={folder}
                diagnostics={diagnostics}
                onRetry={retry}
                onDiagnose={runDiagnostics}
                onChangeFolder={() => openFolderField(host.id, doc)}
                onOpenTerminal={() => void openTerminal(targetOf(host)).catch(() => {})}
              />
            )}
            {recent.length > 0 && (
              <RecentList
                recent={recent}
                copied={copied}
                onClear={() => write((current) => ({ ...current, recent: [] }))}
                onCopy={copyEntry}
                onEnlarge={(entry) => openPreview(entry.thumb, basename(entry.path))}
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
          onClose={closePreview}
        />
      )}
    </PopoverFrame>
  );
}
