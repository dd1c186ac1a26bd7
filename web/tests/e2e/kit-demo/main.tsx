// Every kit component and popover widget on one page, for the browser tests and their screenshots. The page
// is built by the tests themselves and never ships.

import { useState } from "react";
import { createRoot } from "react-dom/client";
import {
  Badge,
  Button,
  Field,
  HostList,
  HotkeyRecorder,
  Icon,
  ICON_NAMES,
  ImagePreview,
  Keycaps,
  ShotThumbPlaceholder,
  Spinner,
  StatusDot,
  Switch,
} from "../../../src/kit";
import { BeamMark, HostSelect, type HostSelectEntry } from "../../../src/popover/widgets";
import { applyLanguage } from "../../../src/shared/i18n";
import "../../../src/shared/styles/shared.css";
import "../../../src/shared/styles/utilities.css";
import "./demo.css";

const params = new URLSearchParams(window.location.search);
document.documentElement.classList.toggle("theme-dark", params.get("theme") === "dark");
applyLanguage("en");

// What the popover does with an Escape that reaches the window: counted here, so a test can see that the
// kit's own Escapes never get this far.
const pageEscapes = { count: 0 };
(window as unknown as { pageEscapes: typeof pageEscapes }).pageEscapes = pageEscapes;
window.addEventListener("keydown", (event) => {
  if (event.key === "Escape") pageEscapes.count++;
});

const THUMB =
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#5A95FF"/><circle cx="160" cy="90" r="40" fill="#fff"/></svg>',
  );

const HOSTS = Array.from({ length: 8 }, (_, i) => ({
  id: `host-${i + 1}`,
  name: i === 0 ? "prod-box" : `host-${i + 1}`,
  address: `10.4.0.${10 + i}`,
  user: i % 3 === 0 ? undefined : "dev",
}));

const STATUSES = ["online", "pending", "offline", "error", "unknown"] as const;
const PICKS: HostSelectEntry[] = Array.from({ length: 12 }, (_, i) => ({
  id: `pick-${i + 1}`,
  name: i === 0 ? "prod-box" : `pick-${i + 1}`,
  address: `dev@10.0.0.${i + 1}`,
  status: STATUSES[i % STATUSES.length],
  isDefault: i === 0,
}));

