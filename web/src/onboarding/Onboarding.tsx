import { useEffect, useReducer, useRef, useState } from "react";
import { Badge, Button, HostList, HotkeyRecorder, Icon, Keycaps, Spinner, StatusDot, Switch, type DotStatus } from "../kit";
import { useSyncPopoverHeight } from "../popover/syncHeight";
import { sendHotkey, standingRefusal, type HotkeyRefusal } from "../preferences/hotkey";
import { BeamMark } from "../popover/widgets";
import { finishFirstRun, takeConfigNotice } from "../shared/boot";
import { targetOf, testHost } from "../shared/commands";
import { reasonText, type ConnectionReason } from "../shared/connection";
import { TerminalButton } from "../preferences/TerminalButton";
import { ConfigStore, type HostRecord } from "../shared/config";
import { DemoBackend } from "../shared/demo";
import { AddHostForm } from "./AddHostForm";
import {
  chosenHost,
  finishedDocument,
  flowReducer,
  initialFlow,
  manualRecord,
  type AddedValues,
  type FlowState,
  type TestState,
} from "./flow";
import { OnboardingFrame, OnboardingHeader, StepDots, type Beak } from "./Frame";
import "./onboarding.css";

export interface OnboardingProps {
  /** Called when the flow ends or is skipped; the page then stores `setupComplete` and shows the view. */
  onDone: () => void;
  beak: Beak;
  /** True when the SSH configuration offered no host. */
  emptyConfig: boolean;
}

function storedHotkey(): unknown {
  try {
    return ConfigStore.load().hotkey;
  } catch {
    return null;
  }
}

/** The first start: a welcome, a host from the SSH configuration or entered by hand, then test and shortcut. */
export function Onboarding({ onDone, beak, emptyConfig }: OnboardingProps) {
  useSyncPopoverHeight();
  const [state, dispatch] = useReducer(flowReducer, undefined, () => initialFlow(storedHotkey()));
  // Where the settings that could not be read were kept; the native side tells it once.
  const [keptCopy, setKeptCopy] = useState<string | null>(null);
  const pool: HostRecord[] = emptyConfig ? [] : DemoBackend.detected;
  const poolEmpty = pool.length === 0;
  // Bumped by every new test and every change of host or step, so a late reply about another test is dropped.
  const testRun = useRef(0);

  useEffect(() => {
    testRun.current += 1;
    const frame = requestAnimationFrame(() => window.focusPrimary?.());
    return () => cancelAnimationFrame(frame);
  }, [state.step, state.addFormShown]);

  useEffect(() => {
    let live = true;
    void takeConfigNotice().then((copy) => {
      if (live && copy) setKeptCopy(copy);
    });
    return () => {
      live = false;
    };
  }, []);

  const host = chosenHost(state, pool);

  // Every way out of the flow ends the first run on the native side before the page shows its view.
  const done = () => {
    finishFirstRun();
    onDone();
  };

  // Why the last test failed, as the native side named it; nothing when it did not say.
  const [failure, setFailure] = useState<ConnectionReason | null>(null);
  const runTest = () => {
    if (!host || state.test === "testing") return;
    const mine = ++testRun.current;
    dispatch({ type: "testStart" });
    testHost(targetOf(host))
      .then(({ ok, reason }) => ({ ok, reason: reason ?? null }))
      .catch(() => ({ ok: false, reason: null }))
      .then(({ ok, reason }) => {
        if (testRun.current !== mine) return;
        setFailure(ok ? null : reason);
        dispatch({ type: "tested", ok });
      });
  };

  // A shortcut the native side refused, shown at once under the recorder; bumped runs drop late answers.
  const [hotkeyRefusal, setHotkeyRefusal] = useState<HotkeyRefusal | null>(null);
  const hotkeyRun = useRef(0);
  useEffect(() => {
    if (state.step !== 2) return;
    const mine = hotkeyRun.current;
    // The start-up shortcut may already have been refused (another program holds it).
    void standingRefusal().then((found) => {
      if (found && hotkeyRun.current === mine) setHotkeyRefusal(found);
    });
  }, [state.step]);

  const storeHotkey = (keys: string[]) => {
    dispatch({ type: "hotkey", keys });
    try {
      ConfigStore.save({ ...ConfigStore.load(), hotkey: keys });
    } catch {
      // The shortcut still takes effect; the document catches up at the next save.
    }
  };

  const changeHotkey = (keys: string[]) => {
    storeHotkey(keys);
    const mine = ++hotkeyRun.current;
    setHotkeyRefusal(null);
    void sendHotkey(keys).then((reply) => {
      if (!reply || hotkeyRun.current !== mine) return;
      if (reply.ok) return;
      setHotkeyRefusal({ keys, error: reply.error, inForce: reply.inForce });
      // What is stored is what works: the default when it stands in, else the user's choice beside the refusal.
      if (reply.inForce) storeHotkey(reply.inForce);
    });
  };

  const finish = () => {
    try {
      ConfigStore.save(finishedDocument(ConfigStore.load(), state));
    } catch {
      // Nothing to tell the user: the popover then shows its "No host yet" card.
    }
    done();
  };

  const add = (values: AddedValues) => {
    testRun.current += 1;
    dispatch({ type: "add", record: manualRecord(values, ConfigStore.allHosts()) });
  };

  const pick = (picked: HostRecord) => {
    testRun.current += 1;
    dispatch({ type: "pick", id: picked.id });
  };

  const back = () => dispatch({ type: "back", poolEmpty });

  return (
    <OnboardingFrame beak={beak}>
      {state.step === 0 && (
        <Welcome onStart={() => dispatch({ type: "start" })} onSkip={done} keptCopy={keptCopy} />
      )}
      {state.step === 1 && (
        <ChooseHost
          pool={pool}
          showForm={poolEmpty || state.addFormShown}
          onBack={back}
          onPick={pick}
          onAdd={add}
          onShowForm={() => dispatch({ type: "showForm" })}
          onSkip={done}
        />
      )}
      {state.step === 2 && host && (
        <AlmostDone
          state={state}
          host={host}
          onBack={back}
          onChangeHost={() => dispatch({ type: "changeHost" })}
          onTest={runTest}
          failure={failure}
          onHotkey={changeHotkey}
          hotkeyRefusal={hotkeyRefusal}
          onLaunch={(on) => dispatch({ type: "launch", on })}
          onFinish={finish}
        />
      )}
    </OnboardingFrame>
  );
}

