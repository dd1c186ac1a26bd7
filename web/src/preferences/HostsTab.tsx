import { useEffect, useRef, useState } from "react";
import { Badge, Button, Field, HostList, relativeTime, Spinner, StatusDot } from "../kit";
import { mode, targetOf } from "../shared/commands";
import type { ConfigDocument, HistoryEntry, HostRecord, ReachEntry } from "../shared/config";
import { reasonText, type ConnectionReason } from "../shared/connection";
import { folderProblem, problemKey } from "../shared/hostFields";
import { Icon } from "../shared/icons";
import {
  addedHosts,
  checkStorage,
  cleanUp,
  hostStatus,
  hostsToAdd,
  sizeText,
  storageArgs,
  type StorageState,
  type TestState,
} from "./hosts";
import { FolderField } from "./FolderField";
import { RowTitle, SettingsSection } from "./layout";
import { TerminalButton } from "./TerminalButton";

export interface HostsTabProps {
  pool: readonly HostRecord[];
  configCount: number;
  addedIds: readonly string[];
  addHost: (id: string, folder?: string) => void;
  removeHost: (id: string) => void;
  addManual: () => void;
  onDiagnose: (id: string) => void;
  onPair: (id: string) => void;
  selectedId: string | null;
  setSelected: (id: string | null) => void;
  defaultId: string | null;
  setDefault: (id: string) => void;
  tests: Readonly<Record<string, TestState>>;
  /** Why each failed test failed. */
  reasons?: Readonly<Record<string, ConnectionReason | null>>;
  /** The host whose folder field "Change folder" asked for; a new round focuses it again. */
  focusFolder?: { id: string | null; round: number } | null;
  testedAt: Readonly<Record<string, number>>;
  reach: Readonly<Record<string, ReachEntry>>;
  runTest: (id: string) => Promise<void>;
  onCheckAll: () => void;
  folders: Readonly<Record<string, string>>;
  defaultFolder: string;
  setFolder: (id: string, folder: string) => void;
  clearFolder: (id: string) => void;
  moveHost: (id: string, by: -1 | 1) => void;
  renameHost: (id: string, name: string) => void;
  recent: readonly HistoryEntry[];
}

// React 18 does not know the attribute yet; as a string it goes to the element as it is.
const INERT = { inert: "" } as Record<string, string>;

const hasOwn = (folders: Readonly<Record<string, string>>, id: string) =>
  Object.prototype.hasOwnProperty.call(folders, id);

function TestOutcome({ state, reason = null }: { state: TestState | undefined; reason?: ConnectionReason | null }) {
  const t = window.t;
  if (state === "testing") {
    return (
      <span className="pf-inline tw-fg-secondary">
        <Spinner size={12} /> {t("ob.testing")}
      </span>
    );
  }
  if (state === "ok") {
    return (
      <span className="pf-inline tw-fg-success">
        <Icon name="check" size={13} stroke={2.4} /> {t("ob.reachable")}
      </span>
    );
  }
  if (state === "fail") {
    return (
      <span className="pf-inline tw-fg-danger">
        <Icon name="x" size={13} stroke={2.4} /> {reason ? reasonText(reason) : t("prefs.unreachable")}
      </span>
    );
  }
  return null;
}

function TestButton({ state, onTest }: { state: TestState | undefined; onTest: () => void }) {
  const t = window.t;
  return (
    <Button variant="secondary" size="sm" disabled={state === "testing"} onClick={onTest}>
      {state === "testing" ? (
        <>
          <Spinner size={11} /> {t("ob.testing")}
        </>
      ) : state === undefined ? (
        t("ob.test")
      ) : (
        t("prefs.retest")
      )}
    </Button>
  );
}

function StorageLine({
  state,
  onCheck,
  onClean,
}: {
  state: StorageState;
  onCheck: () => void;
  onClean: () => void;
}) {
  const t = window.t;
  switch (state.kind) {
    case "idle":
    case "error":
      return (
        <>
          <Button variant="ghost" size="sm" onClick={onCheck}>
            {t("prefs.storage")}
          </Button>
          {state.kind === "error" && <span className="tw-fg-tertiary">{t("prefs.storageFailed")}</span>}
        </>
      );
    case "loading":
    case "cleaning":
      return <span className="tw-fg-secondary">…</span>;
    case "done":
      return <span className="tw-fg-success">{t("prefs.cleanupDone", { n: state.deleted })}</span>;
    case "ready":
      if (state.count === 0) return <span className="tw-fg-secondary">{t("prefs.storageEmpty")}</span>;
      return (
        <>
          <span>{t("prefs.storageLine", { n: state.count, size: sizeText(state.kb) })}</span>
          <button type="button" className="pf-textbtn tw-fg-danger" onClick={onClean}>
            {state.armed ? t("prefs.cleanupConfirm", { n: state.count }) : t("prefs.cleanup")}
          </button>
        </>
      );
  }
}

