import { describe, expect, it } from "vitest";
import { targetOf } from "../../src/shared/commands";
import {
  chosenHost,
  finishedDocument,
  flowReducer,
  folderProblem,
  hostIdFor,
  initialFlow,
  manualRecord,
  targetPartProblem,
  type FlowAction,
  type FlowState,
} from "../../src/onboarding/flow";
import { ConfigStore, type ConfigDocument, type HostRecord } from "../../src/shared/config";

const pool: HostRecord[] = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
];
const handMade: HostRecord = {
  id: "lab",
  name: "Lab",
  user: "me",
  address: "lab.lan",
  folder: "/srv/shots",
  online: true,
  manual: true,
};

const run = (actions: FlowAction[], from: FlowState = initialFlow(undefined)) => actions.reduce(flowReducer, from);

describe("the flow's steps", () => {
  it("starts at the welcome with the launch switch on, no host and the stored shortcut", () => {
    expect(initialFlow(["cmd", "opt", "k"])).toEqual({
      step: 0,
      chosenId: null,
      newRecord: null,
      addFormShown: false,
      launch: true,
      hotkey: ["cmd", "opt", "k"],
      test: "idle",
    });
  });

  it.each([[undefined], [null], [[]], ["cmd shift 7"], [[1, 2]]])("falls back to the default shortcut for %j", (stored) => {
    expect(initialFlow(stored).hotkey).toEqual(["cmd", "shift", "7"]);
  });

  it("goes welcome → list → form → list → welcome with back, the form closing before the step is left", () => {
    const list = run([{ type: "start" }]);
    expect(list.step).toBe(1);
    const form = flowReducer(list, { type: "showForm" });
    expect(form).toMatchObject({ step: 1, addFormShown: true });
    const backToList = flowReducer(form, { type: "back", poolEmpty: false });
    expect(backToList).toMatchObject({ step: 1, addFormShown: false });
    expect(flowReducer(backToList, { type: "back", poolEmpty: false }).step).toBe(0);
  });

  it("with an empty pool the form is all step 1 has, so back returns to the welcome", () => {
    const state = run([{ type: "start" }, { type: "showForm" }, { type: "back", poolEmpty: true }]);
    expect(state.step).toBe(0);
  });

  it("picking a pool host drops a hand-made one and any earlier test", () => {
    const added = run([{ type: "start" }, { type: "add", record: handMade }, { type: "testStart" }, { type: "tested", ok: false }]);
    expect(added).toMatchObject({ step: 2, chosenId: "lab", test: "fail" });
    expect(chosenHost(added, pool)).toBe(handMade);
    const picked = run([{ type: "changeHost" }, { type: "pick", id: "stg" }], added);
    expect(picked).toMatchObject({ step: 2, chosenId: "stg", newRecord: null, test: "idle" });
    expect(chosenHost(picked, pool)).toBe(pool[1]);
  });

  it("runs a test idle → testing → ok or fail, and ignores a reply once the test was left behind", () => {
    const testing = run([{ type: "start" }, { type: "pick", id: "prod" }, { type: "testStart" }]);
    expect(testing.test).toBe("testing");
    expect(flowReducer(testing, { type: "tested", ok: true }).test).toBe("ok");
    expect(flowReducer(testing, { type: "tested", ok: false }).test).toBe("fail");
    const repicked = run([{ type: "back", poolEmpty: false }, { type: "pick", id: "stg" }, { type: "tested", ok: true }], testing);
    expect(repicked.test).toBe("idle");
  });
});

