import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../kit";
import { clearLogs, logDir, mode, openLogDir, readLogs } from "../shared/commands";
import { Icon } from "../shared/icons";
import { useCopyMark } from "./clipboard";
import { Sheet } from "./layout";

/** The program's log of the last days, to read, copy, clear or open in the file manager. */
export function LogsSheet({ onClose }: { onClose: () => void }) {
  const t = window.t;
  const [text, setText] = useState(() => t("prefs.logsLoading"));
  const [copied, copy] = useCopyMark<true>(1400);
  // Why "Open folder" showed nothing, when it failed.
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  const live = useRef(true);

  const load = useCallback(async () => {
    if (mode() === "demo") {
      setText(window.t("prefs.logsOnlyApp"));
      return;
    }
    let next: string;
    try {
      const reply = await readLogs();
      next = reply.trim() !== "" ? reply : window.t("prefs.logsNone");
    } catch (error) {
      next = window.t("prefs.logsReadErr", { err: String(error) });
    }
    if (live.current) setText(next);
  }, []);

  // The newest lines are at the end: show them, as a terminal would.
  const pre = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [text]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const clear = async () => {
    if (mode() === "demo") return;
    try {
      await clearLogs();
    } catch {
      // Loading again shows what is left.
    }
    await load();
  };

  const openFolder = async () => {
    setOpenFailed(null);
    try {
      await openLogDir();
    } catch (error) {
      let message: string;
      if (error === "noFileManager") {
        const dir = await logDir().catch(() => "");
        message = window.t("prefs.noFileManager", { dir });
      } else {
        message = window.t("prefs.openFolderErr", { err: String(error) });
      }
      if (live.current) setOpenFailed(message);
    }
  };

  const footer = (
    <>
      <Button variant="ghost" size="sm" onClick={() => void clear()}>
        {t("prefs.logsClear")}
      </Button>
      <Button
        variant="secondary"
        size="sm"
        icon={<Icon name="folder" size={12} />}
        onClick={() => void openFolder()}
      >
        {t("prefs.logsOpenFolder")}
      </Button>
      <Button
        size="sm"
        icon={<Icon name={copied ? "check" : "clipboard"} size={12} stroke={copied ? 2.6 : 2} />}
        onClick={() => void copy(text, true)}
      >
        {copied ? t("prefs.logsCopied") : t("prefs.logsCopyAll")}
      </Button>
    </>
  );

  return (
    <Sheet title={t("prefs.logsTitle")} onClose={onClose} footer={footer} width={480}>
      <p className="pf-sheet__text">{t("prefs.logsDesc")}</p>
      <pre ref={pre} className="pf-logs" data-logs="">
        {text}
      </pre>
      {openFailed !== null && (
        <p role="alert" data-open-folder-failed="" className="pf-sheet__text tw-fg-danger">
          {openFailed}
        </p>
      )}
    </Sheet>
  );
}
