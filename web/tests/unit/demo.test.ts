import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DemoBackend } from "../../src/shared/demo";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function settle<T>(promise: Promise<T>, ms: number): Promise<T> {
  let done = false;
  void promise.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(ms - 1);
  expect(done).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  return promise;
}

describe("DemoBackend", () => {
  it("offers ten hosts, the first four to the first run", () => {
    expect(DemoBackend.sshConfig.map((h) => h.id)).toEqual([
      "prod", "stg", "dev", "edge", "gpu", "db", "bastion", "sandbox", "ci-runner", "old-vps",
    ]);
    expect(DemoBackend.detected.map((h) => h.id)).toEqual(["prod", "stg", "dev", "edge"]);
    expect(DemoBackend.sshConfig.filter((h) => !h.online).map((h) => h.id)).toEqual(["edge", "old-vps"]);
  });

  it.each([
    { address: "10.0.0.5", ok: true },
    { address: "  Build.Internal ", ok: true },
    { address: "", ok: false },
    { address: "   ", ok: false },
    { address: "my host", ok: false },
    { address: "Invalid.lan", ok: false },
    { address: "unknown-box", ok: false },
    { address: "nope", ok: false },
    { address: "timeout.lan", ok: false },
    { address: "192.0.2.10", ok: false },
    { address: "box.EXAMPLE", ok: false },
    { address: "box.example.com", ok: true },
  ])("testHost($address) answers ok: $ok after 1200 ms", async ({ address, ok }) => {
    const result = await settle(DemoBackend.testHost({ address }), 1200);
    expect(result).toEqual(
      ok
        ? { ok: true, detail: "ssh-agent · ed25519 · reachable", reason: null }
        : { ok: false, detail: "Operation timed out after 10s", reason: "timeout" },
    );
  });

  it.each([
    { id: "edge", ok: false },
    { id: "old-vps", ok: false },
    { id: "prod", ok: true },
    { id: "anything", ok: true },
  ])("testConnection($id) answers ok: $ok after 1300 ms", async ({ id, ok }) => {
    const result = await settle(DemoBackend.testConnection(id), 1300);
    expect(result.ok).toBe(ok);
  });

  it("diagnoses an offline host as unreachable with the rest skipped", async () => {
    const rows = await settle(DemoBackend.runDiagnostics("old-vps"), 1400);
    expect(rows.map((r) => [r.label, r.status, r.detail])).toEqual([
      ["SSH reachable", "fail", "Operation timed out after 10s"],
      ["Authentication", "skip", "Skipped"],
      ["Remote folder writable", "skip", "Skipped"],
      ["Round-trip latency", "skip", "Skipped"],
    ]);
  });

  it.each([
    { random: 0, latency: "28 ms", status: "ok" },
    { random: 0.6999, latency: "76 ms", status: "warn" },
    { random: 0.68, latency: "75 ms", status: "ok" },
    { random: 0.9999, latency: "97 ms", status: "warn" },
  ])("reports a latency of $latency as $status", async ({ random, latency, status }) => {
    vi.spyOn(Math, "random").mockReturnValue(random);
    const rows = await settle(DemoBackend.runDiagnostics("stg"), 1400);
    expect(rows[0]).toEqual({ label: "SSH reachable", status: "ok", detail: "deploy@10.0.2.14" });
    expect(rows[1]).toEqual({ label: "Authentication", status: "ok", detail: "ssh-agent · ed25519" });
    expect(rows[2]).toEqual({ label: "Remote folder writable", status: "ok", detail: "/tmp/tarnwick" });
    expect(rows[3]).toEqual({ label: "Round-trip latency", status, detail: latency });
  });

  it("says connected for a host it does not know", async () => {
    const rows = await settle(DemoBackend.runDiagnostics("nobody"), 1400);
    expect(rows[0].detail).toBe("connected");
  });

  it.each([
    // The recorder's lists name Ctrl "cmd" and Alt "opt"; order and case do not matter.
    { keys: ["cmd", "opt", "T"], name: "Open terminal" },
    { keys: ["T", "Ctrl", "Alt"], name: "Open terminal" },
    { keys: ["cmd", "opt", "Delete"], name: "Log out" },
    { keys: ["PrintScreen"], name: "Screenshot" },
    { keys: ["super", "l"], name: "Lock screen" },
    { keys: ["opt", "tab"], name: "Switch windows" },
    { keys: ["opt", "F4"], name: "Close window" },
    // macOS shortcuts mean nothing on these desktops.
    { keys: ["cmd", "shift", "3"], name: null },
    { keys: ["cmd", "space"], name: null },
    { keys: ["cmd", "shift", "7"], name: null },
    { keys: ["cmd"], name: null },
    { keys: [], name: null },
  ])("hotkeyConflict($keys) is $name", ({ keys, name }) => {
    expect(DemoBackend.hotkeyConflict(keys)).toBe(name);
  });
});
