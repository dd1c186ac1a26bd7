// The stand-in for the native side when a page runs in a plain browser, and the two host pools that app mode
// fills from `list_hosts`.

export interface HostRecord {
  id: string;
  name: string;
  user: string;
  address: string;
  online: boolean;
  manual?: boolean;
  folder?: string;
}

export interface DiagRow {
  label: string;
  status: "ok" | "warn" | "fail" | "skip";
  detail: string;
}

/** A connection test's answer, in the shape of the native `test_host` reply. */
export type ProbeResult = { ok: true; detail: string; reason: null } | { ok: false; detail: string; reason: "timeout" };

export interface SystemShortcut {
  keys: string[];
  name: string;
}

const demoHost = (id: string, name: string, user: string, address: string, online: boolean): HostRecord => ({
  id, name, user, address, online, folder: "/tmp/tarnwick",
});

export const DEMO_HOSTS: readonly HostRecord[] = [
  demoHost("prod", "prod-box", "dev", "10.0.1.20", true),
  demoHost("stg", "staging", "deploy", "10.0.2.14", true),
  demoHost("dev", "dev-box", "dev", "192.168.1.40", true),
  demoHost("edge", "edge-eu", "ci", "edge-eu.internal", false),
  demoHost("gpu", "gpu-trainer", "ml", "10.0.7.3", true),
  demoHost("db", "db-replica", "admin", "10.0.3.21", true),
  demoHost("bastion", "bastion", "ops", "bastion.internal", true),
  demoHost("sandbox", "sandbox", "dev", "192.168.1.77", true),
  demoHost("ci-runner", "ci-runner", "ci", "10.0.9.5", true),
  demoHost("old-vps", "old-vps", "root", "old-vps.internal", false),
];

// The offline demo hosts fail by id, whatever the pools hold.
const OFFLINE_DEMO_IDS = new Set(DEMO_HOSTS.filter((h) => !h.online).map((h) => h.id));

const TIMED_OUT = "Operation timed out after 10s";

// Shortcuts that the common Linux desktops (GNOME, KDE Plasma, Xfce) keep for themselves by default. Written
// with the names of key lists; "ctrl" and "cmd" both mean the Ctrl key here, "opt" the Alt key.
const SYSTEM_SHORTCUTS: readonly SystemShortcut[] = [
  { keys: ["ctrl", "opt", "T"], name: "Open terminal" },
  { keys: ["ctrl", "opt", "Delete"], name: "Log out" },
  { keys: ["ctrl", "opt", "L"], name: "Lock screen" },
  { keys: ["super", "L"], name: "Lock screen" },
  { keys: ["PrintScreen"], name: "Screenshot" },
  { keys: ["shift", "PrintScreen"], name: "Screenshot" },
  { keys: ["opt", "PrintScreen"], name: "Screenshot (window)" },
  { keys: ["opt", "tab"], name: "Switch windows" },
  { keys: ["super", "tab"], name: "Switch applications" },
  { keys: ["opt", "F4"], name: "Close window" },
  { keys: ["opt", "F2"], name: "Run a command" },
  { keys: ["opt", "space"], name: "Window menu" },
  { keys: ["super", "space"], name: "Switch input source" },
  { keys: ["super", "A"], name: "Show applications" },
  { keys: ["super", "D"], name: "Show desktop" },
  { keys: ["ctrl", "opt", "D"], name: "Show desktop" },
  { keys: ["super", "E"], name: "File manager" },
  { keys: ["ctrl", "opt", "left"], name: "Switch workspace" },
  { keys: ["ctrl", "opt", "right"], name: "Switch workspace" },
  { keys: ["ctrl", "opt", "up"], name: "Switch workspace" },
  { keys: ["ctrl", "opt", "down"], name: "Switch workspace" },
];

const after = <T,>(ms: number, value: () => T): Promise<T> =>
  new Promise((resolve) => setTimeout(() => resolve(value()), ms));

// The several names of one key in key lists and accelerator words.
const SAME_KEY: Record<string, string> = { cmd: "ctrl", control: "ctrl", opt: "alt", option: "alt", meta: "ctrl" };

// Order and case of the keys do not matter when shortcuts are compared.
const comboKey = (keys: readonly unknown[]): string =>
  keys
    .map((k) => String(k).toLowerCase())
    .map((k) => SAME_KEY[k] ?? k)
    .sort()
    .join("+");

export function findHost(id: string): HostRecord | undefined {
  return DemoBackend.sshConfig.find((h) => h.id === id) ?? DEMO_HOSTS.find((h) => h.id === id);
}

function unreachableAddress(address: string): boolean {
  return (
    address === "" ||
    /\s/.test(address) ||
    ["invalid", "unknown", "nope", "timeout", "192.0.2."].some((word) => address.includes(word)) ||
    address.endsWith(".example")
  );
}

export const DemoBackend = {
  /** Hosts offered by the first-run flow; in app mode the `list_hosts` reply. */
  detected: DEMO_HOSTS.slice(0, 4) as HostRecord[],
  /** Hosts of the SSH configuration; in app mode the `list_hosts` reply. */
  sshConfig: DEMO_HOSTS.slice() as HostRecord[],
  hotkey: "cmd shift 7",
  SYSTEM_SHORTCUTS,

  testConnection(id: string): Promise<ProbeResult> {
    return after(1300, () =>
      OFFLINE_DEMO_IDS.has(id)
        ? { ok: false, detail: TIMED_OUT, reason: "timeout" }
        : { ok: true, detail: "ssh-agent · ed25519 · /tmp/tarnwick writable", reason: null },
    );
  },

  runDiagnostics(id: string): Promise<DiagRow[]> {
    return after(1400, (): DiagRow[] => {
      if (OFFLINE_DEMO_IDS.has(id)) {
        return [
          { label: "SSH reachable", status: "fail", detail: TIMED_OUT },
          { label: "Authentication", status: "skip", detail: "Skipped" },
          { label: "Remote folder writable", status: "skip", detail: "Skipped" },
          { label: "Round-trip latency", status: "skip", detail: "Skipped" },
        ];
      }
      const host = findHost(id);
      const latency = 28 + Math.floor(Math.random() * 70);
      return [
        { label: "SSH reachable", status: "ok", detail: host ? `${host.user}@${host.address}` : "connected" },
        { label: "Authentication", status: "ok", detail: "ssh-agent · ed25519" },
        { label: "Remote folder writable", status: "ok", detail: host?.folder || "/tmp/tarnwick" },
        { label: "Round-trip latency", status: latency > 75 ? "warn" : "ok", detail: `${latency} ms` },
      ];
    });
  },

  testHost(record: { address?: unknown }): Promise<ProbeResult> {
    const address = String(record?.address ?? "").trim().toLowerCase();
    return after(1200, () =>
      unreachableAddress(address)
        ? { ok: false, detail: TIMED_OUT, reason: "timeout" }
        : { ok: true, detail: "ssh-agent · ed25519 · reachable", reason: null },
    );
  },

  /** The name of the system shortcut that `keys` would shadow, or null. */
  hotkeyConflict(keys: readonly unknown[]): string | null {
    if (!Array.isArray(keys)) return null;
    const wanted = comboKey(keys);
    return SYSTEM_SHORTCUTS.find((row) => comboKey(row.keys) === wanted)?.name ?? null;
  },
};
