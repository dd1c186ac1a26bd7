import { Button, Spinner } from "../kit";
import { beamErrorRow, type BeamErrorCode } from "../shared/beamErrors";
import { reasonText, type ConnectionReason } from "../shared/connection";
import type { DiagRow } from "../shared/demo";
import { Icon } from "../shared/icons";

export type Diagnostics = null | "running" | DiagRow[];

export interface ErrorCardProps {
  code: BeamErrorCode;
  /** For "timeout": what a connection test found, while it runs ("checking"), or nothing known. */
  cause?: ConnectionReason | "checking" | null;
  hostName: string;
  folder: string;
  diagnostics: Diagnostics;
  onRetry: () => void;
  onDiagnose: () => void;
  onChangeFolder: () => void;
  /** Opens a terminal running ssh to the host (the first connection to a host whose key is not known yet). */
  onOpenTerminal?: () => void;
}

const STATUS_ICONS: Record<string, { name: string; colour: string }> = {
  ok: { name: "check", colour: "var(--success)" },
  fail: { name: "x", colour: "var(--danger)" },
  warn: { name: "alert-triangle", colour: "var(--warning)" },
};
const OTHER_STATUS = { name: "minus", colour: "var(--label-quaternary)" };

function DiagnosticRows({ rows }: { rows: DiagRow[] }) {
  return (
    <ul className="pv-diag">
      {rows.map((row, i) => {
        const icon = STATUS_ICONS[row?.status] ?? OTHER_STATUS;
        return (
          <li key={i} className="pv-diag__row">
            <Icon name={icon.name} size={13} stroke={2.4} style={{ color: icon.colour }} />
            <span className={row?.status === "skip" ? "pv-diag__label tw-fg-tertiary" : "pv-diag__label"}>
              {row?.label}
            </span>
            <span className="pv-diag__detail tw-mono" title={row?.detail}>
              {row?.detail}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

/** A failed beam: what went wrong, and the ways out that the error's row names. */
export function ErrorCard({
  code,
  cause = null,
  hostName,
  folder,
  diagnostics,
  onRetry,
  onDiagnose,
  onChangeFolder,
  onOpenTerminal,
}: ErrorCardProps) {
  const t = window.t;
  const row = beamErrorRow(code);
  const host = { name: hostName };
  const known = code === "timeout" && cause !== null;
  const detail = !known ? row.detail(host, folder) : cause === "checking" ? t("pop.findingCause") : reasonText(cause);
  const offers = (action: string) => row.recover.includes(action as never);
  return (
    <div className="pv-error" data-code={code}>
      <div className="pv-error__head">
        <Icon name={row.icon} size={16} stroke={2.2} className="pv-error__icon" />
        <div className="pv-error__text">
          <div className="pv-error__title">{row.title(host)}</div>
          <div className="pv-error__detail tw-mono" data-cause={known ? cause : undefined}>
            {detail}
          </div>
          {row.hint && <div className="pv-error__hint">{row.hint(host)}</div>}
        </div>
      </div>
      {(offers("retry") || offers("folder") || (offers("terminal") && onOpenTerminal)) && (
        <div className="pv-error__actions">
          {offers("terminal") && onOpenTerminal && (
            <Button variant="primary" icon={<Icon name="terminal" size={13} />} onClick={onOpenTerminal}>
              {t("prefs.openTerminal")}
            </Button>
          )}
          {offers("retry") && (
            <Button
              variant={offers("terminal") && onOpenTerminal ? "secondary" : "primary"}
              data-primary=""
              icon={<Icon name="rotate-cw" size={13} />}
              onClick={onRetry}
            >
              {t("pop.tryAgain")}
            </Button>
          )}
          {offers("folder") && (
            <Button variant="secondary" icon={<Icon name="folder" size={13} />} onClick={onChangeFolder}>
              {t("pop.changeFolder")}
            </Button>
          )}
        </div>
      )}
      {offers("diag") &&
        (diagnostics === null ? (
          <button type="button" className="pv-diag-run" onClick={onDiagnose}>
            <Icon name="activity" size={13} />
            {t("pop.runDiagnostics")}
          </button>
        ) : diagnostics === "running" ? (
          <div className="pv-diag-running">
            <Spinner size={13} />
            {t("pop.runningChecks")}
          </div>
        ) : (
          <DiagnosticRows rows={diagnostics} />
        ))}
      {offers("switch") && (
        <div className="pv-error__switch">
          <Icon name="arrow-down" size={12} />
          {t("pop.switchHostBelow")}
        </div>
      )}
    </div>
  );
}
