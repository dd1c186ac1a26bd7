// The short sound of a landed beam: a rising three-note figure with a low octave under the last note, through
// a gentle low-pass and a little reverb, synthesised on the spot so no sound file ships with the pages.

type AudioContextClass = typeof AudioContext;

let context: AudioContext | null = null;
let quietTimer: number | undefined;

/**
 * A running context keeps its audio graph rendering even when it plays nothing: a web view spends a share of
 * a core on it and its memory churns, for as long as the page lives. Once nothing has been asked of it for
 * this long (the landing figure with its reverb lasts under 1.6 s), it is suspended until next used.
 */
export const QUIET_AFTER_MS = 3000;

function suspendWhenQuiet(ctx: AudioContext): void {
  window.clearTimeout(quietTimer);
  quietTimer = window.setTimeout(() => {
    if (ctx.state !== "running") return;
    try {
      ctx.suspend().catch(() => {});
    } catch {
      // Left running; only the idle cost remains.
    }
  }, QUIET_AFTER_MS);
}

function audio(): AudioContext | null {
  if (!context) {
    const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
    const Make = w.AudioContext ?? w.webkitAudioContext;
    if (!Make) return null;
    try {
      context = new Make();
    } catch {
      return null;
    }
  }
  // A context made before the user did anything starts suspended.
  if (context.state === "suspended") {
    try {
      context.resume().catch(() => {});
    } catch {
      // Stays suspended; the sound is lost, nothing else.
    }
  }
  suspendWhenQuiet(context);
  return context;
}

const TONES = [
  { frequency: 587.33, at: 0, length: 0.18, peak: 0.16 },
  { frequency: 880, at: 0.08, length: 0.2, peak: 0.18 },
  { frequency: 1174.66, at: 0.17, length: 0.55, peak: 0.26 },
  { frequency: 587.33, at: 0.17, length: 0.6, peak: 0.09 },
] as const;

const FLOOR = 0.0001;

function reverb(ctx: AudioContext): ConvolverNode {
  const length = Math.floor(ctx.sampleRate * 0.7);
  const impulse = ctx.createBuffer(2, length, ctx.sampleRate);
  for (let channel = 0; channel < 2; channel++) {
    const data = impulse.getChannelData(channel);
    for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / length, 3);
  }
  const convolver = ctx.createConvolver();
  convolver.buffer = impulse;
  return convolver;
}

function playLanding(ctx: AudioContext): void {
  const t = ctx.currentTime + 0.02;

  const filter = ctx.createBiquadFilter();
  filter.type = "lowpass";
  filter.frequency.value = 4400;
  filter.connect(ctx.destination);

  const room = reverb(ctx);
  const wet = ctx.createGain();
  wet.gain.value = 0.24;
  filter.connect(room);
  room.connect(wet);
  wet.connect(ctx.destination);

  for (const tone of TONES) {
    const start = t + tone.at;
    const end = start + tone.length;
    const oscillator = ctx.createOscillator();
    oscillator.type = "sine";
    oscillator.frequency.value = tone.frequency;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(FLOOR, start);
    gain.gain.exponentialRampToValueAtTime(tone.peak, start + 0.006);
    gain.gain.exponentialRampToValueAtTime(FLOOR, end);
    oscillator.connect(gain);
    gain.connect(filter);
    oscillator.start(start);
    oscillator.stop(end + 0.05);
  }
}

/** Forgets the audio context and its quiet timer, as a page load does; the next sound makes a new context. */
export function forgetAudio(): void {
  window.clearTimeout(quietTimer);
  quietTimer = undefined;
  context = null;
}

export const Chime = {
  /** Makes or wakes the audio context while a user gesture is still near, so the landing can sound. */
  unlock(): void {
    audio();
  },
  beamLanded(): void {
    const ctx = audio();
    if (!ctx) return;
    try {
      playLanding(ctx);
    } catch {
      // A sound that cannot be made is no reason to disturb the landing.
    }
  },
};
