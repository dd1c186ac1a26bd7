// The first-run flow's rules: its steps as a state machine, the record and id of a host entered by hand, what
// the form refuses, and the document the finished set-up stores.

import type { ConfigDocument, HostRecord } from "../shared/config";
import { DEFAULT_FOLDER } from "../shared/folders";
import { hostIdFor } from "../shared/hostId";

export type Step = 0 | 1 | 2;
export type TestState = "idle" | "testing" | "ok" | "fail";

export const DEFAULT_HOTKEY = ["cmd", "shift", "7"];

export interface FlowState {
  step: Step;
  chosenId: string | null;
  /** The host made from the add form; it wins over the pool host of `chosenId`. */
  newRecord: HostRecord | null;
  addFormShown: boolean;
  launch: boolean;
  hotkey: string[];
  test: TestState;
}

export type FlowAction =
  | { type: "start" }
  /** `poolEmpty`: the form is then the only thing step 1 can show, so back leaves the step. */
  | { type: "back"; poolEmpty: boolean }
  | { type: "showForm" }
  | { type: "pick"; id: string }
  | { type: "add"; record: HostRecord }
  | { type: "changeHost" }
  | { type: "testStart" }
  | { type: "tested"; ok: boolean }
  | { type: "launch"; on: boolean }
  | { type: "hotkey"; keys: string[] };

export function initialFlow(storedHotkey: unknown): FlowState {
  const hotkey =
    Array.isArray(storedHotkey) && storedHotkey.length > 0 && storedHotkey.every((k) => typeof k === "string")
      ? (storedHotkey as string[])
      : DEFAULT_HOTKEY.slice();
  return { step: 0, chosenId: null, newRecord: null, addFormShown: false, launch: true, hotkey, test: "idle" };
}

export function flowReducer(state: FlowState, action: FlowAction): FlowState {
  switch (action.type) {
    case "start":
      return { ...state, step: 1 };
    case "back":
      if (state.step === 2) return { ...state, step: 1 };
      if (state.step === 1 && state.addFormShown && !action.poolEmpty) return { ...state, addFormShown: false };
      return { ...state, step: 0 };
    case "showForm":
      return { ...state, addFormShown: true };
    case "pick":
      return { ...state, newRecord: null, chosenId: action.id, test: "idle", step: 2 };
    case "add":
      return { ...state, newRecord: action.record, chosenId: action.record.id, test: "idle", step: 2 };
    case "changeHost":
      return { ...state, step: 1 };
    case "testStart":
      return { ...state, test: "testing" };
    case "tested":
      // A reply that arrives after the user left the test behind (another host, another step) is stale.
      return state.test === "testing" ? { ...state, test: action.ok ? "ok" : "fail" } : state;
    case "launch":
      return { ...state, launch: action.on };
    case "hotkey":
      return { ...state, hotkey: action.keys };
  }
}

/** The host the flow will set up: the hand-added one, else the pool host picked. */
export function chosenHost(state: FlowState, pool: readonly HostRecord[]): HostRecord | null {
  if (state.newRecord) return state.newRecord;
  return pool.find((h) => h.id === state.chosenId) ?? null;
}

export { hostIdFor };

export interface AddedValues {
  name: string;
  user: string;
  address: string;
  folder: string;
  online: boolean;
}

export function manualRecord(values: AddedValues, taken: readonly Pick<HostRecord, "id">[]): HostRecord {
  return {
    id: hostIdFor(values.name, taken),
    name: values.name,
    user: values.user,
    address: values.address,
    folder: values.folder || DEFAULT_FOLDER,
    online: values.online,
    manual: true,
  };
}

// What the native guards refuse lives with the other host rules, shared with the Preferences add-host sheet.
export { folderProblem, problemKey, targetPartProblem, type FieldProblem } from "../shared/hostFields";

// ---- the finished set-up ----

/**
 * The document the finished flow stores, in one write: the hand-added host (once), its own folder when it
 * differs from the default folder, the chosen host added once and made the default, and the launch switch.
 */
export function finishedDocument(doc: ConfigDocument, state: FlowState): ConfigDocument {
  const chosen = state.chosenId;
  const record = state.newRecord;
  const stored = Array.isArray(doc.manualHosts) ? doc.manualHosts : [];
  const manualHosts = record && !stored.some((h) => h?.id === record.id) ? [...stored, record] : stored;
  const folders = { ...(doc.folders && typeof doc.folders === "object" ? doc.folders : {}) };
  if (record && record.folder && record.folder !== doc.settings.folder) folders[record.id] = record.folder;
  const addedIds = Array.isArray(doc.addedIds) ? doc.addedIds.slice() : [];
  if (chosen !== null && !addedIds.includes(chosen)) addedIds.push(chosen);
  return {
    ...doc,
    manualHosts,
    folders,
    addedIds,
    defaultId: chosen,
    settings: { ...doc.settings, launch: state.launch },
  };
}
