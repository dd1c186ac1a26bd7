import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Spinner } from "../kit";
import { diagnose, targetOf } from "../shared/commands";
import { ConfigStore, type HostRecord } from "../shared/config";
import type { DiagRow } from "../shared/demo";
import { remoteFolder } from "../shared/folders";
import { Icon } from "../shared/icons";
import { Sheet } from "./layout";

const RUNNING_LABELS = ["SSH reachable", "Authentication", "Remote folder writable", "Round-trip latency"];

type Overall = "running" | "ok" | "warn" | "fail";

export function overallOf(rows: readonly DiagRow[] | null): Overall {
  if (!rows) return "running";
  if (rows.some((r) => r.status === "fail")) return "fail";
  if (rows.some((r) => r.status === "warn")) return "warn";
  return "ok";
}

const OVERALL = {
  running: { color: "var(--label-secondary)", icon: null, key: "pop.runningChecks" },
  ok: { color: "var(--success)", icon: "check-circle", key: "prefs.diagAllPassed" },
  warn: { color: "var(--warning)", icon: "alert-triangle", key: "prefs.diagWarnings" },
  fail: { color: "var(--danger)", icon: "x", key: "prefs.diagUnreachable" },
} as const;

const ROW_ICON: Record<string, { name: string; color: string }> = {
  ok: { name: "check", color: "var(--success)" },
  fail: { name: "x", color: "var(--danger)" },
  warn: { name: "alert-triangle", color: "var(--warning)" },
};

const FAILED: DiagRow[] = [{ label: "Diagnostics failed", status: "fail", detail: "" }];

/**
 * Asks the native side to check a host step by step. A failed call, and the empty list the native side sends
 * when its own job failed, read as one failed row: an empty list must not pass for "All checks passed".
 */
export async function diagnoseHost(host: HostRecord | undefined, id: string): Promise<DiagRow[]> {
  try {
    const rows = await diagnose({ alias: host ? targetOf(host) : id, folder: remoteFolder(id, ConfigStore.load()) });
    return rows.length > 0 ? rows : FAILED;
  } catch {
    return FAILED;
  }
}

export function DiagnosticsSheet({ host, id, onClose }: { host: HostRecord | undefined; id: string; onClose: () => void }) {
  const t = window.t;
  const [rows, setRows] = useState<DiagRow[] | null>(null);
  const run = useRef(0);

  const start = useCallback(() => {
    const mine = (run.current += 1);
    setRows(null);
    void diagnoseHost(host, id).then((result) => {
      if (run.current === mine) setRows(result);
    });
  }, [host, id]);

  // One run when the sheet opens; later ones come from "Run again".
  const firstRun = useRef(start);
  useEffect(() => {
    firstRun.current();
    return () => {
      run.current += 1;
    };
  }, []);

  const overall = overallOf(rows);
  const look = OVERALL[overall];
  const footer = (
    <>
      <Button variant="ghost" size="sm" onClick={onClose}>
        {t("prefs.close")}
      </Button>
      <Button
        variant="secondary"
        size="sm"
        icon={<Icon name="rotate-cw" size={12} />}
        disabled={overall === "running"}
        onClick={start}
      >
        {t("prefs.runAgain")}
      </Button>
    </>
  );

  return (
    <Sheet title={t("prefs.diagTitle", { host: host?.name || id })} onClose={onClose} footer={footer} width={400}>
      <div className="pf-diag__overall" style={{ color: look.color }} data-overall={overall}>
        {look.icon ? <Icon name={look.icon} size={16} stroke={2.2} /> : <Spinner size={14} />}
        <span className="pf-diag__overall-text">{t(look.key)}</span>
        {host && (
          <span className="pf-diag__target tw-mono tw-push">
            {host.user}@{host.address}
          </span>
        )}
      </div>
      <div className="pf-diag__box">
        {rows === null
          ? RUNNING_LABELS.map((label) => (
              <div key={label} className="pf-diag__row">
                <Icon name="minus" size={13} style={{ color: "var(--label-quaternary)" }} />
                <span className="pf-diag__label">{label}</span>
                <span className="tw-push">
                  <Spinner size={11} />
                </span>
              </div>
            ))
          : rows.map((row, i) => {
              const icon = ROW_ICON[row.status] ?? { name: "minus", color: "var(--label-quaternary)" };
              return (
                <div key={i} className="pf-diag__row" data-status={row.status}>
                  <Icon name={icon.name} size={13} stroke={2.4} style={{ color: icon.color }} />
                  <span className={row.status === "skip" ? "pf-diag__label tw-fg-tertiary" : "pf-diag__label"}>
                    {row.label}
                  </span>
                  <span className="pf-diag__detail tw-mono tw-push">{row.detail}</span>
                </div>
              );
            })}
      </div>
    </Sheet>
  );
}