// The mark beams in, lands, then rests.
const LAND_AT = 1350;
const REST_AT = 2050;

interface WelcomeProps {
  onStart: () => void;
  onSkip: () => void;
  /** Where the settings that could not be read were kept, when they could not. */
  keptCopy: string | null;
}

function Welcome({ onStart, onSkip, keptCopy }: WelcomeProps) {
  const t = window.t;
  const [mark, setMark] = useState("uploading");
  useEffect(() => {
    const land = setTimeout(() => setMark("landing"), LAND_AT);
    const rest = setTimeout(() => setMark("still"), REST_AT);
    return () => {
      clearTimeout(land);
      clearTimeout(rest);
    };
  }, []);
  return (
    <div className="ob-welcome">
      <BeamMark size={64} state={mark} />
      <div className="ob-welcome__title">{t("ob.welcomeTitle")}</div>
      <p className="ob-welcome__body">{t("ob.welcomeBody")}</p>
      {keptCopy && <UnreadableNotice path={keptCopy} />}
      <Button size="lg" block data-primary="" iconRight={<Icon name="arrow-right" size={15} />} onClick={onStart}>
        {t("ob.getStarted")}
      </Button>
      <Button variant="ghost" block onClick={onSkip}>
        {t("ob.skipSetup")}
      </Button>
      <div className="ob-welcome__dots">
        <StepDots count={3} active={0} />
      </div>
    </div>
  );
}

/** The old settings could not be read: they are not lost, and this is where they are. */
function UnreadableNotice({ path }: { path: string }) {
  const [before, after = ""] = window.t("ob.unreadableSettings").split("{path}");
  return (
    <div className="ob-notice" role="status">
      <Icon name="alert-triangle" size={14} className="ob-notice__icon" />
      <span>
        {before}
        <span className="tw-mono ob-notice__path">{path}</span>
        {after}
      </span>
    </div>
  );
}

interface ChooseHostProps {
  pool: HostRecord[];
  showForm: boolean;
  onBack: () => void;
  onPick: (host: HostRecord) => void;
  onAdd: (values: AddedValues) => void;
  onShowForm: () => void;
  onSkip: () => void;
}

function ChooseHost({ pool, showForm, onBack, onPick, onAdd, onShowForm, onSkip }: ChooseHostProps) {
  const t = window.t;
  const [before, after = ""] = t("ob.fromSshConfig").split("{config}");
  return (
    <>
      <OnboardingHeader title={showForm ? t("ob.addHostTitle") : t("ob.chooseHost")} onBack={onBack} step={1} />
      <div className="ob-body">
        {showForm ? (
          <AddHostForm emptyConfig={pool.length === 0} onAdd={onAdd} onSkip={onSkip} />
        ) : (
          <>
            <div className="ob-lead">
              <div className="ob-lead__title">{t("ob.whereBeams")}</div>
              <div className="ob-lead__sub">
                {before}
                <span className="tw-mono">~/.ssh/config</span>
                {after}
              </div>
            </div>
            <HostList hosts={pool} onPick={onPick} autoFocus showUser={false} />
            <button type="button" className="obA-addlink" onClick={onShowForm}>
              <Icon name="plus" size={13} stroke={2.4} />
              {t("ob.addNotListed")}
            </button>
            <Button variant="ghost" size="sm" block onClick={onSkip}>
              {t("ob.skipChooseLater")}
            </Button>
          </>
        )}
      </div>
    </>
  );
}