function ConfigHostAddForm({
  host,
  defaultFolder,
  test,
  reason,
  onTest,
  onAdd,
}: {
  host: HostRecord;
  defaultFolder: string;
  test: TestState | undefined;
  reason: ConnectionReason | null;
  onTest: () => void;
  onAdd: (folder: string) => void;
}) {
  const t = window.t;
  const [folder, setFolder] = useState(defaultFolder || "/tmp/tarnwick");
  const problem = folderProblem(folder);
  return (
    <div className="pf-addform" data-add-form={host.id}>
      <Field
        mono
        label={t("field.remoteFolder")}
        value={folder}
        placeholder={defaultFolder}
        invalid={problem !== null}
        help={problem ? t(problemKey(problem)) : undefined}
        onChange={(event) => setFolder(event.target.value)}
        inputProps={{ spellCheck: false }}
      />
      <div className="pf-addform__row">
        <TestButton state={test} onTest={onTest} />
        {test !== "testing" && <TestOutcome state={test} reason={reason} />}
        <Button
          size="sm"
          className="tw-push"
          icon={<Icon name="plus" size={12} stroke={2.4} />}
          disabled={problem !== null}
          onClick={() => onAdd(folder.trim())}
        >
          {t("prefs.addToTarnwick")}
        </Button>
      </div>
    </div>
  );
}