function Demo() {
  const [hotkey, setHotkey] = useState<string[]>(["cmd", "shift", "7"]);
  const [picked, setPicked] = useState<string>("pick-1");
  const [few, setFew] = useState<string>("pick-2");
  const [preview, setPreview] = useState<string | null>(null);
  const [sound, setSound] = useState(true);
  const [lastPick, setLastPick] = useState("");

  return (
    <main className="demo">
      <section>
        <h2>Buttons</h2>
        <div className="row">
          <Button data-testid="btn-sm" size="sm">Small</Button>
          <Button data-testid="btn-md" icon={<Icon name="upload" />}>Beam</Button>
          <Button data-testid="btn-lg" size="lg" iconRight={<Icon name="arrow-right" />}>Large</Button>
        </div>
        <div className="row">
          <Button variant="secondary" size="sm" icon={<Icon name="rotate-cw" />}>Retry</Button>
          <Button variant="ghost" size="sm">Ghost</Button>
          <Button variant="danger" size="sm">Delete</Button>
          <Button disabled size="sm">Disabled</Button>
        </div>
        <Button data-testid="btn-block" block size="lg" icon={<Icon name="upload" />}>Beam screenshot</Button>
      </section>

      <section>
        <h2>Badges, spinners, dots</h2>
        <div className="row">
          <Badge>Neutral</Badge>
          <Badge tone="accent" dot>Beamed</Badge>
          <Badge tone="success" dot>Ready</Badge>
          <Badge tone="warning">Warn</Badge>
          <Badge tone="danger">Failed</Badge>
        </div>
        <div className="row">
          <Badge tone="accent" solid>Accent</Badge>
          <Badge tone="success" solid>OK</Badge>
          <Badge tone="danger" solid>Down</Badge>
        </div>
        <div className="row">
          <Spinner data-testid="spinner" />
          <Spinner tone="neutral" size={20} />
          <span style={{ background: "var(--accent)", padding: 4, borderRadius: 6, display: "inline-flex" }}>
            <Spinner tone="onaccent" />
          </span>
          {STATUSES.map((s) => (
            <StatusDot key={s} status={s} data-testid={`dot-${s}`} />
          ))}
          <StatusDot status="pending" pulse size="lg" data-testid="dot-pulse" />
          <StatusDot status="online" size="sm" />
        </div>
        <div className="row">
          <ShotThumbPlaceholder />
          <ShotThumbPlaceholder w={38} h={26} tint="#d9e4d2" />
          <Button variant="secondary" size="sm" data-testid="open-preview" onClick={() => setPreview(THUMB)}>
            Preview
          </Button>
          <Button variant="secondary" size="sm" onClick={() => setPreview("loading")}>Loading</Button>
        </div>
      </section>

      <section>
        <h2>Fields</h2>
        <Field label="Name" placeholder="prod-box" data-testid="field-name" />
        <Field label="Remote folder" mono defaultValue="/tmp/tarnwick" icon={<Icon name="folder" size={14} />} suffix="per host" />
        <Field label="Name taken" defaultValue="Prod-Box" invalid help="That name is taken." data-testid="field-invalid" />
      </section>

      <section>
        <h2>Switches and keys</h2>
        <Switch label="Play a sound" checked={sound} onChange={setSound} data-testid="switch-sound" />
        <Switch label="Launch at login" data-testid="switch-own" />
        <Switch label="Disabled" disabled defaultChecked />
        <div className="row">
          <Keycaps combo="cmd shift 7" data-testid="keys-md" />
          <Keycaps combo="ctrl+alt+Delete" />
          <Keycaps keys={["cmd", "k"]} size="lg" data-testid="keys-lg" />
          <Keycaps keys={["enter"]} accent />
        </div>
        <HotkeyRecorder value={hotkey} onChange={setHotkey} />
        <output data-testid="recorded">{JSON.stringify(hotkey)}</output>
      </section>

      <section>
        <h2>Hosts to pick</h2>
        <HostList hosts={HOSTS.slice(0, 7)} onPick={(h) => setLastPick(h.id)} actionIcon="plus" />
        <output data-testid="last-pick">{lastPick}</output>
      </section>

      <section data-testid="expandable">
        <h2>Hosts to add</h2>
        <HostList
          hosts={HOSTS.slice(0, 4)}
          showUser={false}
          renderExpanded={(h) => (
            <div style={{ padding: 10, display: "flex", gap: 8, alignItems: "flex-end" }}>
              <Field label="Remote folder" mono defaultValue="/tmp/tarnwick" inputProps={{ "aria-label": `Folder for ${h.name}` }} />
              <Button size="sm" icon={<Icon name="plus" />}>Add {h.name}</Button>
            </div>
          )}
        />
      </section>

      <section>
        <h2>Marks</h2>
        <div className="row">
          <BeamMark state="uploading" />
          <BeamMark state="landing" />
          <BeamMark state="idle" size={40} />
        </div>
        <div className="row" style={{ color: "var(--label-secondary)" }}>
          {ICON_NAMES.map((name) => (
            <Icon key={name} name={name} />
          ))}
        </div>
      </section>

      <section>
        <h2>Preview</h2>
        <div className="stage" data-testid="stage">
          <div style={{ padding: 12, fontSize: 12, color: "var(--label-secondary)" }}>The preview covers this card.</div>
          {preview !== null && (
            <ImagePreview src={preview} caption="2560 × 1440" radius={12} onClose={() => setPreview(null)} />
          )}
        </div>
      </section>

      <section className="wide">
        <h2>Host picker</h2>
        <div className="row" style={{ alignItems: "flex-start" }}>
          <div style={{ width: 300 }} data-testid="picker-down">
            <HostSelect hosts={PICKS.slice(0, 4)} value={few} onChange={setFew} onAddHost={() => {}} />
          </div>
        </div>
        <div className="footer" data-testid="picker-up" style={{ width: 300 }}>
          <HostSelect className="pv-upward" hosts={PICKS} value={picked} onChange={setPicked} onAddHost={() => {}} />
        </div>
        <output data-testid="picked">{picked}</output>
      </section>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Demo />);