const DOT: Record<TestState, DotStatus> = { idle: "offline", testing: "pending", ok: "online", fail: "offline" };

interface AlmostDoneProps {
  state: FlowState;
  host: HostRecord;
  onBack: () => void;
  onChangeHost: () => void;
  onTest: () => void;
  /** Why the test failed, when the native side could tell. */
  failure: ConnectionReason | null;
  onHotkey: (keys: string[]) => void;
  hotkeyRefusal: HotkeyRefusal | null;
  onLaunch: (on: boolean) => void;
  onFinish: () => void;
}

function AlmostDone({
  state,
  host,
  onBack,
  onChangeHost,
  onTest,
  failure,
  onHotkey,
  hotkeyRefusal,
  onLaunch,
  onFinish,
}: AlmostDoneProps) {
  const t = window.t;
  const name = host.name || host.id;
  const folder = state.newRecord ? state.newRecord.folder : ConfigStore.folderFor(host.id);
  const test = state.test;
  return (
    <>
      <OnboardingHeader title={t("ob.almostDone")} onBack={onBack} step={2} />
      <div className="ob-body">
        <div className="ob-hostcard">
          <button
            type="button"
            className="ob-changehost"
            title={t("ob.changeHost")}
            aria-label={`${t("ob.changeHost")} (${name})`}
            onClick={onChangeHost}
          >
            <StatusDot status={DOT[test]} pulse />
            <span className="ob-changehost__text">
              <span className="ob-changehost__name">{name}</span>
              <span className="ob-changehost__folder tw-mono">{folder}</span>
            </span>
            <Badge tone="accent">{t("host.default")}</Badge>
            <Icon name="chevron-right" size={15} style={{ color: "var(--label-tertiary)" }} />
          </button>
          <div className={`ob-testrow ob-testrow--${test}`}>
            {test === "idle" && (
              <>
                <Icon name="zap" size={14} style={{ color: "var(--label-secondary)" }} />
                <span className="ob-testrow__text">{t("ob.testTheConnection")}</span>
                <Button variant="secondary" size="sm" data-autofocus="" onClick={onTest}>
                  {t("ob.test")}
                </Button>
              </>
            )}
            {test === "testing" && (
              <>
                <Spinner size={14} />
                <span className="ob-testrow__text">{t("ob.connectingTo", { host: name })}</span>
              </>
            )}
            {test === "ok" && (
              <>
                <Icon name="check" size={14} stroke={2.4} className="tw-fg-success" />
                <span className="ob-testrow__text">{t("ob.reachableWritable")}</span>
              </>
            )}
            {test === "fail" && (
              <>
                <Icon name="x" size={14} stroke={2.4} className="tw-fg-danger" />
                <span className="ob-testrow__text" data-reason={failure ?? undefined}>
                  {failure && failure !== "unknown" && failure !== "timeout"
                    ? reasonText(failure)
                    : t("ob.didntAnswer", { host: name })}
                </span>
                {failure === "newhost" && <TerminalButton target={targetOf(host)} />}
                <Button variant="secondary" size="sm" data-autofocus="" onClick={onTest}>
                  {t("ob.retry")}
                </Button>
              </>
            )}
          </div>
        </div>
        <div className="ob-options">
          <div className="ob-options__row">
            <Icon name="keyboard" size={15} style={{ color: "var(--label-secondary)" }} />
            <span className="ob-options__label">{t("ob.globalHotkey")}</span>
            <span className="tw-push">
              <HotkeyRecorder value={state.hotkey} onChange={onHotkey} />
            </span>
          </div>
          {hotkeyRefusal && (
            <div className="ob-options__row tw-fg-danger" role="alert" data-refusal="" style={{ fontSize: 11, alignItems: "flex-start" }}>
              <Icon name="alert-triangle" size={14} />
              <span>
                {t("prefs.hotkeyRefused")} <Keycaps keys={hotkeyRefusal.keys} /> {hotkeyRefusal.error}
                <br />
                {t("prefs.hotkeyInForce")}{" "}
                {hotkeyRefusal.inForce ? <Keycaps keys={[...hotkeyRefusal.inForce]} accent /> : t("prefs.hotkeyNoneInForce")}
              </span>
            </div>
          )}
          <div className="ob-options__row">
            <Switch checked={state.launch} onChange={onLaunch} label={t("ob.launchAtLogin")} />
          </div>
        </div>
        <Button size="lg" block data-primary="" icon={<Icon name="check" size={15} stroke={2.4} />} onClick={onFinish}>
          {test === "fail" ? t("ob.startAnyway") : t("ob.startUsing")}
        </Button>
      </div>
    </>
  );
}