/** The added hosts with a drawer of details and actions each, and the hosts that can still be added. */
export function HostsTab(props: HostsTabProps) {
  const t = window.t;
  const {
    pool, configCount, addedIds, selectedId, setSelected, defaultId, tests, testedAt, reach, folders, defaultFolder,
  } = props;
  const reasons = props.reasons ?? {};
  const added = addedHosts(addedIds, pool);
  const toAdd = hostsToAdd(addedIds, pool);
  const anyTesting = added.some((h) => tests[h.id] === "testing");
  const manualCount = added.filter((h) => h.manual === true).length;

  // Relative times ("Checked 2m ago") move on while the tab stays open.
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(() => setTick((n) => n + 1), 30_000);
    return () => window.clearInterval(timer);
  }, []);

  // One storage state for the tab, meant for the host whose drawer is open. Opening another drawer (or closing
  // them all) starts a new round; a reply from an earlier round is dropped.
  const [storageState, setStorageState] = useState<StorageState>({ kind: "idle" });
  const round = useRef(0);
  const disarm = useRef<number | undefined>(undefined);
  useEffect(() => {
    round.current += 1;
    window.clearTimeout(disarm.current);
    setStorageState({ kind: "idle" });
  }, [selectedId]);
  useEffect(() => () => window.clearTimeout(disarm.current), []);
  const inRound = (mine: number) => (state: StorageState) => {
    if (round.current === mine) setStorageState(state);
  };

  const folderDoc = { folders, settings: { folder: defaultFolder } } as Pick<ConfigDocument, "folders" | "settings">;

  const checkStorageOf = async (host: HostRecord) => {
    const set = inRound(round.current);
    set({ kind: "loading" });
    if (mode() === "demo") return; // nothing to ask without the native side: the line stays at "…"
    set(await checkStorage(storageArgs(host, folderDoc)));
  };

  const cleanUpOf = async (host: HostRecord) => {
    if (storageState.kind !== "ready" || storageState.count <= 0) return;
    window.clearTimeout(disarm.current);
    if (!storageState.armed) {
      const armedState = { ...storageState, armed: true };
      setStorageState(armedState);
      // Disarmed again unless the second click came in time and nothing else happened meanwhile.
      disarm.current = window.setTimeout(() => {
        setStorageState((s) => (s === armedState ? { ...armedState, armed: false } : s));
      }, 4000);
      return;
    }
    const set = inRound(round.current);
    set({ kind: "cleaning" });
    if (mode() === "demo") return;
    set(await cleanUp(storageArgs(host, folderDoc)));
  };

  const lastBeam = (id: string) => props.recent.find((entry) => entry.hostId === id);

  return (
    <>
      <SettingsSection
        title={t("prefs.inTarnwick")}
        footnote={t("prefs.inTarnwickFoot")}
        action={
          added.length > 0 && (
            <button
              type="button"
              className="pf-textbtn pf-textbtn--accent"
              aria-label={t("prefs.checkAllAria")}
              disabled={anyTesting}
              onClick={props.onCheckAll}
            >
              {anyTesting ? (
                <>
                  <Spinner size={11} /> {t("prefs.checking")}
                </>
              ) : (
                <>
                  <Icon name="rotate-cw" size={12} /> {t("prefs.checkAll")}
                </>
              )}
            </button>
          )
        }
      >
        {added.length === 0 && (
          <div className="pf-nohost">
            <div className="pf-nohost__title">{t("prefs.noHostYet")}</div>
            <div className="pf-nohost__sub">{t("prefs.searchOrManual")}</div>
          </div>
        )}
        {added.map((host, i) => {
          const open = host.id === selectedId;
          const name = host.name || host.id;
          const test = tests[host.id];
          const at = testedAt[host.id];
          const own = hasOwn(folders, host.id);
          const last = lastBeam(host.id);
          const isDefault = host.id === defaultId;
          return (
            <div key={host.id} className={open ? "pf-hostrow is-open" : "pf-hostrow"} data-host={host.id}>
              <div className={i === 0 ? "pf-row" : "pf-row pf-srow--sep"}>
                <button
                  type="button"
                  className="pf-row__main"
                  aria-expanded={open}
                  aria-label={`${open ? t("prefs.collapse") : t("prefs.expand")} ${name}`}
                  onClick={() => setSelected(open ? null : host.id)}
                >
                  <Icon name="chevron-right" size={13} stroke={2.3} className="pf-chevron" />
                  <StatusDot status={hostStatus(test, reach[host.id], host, reasons[host.id] ?? null)} pulse />
                  <RowTitle title={name} sub={`${host.user}@${host.address}`} />
                  <span className="pf-row__tags tw-push">
                    {at !== undefined && (
                      <span className="pf-row__checked">{t("prefs.checked", { time: relativeTime(at) })}</span>
                    )}
                    {host.manual === true && <span className="pf-tag">{t("prefs.manual")}</span>}
                    {isDefault && <Badge tone="accent">{t("host.default")}</Badge>}
                  </span>
                </button>
                {added.length > 1 && (
                  <span className="pf-move">
                    <button
                      type="button"
                      className="pf-movebtn"
                      title={t("prefs.moveUp")}
                      aria-label={t("prefs.moveUpAria", { host: name })}
                      disabled={i === 0}
                      onClick={() => props.moveHost(host.id, -1)}
                    >
                      <Icon name="chevron-up" size={11} stroke={2.4} />
                    </button>
                    <button
                      type="button"
                      className="pf-movebtn"
                      title={t("prefs.moveDown")}
                      aria-label={t("prefs.moveDownAria", { host: name })}
                      disabled={i === added.length - 1}
                      onClick={() => props.moveHost(host.id, 1)}
                    >
                      <Icon name="chevron-down" size={11} stroke={2.4} />
                    </button>
                  </span>
                )}
                <button
                  type="button"
                  className="tw-iconbtn pf-iconbtn pf-iconbtn--remove pf-remove"
                  title={t("prefs.removeAria", { host: name })}
                  aria-label={t("prefs.removeAria", { host: name })}
                  onClick={() => props.removeHost(host.id)}
                >
                  <Icon name="minus" size={14} stroke={2.4} />
                </button>
              </div>
              <div className="pf-drawer" data-drawer={open ? "open" : "closed"} {...(open ? {} : INERT)}>
                <div className="pf-drawer__clip">
                  <div className="pf-drawer__body">
                    <div className="pf-dline">
                      <RowTitle
                        title={t("field.name")}
                        sub={host.manual === true ? t("prefs.editableManual") : t("prefs.fromConfig")}
                      />
                      {host.manual === true ? (
                        <Field
                          className="pf-namefield tw-push"
                          value={host.name}
                          onChange={(event) => props.renameHost(host.id, event.target.value)}
                          inputProps={{ "aria-label": t("field.name"), spellCheck: false }}
                        />
                      ) : (
                        <span className="pf-dvalue tw-push">{host.name}</span>
                      )}
                    </div>
                    <div className="pf-dline">
                      <RowTitle title={t("field.address")} />
                      <span className="tw-mono pf-dmono tw-push">
                        {host.user}@{host.address}
                      </span>
                    </div>
                    <div className="pf-dline">
                      <RowTitle title={t("prefs.lastBeamed")} />
                      <span className={last ? "tw-push" : "tw-push tw-fg-tertiary"}>
                        {last ? relativeTime(last.at) : t("prefs.never")}
                      </span>
                    </div>
                    <div className="pf-dblock">
                      <div className="pf-dline pf-dline--flat">
                        <RowTitle title={t("field.remoteFolder")} sub={own ? t("prefs.setForHost") : t("prefs.usingDefault")} />
                        {own && (
                          <Button variant="ghost" size="sm" className="tw-push" onClick={() => props.clearFolder(host.id)}>
                            {t("prefs.useDefault")}
                          </Button>
                        )}
                      </div>
                      <FolderField
                        value={own ? folders[host.id] : defaultFolder}
                        placeholder={defaultFolder}
                        ariaLabel={t("field.remoteFolder")}
                        focusRound={props.focusFolder?.id === host.id ? props.focusFolder.round : 0}
                        onCommit={(folder) => props.setFolder(host.id, folder)}
                        onRestore={(folder) =>
                          folder !== defaultFolder ? props.setFolder(host.id, folder) : props.clearFolder(host.id)
                        }
                      />
                    </div>
                    <div className="pf-dline">
                      <RowTitle
                        title={t("prefs.connection")}
                        sub={at !== undefined ? t("prefs.checked", { time: relativeTime(at) }) : undefined}
                      />
                      <span className="pf-inline tw-push">
                        <TestOutcome state={test} reason={reasons[host.id] ?? null} />
                        <Button
                          variant="secondary"
                          size="sm"
                          disabled={test === "testing"}
                          onClick={() => void props.runTest(host.id)}
                        >
                          {test === undefined ? t("ob.test") : t("prefs.retest")}
                        </Button>
                      </span>
                    </div>
                    <div className="pf-actions">
                      <Button size="sm" disabled={isDefault} onClick={() => props.setDefault(host.id)}>
                        {isDefault ? t("prefs.defaultHost") : t("prefs.setAsDefault")}
                      </Button>
                      <Button
                        variant="secondary"
                        size="sm"
                        icon={<Icon name="activity" size={12} />}
                        onClick={() => props.onDiagnose(host.id)}
                      >
                        {t("prefs.diagnostics")}
                      </Button>
                      <TerminalButton target={targetOf(host)} />
                      <Button
                        variant="ghost"
                        size="sm"
                        icon={<Icon name="smartphone" size={12} />}
                        onClick={() => props.onPair(host.id)}
                      >
                        {t("prefs.pairAction")}
                      </Button>
                    </div>
                    <div className="pf-storage" data-storage={open ? storageState.kind : "idle"}>
                      <StorageLine
                        state={open ? storageState : { kind: "idle" }}
                        onCheck={() => void checkStorageOf(host)}
                        onClean={() => void cleanUpOf(host)}
                      />
                    </div>
                  </div>
                </div>
              </div>
            </div>
          );
        })}
      </SettingsSection>

      <div className="pf-section__head">
        <span className="pf-section__title">{t("prefs.addAHost")}</span>
        <button type="button" className="pf-textbtn pf-textbtn--accent tw-push" onClick={props.addManual}>
          <Icon name="plus" size={12} stroke={2.4} /> {t("prefs.addManually")}
        </button>
      </div>
      <HostList
        hosts={toAdd}
        emptyText={toAdd.length === 0 ? t("prefs.everyHostAdded") : t("prefs.noMatchingConfig")}
        renderExpanded={(host) => (
          <ConfigHostAddForm
            host={host}
            defaultFolder={defaultFolder}
            test={tests[host.id]}
            reason={reasons[host.id] ?? null}
            onTest={() => void props.runTest(host.id)}
            onAdd={(folder) => props.addHost(host.id, folder)}
          />
        )}
      />
      <div className="pf-poolfoot">
        {t("prefs.hostsInPre", { count: configCount })} <span className="tw-mono">~/.ssh/config</span> ·{" "}
        {t("prefs.hostsAdded", { added: added.length })}
        {manualCount > 0 && ` · ${t("prefs.hostsManual", { manual: manualCount })}`}
        {toAdd.length === 0 && ` · ${t("prefs.hostsAllAdded")}`}.
      </div>
    </>
  );
}
