import { HostPhrase } from "../kit/HostPhrase";
import { DataImage } from "../kit/DataImage";
import { ShotThumbPlaceholder } from "../kit/ShotThumbPlaceholder";
import { hudOpen, targetOf } from "../shared/commands";
import { beamErrorRow } from "../shared/beamErrors";
import { ConfigStore } from "../shared/config";
import { remoteFolder } from "../shared/folders";
import { Icon } from "../shared/icons";

export interface HudUpdate {
  /** "uploading", "done" or "failed". */
  phase: string;
  /** The host text the beam was started with: an alias, or user@address for a host entered by hand. */
  host: string;
  error: string | null;
}

const tr = (key: string, params?: Record<string, unknown>) =>
  typeof window.t === "function" ? window.t(key, params) : key;

/**
 * The folder a beam to this host text went to, for the "perm" line: the update names no folder, but the
 * stored document says which folder the popover sent.
 */
function folderForHostText(hostText: string): string {
  try {
    const doc = ConfigStore.load();
    const manual = Array.isArray(doc.manualHosts) ? doc.manualHosts : [];
    const byHand = manual.find((h) => h && typeof h === "object" && targetOf({ ...h, manual: true }) === hostText);
    return remoteFolder(byHand ? byHand.id : hostText, doc);
  } catch {
    return "";
  }
}

/**
 * The name the user gave the host this text stands for: a host added by hand is beamed to as user@address,
 * but the user knows it by its name. A host from the SSH configuration is beamed to by its alias, its name.
 */
export function hostNameFor(hostText: string): string {
  try {
    const manual = ConfigStore.load().manualHosts;
    const byHand = (Array.isArray(manual) ? manual : []).find(
      (h) =>
        h && typeof h === "object" && typeof h.name === "string" && h.name !== "" &&
        targetOf({ ...h, manual: true }) === hostText,
    );
    return byHand ? byHand.name : hostText;
  } catch {
    return hostText;
  }
}

const MARK = HostPhrase.MARK;

/** The title with the host's place kept (see HostPhrase), and the sub line. */
function texts({ phase, host, error }: HudUpdate, name: string): { title: string; sub: string | null } {
  if (phase === "done") return { title: tr("pop.beamedTo", { host: MARK }), sub: tr("pop.copiedToClipboard") };
  if (phase === "failed") {
    const row = beamErrorRow(error);
    return { title: row.title({ name: MARK }), sub: row.detail({ name }, folderForHostText(host)) };
  }
  return { title: tr("pop.beamingTo", { host: MARK }), sub: null };
}

/** One beam's card: thumbnail, title with its outcome mark, the sub line and the lane. A click opens the popover. */
export function HudCard({ update, thumb }: { update: HudUpdate; thumb: string | null }) {
  const name = hostNameFor(update.host);
  const { title, sub } = texts(update, name);
  const { phase } = update;
  return (
    <div
      className="hud"
      data-tarnwick-shape="card"
      data-phase={phase}
      data-clickable="true"
      role="status"
      aria-live="polite"
      onClick={() => {
        hudOpen();
      }}
    >
      {thumb ? <DataImage className="hud__thumb" src={thumb} alt="" /> : <ShotThumbPlaceholder />}
      <div className="hud__body">
        <div className="hud__top">
          <HostPhrase className="hud__title" template={title} host={name} />
          {phase === "done" && <Icon name="check" size={14} stroke={2.6} className="hud__mark hud__mark--done" />}
          {phase === "failed" && <Icon name="x" size={14} stroke={2.6} className="hud__mark hud__mark--failed" />}
        </div>
        {sub !== null && <div className="hud__sub">{sub}</div>}
        <div className="hud__lane" aria-hidden="true">
          <div className="hud__beam" />
        </div>
      </div>
    </div>
  );
}
