import { useCallback, useEffect, useRef, useState } from "react";
import { ImagePreview } from "../kit";
import * as native from "../shared/commands";
import { targetOf } from "../shared/commands";
import { cleanDocument, type ConfigDocument, type HostRecord, type Settings } from "../shared/config";
import type { ConnectionReason } from "../shared/connection";
import { DemoBackend } from "../shared/demo";
import { takeFolderRequest } from "../shared/folders";
import { useConfig } from "../shared/useConfig";
import { AboutTab } from "./AboutTab";
import { AddHostSheet } from "./AddHostSheet";
import { DiagnosticsSheet } from "./DiagnosticsSheet";
import { GeneralTab, type SetSetting } from "./GeneralTab";
import { sameKeys, sendHotkey } from "./hotkey";
import { HotkeyTab, type HotkeyRefusal } from "./HotkeyTab";
import {
  addedHosts,
  CHECK_LIMIT,
  runLimited,
  withFolder,
  withHostAdded,
  withHostMoved,
  withHostRemoved,
  withHostRenamed,
  withManualHost,
  withoutFolder,
  withReach,
  type ManualHostValues,
  type TestState,
} from "./hosts";
import { HostsTab } from "./HostsTab";
import { PairSheet } from "./PairSheet";
import { RecentTab } from "./RecentTab";
import { PreferencesSidebar } from "./Sidebar";
import { initialTab, NAV_ITEMS, tabFromHash, type TabId } from "./tabs";

type OpenSheet = null | { kind: "add" } | { kind: "diagnostics"; id: string } | { kind: "pairing"; id: string };

/** The hosts the page knows: those of the SSH configuration, then the ones added by hand. */
function poolOf(doc: ConfigDocument): HostRecord[] {
  return [...DemoBackend.sshConfig, ...(Array.isArray(doc.manualHosts) ? doc.manualHosts : [])];
}

/** The shell's fragment follows the selected tab, so asking for the tab already shown still switches to it. */
function showInAddress(tab: TabId): void {
  try {
    if (window.location.hash !== `#${tab}`) window.history.replaceState(null, "", `#${tab}`);
  } catch {
    // The address is a convenience; the tab is already selected.
  }
}

