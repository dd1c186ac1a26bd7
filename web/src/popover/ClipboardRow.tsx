import { Badge, DataImage, Spinner } from "../kit";
import { basename } from "../kit/format";
import { ShotThumbPlaceholder } from "../kit/ShotThumbPlaceholder";
import { Icon } from "../shared/icons";
import type { ClipboardImage, Phase } from "./types";

export interface ClipboardRowProps {
  phase: Phase;
  /** Null until the clipboard has been read. */
  clipboard: ClipboardImage | null;
  landedPath: string;
  landingThumb: string | null;
  /** The enlarged image is open: the thumbnail's tooltip would otherwise stay over it. */
  enlarged?: boolean;
  /** Opens the enlarged view of the image the row shows. */
  onEnlarge: () => void;
}

/** The image that the row shows: the clipboard's while idle, the beam's own once one is under way. */
export function shownImage(phase: Phase, clipboard: ClipboardImage | null, landingThumb: string | null) {
  return phase === "idle" ? (clipboard?.thumb ?? null) : (landingThumb ?? clipboard?.thumb ?? null);
}

/** What is on the clipboard, or what is being beamed: thumbnail, title, one line of detail and a badge. */
export function ClipboardRow({ phase, clipboard, landedPath, landingThumb, enlarged = false, onEnlarge }: ClipboardRowProps) {
  const t = window.t;
  const checking = phase === "idle" && clipboard === null;
  const landed = phase === "landing" || phase === "done";
  // Read again after every beam: after a failure the row tells what the clipboard holds now, not before.
  const noImage = (phase === "idle" || phase === "failed") && clipboard !== null && !clipboard.present;
  const hasImage = clipboard?.present === true || phase === "uploading" || landed;
  const image = shownImage(phase, clipboard, landingThumb);

  let title = t("pop.onClipboard");
  let line: string;
  if (checking) {
    title = t("pop.checking");
    line = t("pop.readingClipboard");
  } else if (noImage) {
    title = t("pop.noClipboard");
    line = t("pop.copyThenBeam");
  } else if (landed) {
    line = basename(landedPath);
  } else if (clipboard?.present) {
    line = `PNG · ${clipboard.width} × ${clipboard.height}`;
  } else {
    line = t("pop.pngImage");
  }

  return (
    <div className="pv-clip">
      {hasImage ? (
        <button
          type="button"
          className="pv-thumb"
          title={enlarged ? undefined : t("common.clickEnlarge")}
          aria-label="Enlarge clipboard preview"
          onClick={onEnlarge}
        >
          {image ? <DataImage src={image} alt="" className="pv-thumb__img" /> : <ShotThumbPlaceholder />}
          <span className="pv-thumb-zoom" aria-hidden="true">
            <Icon name="search" size={13} stroke={2.4} />
          </span>
        </button>
      ) : (
        <span className="pv-thumb pv-thumb--empty" aria-hidden="true">
          <Icon name="clipboard" size={15} />
        </span>
      )}
      <div className="pv-clip__text">
        <div className="pv-clip__title">{title}</div>
        <div className="pv-clip__line">{line}</div>
      </div>
      {checking ? (
        <Spinner size={14} className="tw-push" />
      ) : noImage ? null : landed ? (
        <Badge tone="accent" dot className="tw-push">
          {t("common.beamed")}
        </Badge>
      ) : (
        <Badge tone="success" dot className="tw-push">
          {t("common.ready")}
        </Badge>
      )}
    </div>
  );
}
