import { useMemo, useState } from "react";
import { Button } from "../kit";
import { installPubkey, mode, targetOf } from "../shared/commands";
import type { ConfigDocument, HostRecord } from "../shared/config";
import { useCopyMark } from "./clipboard";
import { Sheet } from "./layout";
import { isPhoneKey, pairingPayload, qrMatrix, qrPath } from "./pairing";

type InstallState = "idle" | "busy" | "done" | "failed";

/** The QR code of a text, one unit square per dark module. */
export function QrCode({ text, label }: { text: string; label: string }) {
  const { size, d } = useMemo(() => {
    const matrix = qrMatrix(text);
    return { size: matrix.length, d: qrPath(matrix) };
  }, [text]);
  return (
    <div className="pf-qr">
      <svg
        role="img"
        aria-label={label}
        viewBox={`0 0 ${size} ${size}`}
        width={200}
        height={200}
        shapeRendering="crispEdges"
        data-modules={size}
      >
        <path d={d} fill="#000000" />
      </svg>
    </div>
  );
}

export interface PairSheetProps {
  host: HostRecord;
  doc: Pick<ConfigDocument, "folders" | "settings">;
  onClose: () => void;
}

/** The host's pairing text as a QR code for the phone, and the installation of the phone's key on the host. */
export function PairSheet({ host, doc, onClose }: PairSheetProps) {
  const t = window.t;
  // Made again only when the host record or the document (its folder) changes while the sheet is open.
  const payload = useMemo(() => pairingPayload(host, doc), [host, doc]);
  const [copied, copy] = useCopyMark<true>(1400);
  const [key, setKey] = useState("");
  const [install, setInstall] = useState<InstallState>("idle");

  const installKey = async () => {
    if (mode() === "demo" || install === "busy" || !isPhoneKey(key)) return;
    setInstall("busy");
    try {
      await installPubkey({ target: targetOf(host), key: key.trim() });
      setInstall("done");
    } catch {
      setInstall("failed");
    }
  };

  return (
    <Sheet title={t("prefs.pairTitle")} onClose={onClose} width={340} focusField={false}>
      <div className="pf-pair">
        <p className="pf-pair__body">{t("prefs.pairBody")}</p>
        <QrCode text={payload} label={t("prefs.pairTitle")} />
        <Button variant="secondary" size="sm" onClick={() => void copy(payload, true)}>
          {copied ? t("prefs.pairCopied") : t("prefs.pairCopy")}
        </Button>
        <div className="pf-pair__auth">
          <div className="pf-pair__authtitle">{t("prefs.pairAuthTitle")}</div>
          <p className="pf-pair__authbody">{t("prefs.pairAuthBody")}</p>
          <input
            className="pf-keyinput"
            value={key}
            placeholder="ssh-ed25519 …"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            aria-label={t("prefs.pairAuthTitle")}
            onChange={(event) => {
              setKey(event.target.value);
              if (install !== "busy") setInstall("idle");
            }}
          />
          <div className="pf-pair__install">
            <Button size="sm" disabled={!isPhoneKey(key) || install === "busy"} onClick={() => void installKey()}>
              {t("prefs.pairAuthInstall", { host: host.name || host.id })}
            </Button>
            {install === "done" && <span className="tw-fg-success">{t("prefs.pairAuthDone")}</span>}
            {install === "failed" && <span className="tw-fg-danger">{t("prefs.pairAuthFail")}</span>}
          </div>
        </div>
      </div>
    </Sheet>
  );
}
