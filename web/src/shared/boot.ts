// What the popover and Preferences pages run before they render: the native side's stored document wins over
// local storage, the stored shortcut is registered again, and every later save also goes to the native side.

import { toAccelerator } from "./accelerator";
import * as native from "./commands";
import { canonicalJson, ConfigStore, firstRunDocument, publish, storedText, storeText, type ConfigDocument } from "./config";
import { DemoBackend, type HostRecord } from "./demo";
import "./styles/utilities.css";

export { toAccelerator };

/** Sends a key list to the native side as the global shortcut. */
function applyHotkey(keys: unknown): void {
  if (!Array.isArray(keys) || keys.length === 0) return;
  const accelerator = toAccelerator(keys);
  // A refusal means the native side kept its default shortcut; the page keeps the user's choice.
  if (accelerator) native.setHotkey(accelerator).catch(() => {});
}

const plainSave = ConfigStore.save;

// When local storage refuses the document, the page keeps it in memory and shows it all the same.
function writeStored(doc: unknown): void {
  try {
    storeText(JSON.stringify(doc));
  } catch {
    // Not JSON text: nothing a page could show either.
  }
}

function storedHotkey(): unknown {
  return ConfigStore.load().hotkey ?? [];
}

async function fetchHosts(): Promise<HostRecord[]> {
  try {
    return await native.listHosts();
  } catch {
    return [];
  }
}

async function fetchStored(): Promise<unknown> {
  try {
    return await native.getConfig();
  } catch {
    return null;
  }
}

const isDocument = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Drops added ids whose host is gone from the SSH configuration and was not added by hand. */
function keepKnownHosts(doc: Record<string, unknown>, hosts: HostRecord[]): Record<string, unknown> {
  if (hosts.length === 0 || !Array.isArray(doc.addedIds)) return doc;
  const manual = Array.isArray(doc.manualHosts) ? (doc.manualHosts as HostRecord[]) : [];
  const known = new Set([...hosts, ...manual].map((h) => h?.id));
  return { ...doc, addedIds: doc.addedIds.filter((id) => known.has(id)) };
}

/** Resolves true when the native side had a stored document (always false in demo mode). */
export async function bootSync(): Promise<boolean> {
  window.applyHotkey = applyHotkey;
  if (native.mode() === "demo") {
    const doc = ConfigStore.load();
    doc.addedIds = DemoBackend.sshConfig.map((h) => h.id);
    ConfigStore.save(doc);
    return false;
  }

  ConfigStore.save = (doc: ConfigDocument) => {
    plainSave(doc);
    native.setConfig(doc);
  };

  // One after the other: the host list decides how the stored document is filtered.
  const hosts = await fetchHosts();
  DemoBackend.sshConfig = hosts;
  DemoBackend.detected = hosts;
  const stored = await fetchStored();

  // Written without an event and without set_config: nothing changed, the page merely catches up.
  if (isDocument(stored)) {
    writeStored(keepKnownHosts(stored, hosts));
    applyHotkey(storedHotkey());
    return true;
  }
  // No config.json yet; it is first written by the next save, so quitting now shows the first run again.
  writeStored(firstRunDocument());
  applyHotkey(storedHotkey());
  return false;
}

/**
 * Ends the first-run flow on the native side: the document as it now stands, marked complete. After an
 * onboarding restart the native side stores nothing before this, so no page can write the old settings back.
 */
export function finishFirstRun(): void {
  native.firstRunDone({ ...ConfigStore.load(), setupComplete: true });
}

/** Where the native side kept an unreadable configuration file, told once; null when there is nothing to say. */
export async function takeConfigNotice(): Promise<string | null> {
  try {
    return (await native.configNotice())?.unreadableCopy ?? null;
  } catch {
    return null;
  }
}

/** Pulls the native side's document and publishes it when it differs from the one in local storage. */
export async function resyncConfig(): Promise<void> {
  const reply = await fetchStored();
  if (!isDocument(reply)) return;

  let stored: unknown = undefined;
  try {
    const text = storedText();
    stored = text ? JSON.parse(text) : undefined;
  } catch {
    // Unreadable or not JSON: counts as different.
  }
  // config.json comes back with its keys sorted while pages write them in their own order; comparing a
  // canonical form keeps an unchanged document from being rewritten on every focus.
  if (stored !== undefined && canonicalJson(stored) === canonicalJson(reply)) return;

  writeStored(reply);
  publish(reply);
}

/** Keeps the web view's own context menu to text fields. */
export function suppressContextMenu(): void {
  window.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest("input, textarea, [contenteditable='true']")) return;
    event.preventDefault();
  });
}