describe("a host entered by hand", () => {
  it.each([
    ["Prod Box #1", [], "prod-box-1"],
    ["  --Lab__Server--  ", [], "lab-server"],
    ["#!?", [], "host"],
    ["", [], "host"],
    ["#!?", [{ id: "host" }], "host-2"],
    ["Ünïcode", [], "n-code"],
    ["prod", [{ id: "prod" }, { id: "prod-2" }], "prod-3"],
  ])("%j among %j gets the id %s", (name, taken, id) => {
    expect(hostIdFor(name, taken)).toBe(id);
  });

  it("gets a suffix when its name equals an alias of the SSH configuration", () => {
    expect(manualRecord({ name: "staging", user: "u", address: "a", folder: "", online: true }, [...pool, { ...pool[1], id: "staging" }]))
      .toEqual({ id: "staging-2", name: "staging", user: "u", address: "a", folder: "/tmp/tarnwick", online: true, manual: true });
  });

  it("is reached as user@address, or by its address alone; a pool host by its alias", () => {
    expect(targetOf({ user: " me ", address: " lab.lan ", manual: true })).toBe("me@lab.lan");
    expect(targetOf({ user: "  ", address: "lab.lan", manual: true })).toBe("lab.lan");
    expect(targetOf(handMade)).toBe("me@lab.lan");
    expect(targetOf(pool[0])).toBe("prod");
  });
});

describe("what the add form refuses", () => {
  it.each([
    ["dev", null],
    ["  10.4.0.12  ", null],
    ["ünï-host.lan", null],
    ["host-1", null],
    ["host:2222", "noColon"],
    ["fe80::1", "noColon"],
    ["my host", "noSpaces"],
    ["a\tb", "noSpaces"],
    ["a\u00a0b", "noSpaces"],
    ["a\u2003b", "noSpaces"],
    ["-oProxyCommand=x", "noLeadingDash"],
    [" -x", "noLeadingDash"],
    ["a\0b", "badCharacter"],
  ])("user or address %j: %s", (value, problem) => {
    expect(targetPartProblem(value)).toBe(problem);
  });

  it.each([
    ["", null],
    ["/tmp/tarnwick", null],
    ["/srv/shots/", null],
    ["/", null],
    ["tmp/shots", "folderAbsolute"],
    ["~/shots", "folderAbsolute"],
    ["/tmp/it's", "noQuotes"],
    ['/tmp/"x"', "noQuotes"],
    ["/tmp/my shots", "noSpaces"],
    ["/tmp/a\u3000b", "noSpaces"],
    ["/tmp/\0", "badCharacter"],
  ])("folder %j: %s", (value, problem) => {
    expect(folderProblem(value)).toBe(problem);
  });
});

describe("the finished set-up", () => {
  const base = (): ConfigDocument => ({
    ...ConfigStore.load(),
    addedIds: [],
    defaultId: null,
    recent: [],
    manualHosts: [],
    folders: {},
  });
  const finished = (doc: ConfigDocument, state: Partial<FlowState>) =>
    finishedDocument(doc, { ...initialFlow(undefined), step: 2, ...state });

  it("adds a pool host once, makes it the default and keeps the launch switch", () => {
    const doc = finished({ ...base(), addedIds: ["stg", "prod"] }, { chosenId: "prod", launch: false });
    expect(doc).toMatchObject({ addedIds: ["stg", "prod"], defaultId: "prod", manualHosts: [], folders: {} });
    expect(doc.settings).toEqual({ ...base().settings, launch: false });
  });

  it("stores a hand-added host with its own folder only when it is not the default folder", () => {
    const own = finished(base(), { chosenId: "lab", newRecord: handMade });
    expect(own).toMatchObject({ addedIds: ["lab"], defaultId: "lab", manualHosts: [handMade], folders: { lab: "/srv/shots" } });
    const plain = { ...handMade, folder: "/tmp/tarnwick" };
    expect(finished(base(), { chosenId: "lab", newRecord: plain }).folders).toEqual({});
    // Against another default folder, /tmp/tarnwick is a folder of its own.
    const other = { ...base(), settings: { ...base().settings, folder: "/var/tmp" } };
    expect(finished(other, { chosenId: "lab", newRecord: plain }).folders).toEqual({ lab: "/tmp/tarnwick" });
  });

  it("does not store a record twice and keeps the other stored hosts, folders and settings", () => {
    const doc = { ...base(), manualHosts: [handMade], folders: { prod: "/x" }, addedIds: ["prod"] };
    const next = finished(doc, { chosenId: "lab", newRecord: handMade });
    expect(next.manualHosts).toEqual([handMade]);
    expect(next.folders).toEqual({ prod: "/x", lab: "/srv/shots" });
    expect(next.addedIds).toEqual(["prod", "lab"]);
    expect(doc.folders).toEqual({ prod: "/x" });
  });
});
