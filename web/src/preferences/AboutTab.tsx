import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button, Spinner } from "../kit";
import * as native from "../shared/commands";
import { Icon } from "../shared/icons";
import { VERSION } from "../shared/version";
import { feedbackMailto, WEBSITE_URL } from "./links";
import { LogsSheet } from "./LogsSheet";

type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string }
  | { kind: "latest" }
  | { kind: "installing" }
  | { kind: "error" };

/** A link that the shell opens in the browser; a plain browser follows it in a new tab. */
export function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a
      className="pf-link"
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        if (native.mode() === "demo") return;
        event.preventDefault();
        native.openUrl(href);
      }}
    >
      {children}
    </a>
  );
}

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

function UpdateArea() {
  const t = window.t;
  const [state, setState] = useState<UpdateState>({ kind: "idle" });
  const live = useLive();
  const set = (next: UpdateState) => {
    if (live.current) setState(next);
  };

  const check = async () => {
    if (state.kind === "checking" || state.kind === "installing") return;
    set({ kind: "checking" });
    try {
      const { available, version } = await native.updateCheck();
      set(available ? { kind: "available", version: version ?? "" } : { kind: "latest" });
    } catch {
      set({ kind: "error" });
    }
  };

  const install = async () => {
    if (native.mode() === "demo") return;
    set({ kind: "installing" });
    try {
      // On success the program restarts before it answers.
      await native.updateInstall();
    } catch {
      set({ kind: "error" });
    }
  };

  let content: ReactNode;
  switch (state.kind) {
    case "idle":
      content = (
        <Button variant="secondary" size="sm" icon={<Icon name="rotate-cw" size={12} />} onClick={() => void check()}>
          {t("prefs.checkUpdates")}
        </Button>
      );
      break;
    case "checking":
      content = (
        <>
          <Spinner size={14} /> <span className="tw-fg-secondary">{t("prefs.logsLoading")}</span>
        </>
      );
      break;
    case "available":
      content = (
        <>
          <span>{t("prefs.updateAvailable", { v: state.version })}</span>
          <Button size="sm" icon={<Icon name="upload" size={12} />} onClick={() => void install()}>
            {t("prefs.updateInstall")}
          </Button>
        </>
      );
      break;
    case "latest":
      content = (
        <span className="tw-fg-success pf-inline">
          <Icon name="check" size={14} stroke={2.4} /> {t("prefs.latestVersion")}
        </span>
      );
      break;
    case "installing":
      content = (
        <>
          <Spinner size={14} /> <span className="tw-fg-secondary">{t("prefs.updateInstalling")}</span>
        </>
      );
      break;
    case "error":
      content = <span className="tw-fg-tertiary">{t("prefs.updateError")}</span>;
      break;
  }
  return (
    <div className="pf-update" data-update={state.kind}>
      {content}
    </div>
  );
}

function ResetButton({ onReset }: { onReset: () => void }) {
  const t = window.t;
  const [armed, setArmed] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      className={armed ? "pf-textbtn pf-reset is-armed" : "pf-textbtn pf-reset"}
      onClick={() => {
        window.clearTimeout(timer.current);
        if (armed) {
          setArmed(false);
          onReset();
          return;
        }
        setArmed(true);
        timer.current = window.setTimeout(() => setArmed(false), 3000);
      }}
    >
      {armed ? t("prefs.resetConfirm") : t("prefs.resetToDefaults")}
    </button>
  );
}

/** The program's name and version, updates, links, logs and the reset of every setting. */
export function AboutTab({ onReset }: { onReset: () => void }) {
  const t = window.t;
  // The program's own version from the start: the reply of app_version is the same number.
  const [version, setVersion] = useState(VERSION);
  const [logsOpen, setLogsOpen] = useState(false);
  const live = useLive();

  useEffect(() => {
    native.appVersion().then(
      (reply) => {
        if (live.current && reply !== "") setVersion(reply);
      },
      () => {},
    );
  }, [live]);

  const feedback = () => {
    if (native.mode() === "app") native.sendFeedback();
    else window.location.href = feedbackMailto(version);
  };

  return (
    <div className="pf-about">
      <img src="/assets/tarnwick-icon.svg" alt="" width={72} height={72} />
      <div className="pf-about__name">Tarnwick</div>
      <div className="pf-about__version tw-mono">{t("prefs.aboutVersion", { v: version })}</div>
      <p className="pf-about__desc">{t("prefs.aboutDesc")}</p>
      <UpdateArea />
      <div className="pf-about__privacy">
        <Icon name="lock" size={13} />
        <span>{t("prefs.aboutPrivacy")}</span>
      </div>
      <ExternalLink href={WEBSITE_URL}>{t("prefs.website")}</ExternalLink>
      <div className="pf-about__actions">
        <Button variant="ghost" size="sm" icon={<Icon name="bell" size={13} />} onClick={feedback}>
          {t("prefs.sendFeedback")}
        </Button>
        <Button variant="ghost" size="sm" icon={<Icon name="activity" size={13} />} onClick={() => setLogsOpen(true)}>
          {t("prefs.diagnosticLogs")}
        </Button>
      </div>
      <ResetButton onReset={onReset} />
      {logsOpen && <LogsSheet onClose={() => setLogsOpen(false)} />}
    </div>
  );
}