/** The Preferences window: the sidebar, the selected tab, and the sheets over them. */
export function PreferencesApp() {
  const [doc, update] = useConfig();
  const [tab, setTabState] = useState<TabId>(() => initialTab(window.location.hash));
  const [updateDot, setUpdateDot] = useState(false);
  const [preview, setPreview] = useState<{ src: string; caption: string } | null>(null);
  const [sheet, setSheet] = useState<OpenSheet>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [tests, setTests] = useState<Record<string, TestState>>({});
  const [testedAt, setTestedAt] = useState<Record<string, number>>({});
  const [reasons, setReasons] = useState<Record<string, ConnectionReason | null>>({});
  // The folder field that "Change folder" in the popover asked for, focused once its tab shows it.
  const [folderFocus, setFolderFocus] = useState<{ id: string | null; round: number } | null>(null);
  const [refusal, setRefusal] = useState<HotkeyRefusal | null>(null);

  const testsNow = useRef(tests);
  const docNow = useRef(doc);
  docNow.current = doc;
  const hotkeySeq = useRef(0);

  const setTab = useCallback((next: TabId) => {
    setTabState(next);
    showInAddress(next);
  }, []);

  // "Change folder" leaves a request before the shell opens or switches this window: open the folder field
  // that the failed beam used, General's default or the host's own (its drawer opened).
  const takeRequest = useCallback(() => {
    const request = takeFolderRequest();
    if (!request) return;
    setTabState(request.tab);
    showInAddress(request.tab);
    if (request.tab === "hosts") setSelectedId(request.id);
    setFolderFocus((before) => ({ id: request.tab === "hosts" ? request.id : null, round: (before?.round ?? 0) + 1 }));
  }, []);

  useEffect(() => {
    takeRequest();
    const onHash = () => {
      const next = tabFromHash(window.location.hash);
      if (next) setTabState(next);
      takeRequest();
    };
    window.addEventListener("hashchange", onHash);
    window.addEventListener("focus", takeRequest);
    return () => {
      window.removeEventListener("hashchange", onHash);
      window.removeEventListener("focus", takeRequest);
    };
  }, [takeRequest]);

  useEffect(() => {
    const ask = () =>
      native.updateAvailable().then(
        ({ available }) => setUpdateDot(available),
        () => {},
      );
    void ask();
    window.addEventListener("focus", ask);
    return () => window.removeEventListener("focus", ask);
  }, []);

  // The drawer of a host that is no longer added closes.
  useEffect(() => {
    if (selectedId !== null && !doc.addedIds.includes(selectedId)) setSelectedId(null);
  }, [doc.addedIds, selectedId]);

  const setTest = (id: string, state: TestState) => {
    testsNow.current = { ...testsNow.current, [id]: state };
    setTests(testsNow.current);
  };

  const runTest = useCallback(
    async (id: string) => {
      setTest(id, "testing");
      const host = poolOf(docNow.current).find((h) => h.id === id);
      let outcome: { ok: boolean; reason: ConnectionReason | null };
      try {
        outcome = await native.testHost(host ? targetOf(host) : id);
      } catch {
        outcome = { ok: false, reason: "local" };
      }
      const { ok, reason } = outcome;
      const now = Date.now();
      setReasons((before) => ({ ...before, [id]: reason }));
      setTest(id, ok ? "ok" : "fail");
      setTestedAt((at) => ({ ...at, [id]: now }));
      update((current) => withReach(current, id, { ok, at: now }));
    },
    [update],
  );

  const checkAll = useCallback(() => {
    // Only ids with a host: an id whose host is gone has nothing to test, and a stored list may hold thousands.
    const ids = addedHosts(docNow.current.addedIds, poolOf(docNow.current))
      .map((h) => h.id)
      .filter((id) => testsNow.current[id] !== "testing");
    void runLimited(ids, CHECK_LIMIT, async (id) => {
      // Its own Test button may have started it while it waited for its turn.
      if (testsNow.current[id] !== "testing") await runTest(id);
    });
  }, [runTest]);

  // Every added host is checked when the page opens.
  useEffect(() => {
    checkAll();
  }, [checkAll]);

  const set: SetSetting = useCallback(
    <K extends keyof Settings>(key: K, value: Settings[K]) =>
      update((current) => ({ ...current, settings: { ...current.settings, [key]: value } })),
    [update],
  );

  const setHotkey = useCallback(
    async (keys: string[]) => {
      const mine = (hotkeySeq.current += 1);
      update((current) => ({ ...current, hotkey: keys }));
      const reply = await sendHotkey(keys);
      if (mine !== hotkeySeq.current || reply === null) return;
      if (reply.ok) {
        setRefusal(null);
        return;
      }
      // The native side kept (or went back to) its default; the document says so too, so no page shows a
      // shortcut that does nothing.
      const { inForce } = reply;
      setRefusal({ keys, error: reply.error, inForce });
      // With nothing in force the user's choice stays shown, beside the refusal.
      if (inForce) update((current) => (sameKeys(current.hotkey ?? [], keys) ? { ...current, hotkey: [...inForce] } : current));
    },
    [update],
  );

  const onReset = useCallback(() => {
    const clean = cleanDocument();
    update(() => clean);
    setSelectedId(clean.addedIds[0] ?? null);
    setSheet(null);
    // The shortcut goes back to the default as well, not only its stored copy.
    hotkeySeq.current += 1;
    setRefusal(null);
    void sendHotkey(clean.hotkey);
  }, [update]);

  const pool = poolOf(doc);
  const host = (id: string) => pool.find((h) => h.id === id);

  const addManual = (values: ManualHostValues) => {
    let newId = "";
    update((current) => {
      const next = withManualHost(current, values, poolOf(current));
      newId = next.id;
      return next.doc;
    });
    setSelectedId(newId);
    setSheet(null);
  };

  const label = NAV_ITEMS.find((item) => item.id === tab)?.label ?? "nav.general";
  const t = window.t;

  let pane;
  switch (tab) {
    case "general":
      pane = (
        <GeneralTab
          s={doc.settings}
          set={set}
          recent={doc.recent ?? []}
          focusFolder={folderFocus && folderFocus.id === null ? folderFocus.round : 0}
        />
      );
      break;
    case "hosts":
      pane = (
        <HostsTab
          pool={pool}
          configCount={DemoBackend.sshConfig.length}
          addedIds={doc.addedIds}
          addHost={(id, folder) => update((current) => withHostAdded(current, id, folder))}
          removeHost={(id) => update((current) => withHostRemoved(current, id))}
          addManual={() => setSheet({ kind: "add" })}
          onDiagnose={(id) => setSheet({ kind: "diagnostics", id })}
          onPair={(id) => {
            if (host(id)) setSheet({ kind: "pairing", id });
          }}
          selectedId={selectedId}
          setSelected={setSelectedId}
          defaultId={doc.defaultId}
          setDefault={(id) => update((current) => ({ ...current, defaultId: id }))}
          tests={tests}
          reasons={reasons}
          testedAt={testedAt}
          focusFolder={folderFocus && folderFocus.id !== null ? folderFocus : null}
          reach={doc.reach ?? {}}
          runTest={runTest}
          onCheckAll={checkAll}
          folders={doc.folders ?? {}}
          defaultFolder={doc.settings.folder}
          setFolder={(id, folder) => update((current) => withFolder(current, id, folder))}
          clearFolder={(id) => update((current) => withoutFolder(current, id))}
          moveHost={(id, by) => update((current) => withHostMoved(current, id, by))}
          renameHost={(id, name) => update((current) => withHostRenamed(current, id, name))}
          recent={doc.recent ?? []}
        />
      );
      break;
    case "hotkey":
      pane = (
        <HotkeyTab
          hotkey={doc.hotkey ?? []}
          setHotkey={(keys) => void setHotkey(keys)}
          refusal={refusal}
          s={doc.settings}
          set={set}
        />
      );
      break;
    case "recent":
      pane = (
        <RecentTab
          recent={doc.recent ?? []}
          sentence={doc.settings.sentence}
          onRemove={(id) => update((current) => ({ ...current, recent: current.recent.filter((r) => r.id !== id) }))}
          onClear={() => update((current) => ({ ...current, recent: [] }))}
          onEnlarge={setPreview}
        />
      );
      break;
    case "about":
      pane = <AboutTab onReset={onReset} />;
      break;
  }

  const pairHost = sheet?.kind === "pairing" ? host(sheet.id) : undefined;

  return (
    <div className="pf-app">
      <PreferencesSidebar tab={tab} setTab={setTab} updateDot={updateDot} />
      <main className="pf-main">
        <div className="pf-drag" data-tarnwick-drag="" />
        {/* Keyed by the tab: a tab's own state starts afresh each time it is shown. */}
        <div className="pf-pane" key={tab} data-tab={tab}>
          {tab !== "about" && <h1 className="pf-heading">{t(label)}</h1>}
          {pane}
        </div>
      </main>
      {sheet?.kind === "add" && (
        <AddHostSheet existing={pool} defaultFolder={doc.settings.folder} onClose={() => setSheet(null)} onSave={addManual} />
      )}
      {sheet?.kind === "diagnostics" && (
        <DiagnosticsSheet host={host(sheet.id)} id={sheet.id} onClose={() => setSheet(null)} />
      )}
      {pairHost && <PairSheet host={pairHost} doc={doc} onClose={() => setSheet(null)} />}
      {preview && (
        <div className="pf-preview-layer">
          <ImagePreview src={preview.src} caption={preview.caption} onClose={() => setPreview(null)} />
        </div>
      )}
    </div>
  );
}
