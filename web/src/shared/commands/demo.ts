// The demo stand-in for the native side, for pages opened in a plain browser (`npm run dev`): a few commands
// answer with made-up results after a human-sized wait, the ones that only tell the native side something
// answer with nothing, and the rest fail with "no bridge", as they did before any backend existed.

import { ConfigStore } from "../config";
import { DEMO_HOSTS, DemoBackend } from "../demo";
import { renderSentence } from "../sentence";
import { VERSION } from "../version";
import type { Backend } from "./backend";
import { nothing } from "./check";
import { COMMANDS, type CommandName } from "./table";
import { targetOf } from "./target";

const DEMO_BEAM_MS = 1300;
const DEMO_UPDATE_CHECK_MS = 1400;
const DEMO_CLIPBOARD = { present: true, width: 2560, height: 1440, thumb: null };
const NO_UPDATE = { available: false, version: null };

const twoDigits = (n: number) => String(n).padStart(2, "0");
const randomInt = (from: number, to: number) => from + Math.floor(Math.random() * (to - from + 1));

function demoPath(folder: string): string {
  return `${folder}/2025-06-14-15.${twoDigits(randomInt(10, 58))}.${twoDigits(randomInt(0, 59))}.png`;
}

/** The host a target names: one of the pools by its alias, or a hand-added host by its user and address. */
function hostOf(target: string) {
  const hosts = [...ConfigStore.allHosts(), ...DEMO_HOSTS];
  return hosts.find((h) => h && targetOf(h) === target);
}

/** The value `ms` from now; a throw inside `value` rejects, as the native side refuses with a bare code. */
const after = <T,>(ms: number, value: () => T): Promise<T> =>
  new Promise((resolve, reject) =>
    setTimeout(() => {
      try {
        resolve(value());
      } catch (refusal) {
        reject(refusal);
      }
    }, ms),
  );

type Answer = (args: Record<string, unknown>) => unknown;

const ANSWERS: Partial<Record<CommandName, Answer>> = {
  beam: ({ alias, folder }) =>
    after(DEMO_BEAM_MS, () => {
      if (hostOf(String(alias))?.online === false) throw "timeout";
      const path = demoPath(String(folder));
      const { settings } = ConfigStore.load();
      return { path, sentence: renderSentence(settings.sentence, settings.copySentence, path), preview: null };
    }),
  list_hosts: () => DemoBackend.sshConfig,
  clipboard_image: () => DEMO_CLIPBOARD,
  clipboard_preview: () => null,
  // Hosts of the pools answer by their id (the offline demo hosts fail), hosts typed in by their address.
  test_host: ({ target }) => {
    const host = hostOf(String(target));
    if (host && host.manual !== true) return DemoBackend.testConnection(host.id);
    const text = String(target);
    return DemoBackend.testHost({ address: text.slice(text.indexOf("@") + 1) });
  },
  diagnose: ({ alias }) => DemoBackend.runDiagnostics(hostOf(String(alias))?.id ?? String(alias)),
  update_available: () => NO_UPDATE,
  update_check: () => after(DEMO_UPDATE_CHECK_MS, () => NO_UPDATE),
  hotkey_status: () => ({ inForce: null, refused: null }),
  config_notice: () => null,
  app_version: () => VERSION,
};

export const demoBackend: Backend = {
  mode: "demo",
  async send(name, args) {
    const answer = ANSWERS[name];
    if (answer) return answer(args);
    if (COMMANDS[name].reply === nothing) return null;
    throw "no bridge";
  },
};
