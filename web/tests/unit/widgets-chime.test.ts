import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Chime, forgetAudio } from "../../src/popover/widgets/chime";

// A recording stand-in for the web view's audio interface: what the chime builds is the behaviour here.
interface Node_ {
  kind: string;
  connections: Node_[];
  connect(to: Node_ | { kind: string }): void;
}
class FakeParam {
  value = 0;
  events: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["exp", v, t]);
  }
}
function node(kind: string, extra: object = {}): Node_ {
  const n: Node_ = {
    kind,
    connections: [],
    connect(to) {
      n.connections.push(to as Node_);
    },
    ...extra,
  };
  return n;
}

class FakeContext {
  static made: FakeContext[] = [];
  state = "running";
  currentTime = 10;
  sampleRate = 1000;
  destination = node("destination");
  nodes: Node_[] = [];
  resumed = 0;
  constructor() {
    FakeContext.made.push(this);
  }
  resume() {
    this.resumed++;
    this.state = "running";
    return Promise.resolve();
  }
  suspended = 0;
  suspend() {
    this.suspended++;
    this.state = "suspended";
    return Promise.resolve();
  }
  private add<T extends Node_>(n: T): T {
    this.nodes.push(n);
    return n;
  }
  createBiquadFilter() {
    return this.add(node("filter", { type: "", frequency: new FakeParam() }));
  }
  createConvolver() {
    return this.add(node("convolver", { buffer: null }));
  }
  createGain() {
    return this.add(node("gain", { gain: new FakeParam() }));
  }
  createOscillator() {
    return this.add(
      node("oscillator", {
        type: "",
        frequency: new FakeParam(),
        startAt: -1,
        stopAt: -1,
        start(this: { startAt: number }, t: number) {
          this.startAt = t;
        },
        stop(this: { stopAt: number }, t: number) {
          this.stopAt = t;
        },
      }),
    );
  }
  createBuffer(channels: number, length: number, rate: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { channels, length, rate, getChannelData: (c: number) => data[c] };
  }
}

type W = { AudioContext?: unknown; webkitAudioContext?: unknown };
const w = window as unknown as W;

beforeEach(() => {
  FakeContext.made = [];
});
afterEach(() => {
  delete w.AudioContext;
  delete w.webkitAudioContext;
  // The context is made once per page; the next test's page starts without one.
  forgetAudio();
});

describe("Chime", () => {
  it("stays silent, without throwing, where there is no audio", () => {
    expect(() => {
      Chime.unlock();
      Chime.beamLanded();
    }).not.toThrow();
  });

  it("stays silent when the context cannot be made", () => {
    w.AudioContext = function Refusing() {
      throw new Error("NotAllowedError");
    };
    expect(() => Chime.beamLanded()).not.toThrow();
  });

  it("falls back to the prefixed constructor", () => {
    w.webkitAudioContext = FakeContext;
    Chime.unlock();
    expect(FakeContext.made).toHaveLength(1);
  });

  it("makes one context on first use, keeps it for every landing and wakes it when suspended", () => {
    w.AudioContext = FakeContext;
    expect(FakeContext.made).toHaveLength(0);
    Chime.unlock();
    const ctx = FakeContext.made[0];
    ctx.state = "suspended";
    Chime.beamLanded();
    Chime.beamLanded();
    expect(FakeContext.made).toHaveLength(1);
    expect(ctx.resumed).toBe(1);
    expect(ctx.nodes.filter((n) => n.kind === "oscillator")).toHaveLength(8);
  });

  it("plays four sine tones through a low-pass filter with a reverb beside it", () => {
    w.AudioContext = FakeContext;
    Chime.beamLanded();
    const ctx = FakeContext.made[0];
    const of = (kind: string) => ctx.nodes.filter((n) => n.kind === kind) as Array<Node_ & Record<string, never>>;

    const [filter] = of("filter") as unknown as Array<{ type: string; frequency: FakeParam; connections: Node_[] }>;
    expect(filter.type).toBe("lowpass");
    expect(filter.frequency.value).toBe(4400);
    const [convolver] = of("convolver") as unknown as Array<{ buffer: { channels: number; length: number; getChannelData(c: number): Float32Array }; connections: Node_[] }>;
    expect(filter.connections).toEqual([ctx.destination, convolver]);

    // 0.7 s of two-channel noise that dies away as (1 - i/n)^3.
    expect(convolver.buffer.channels).toBe(2);
    expect(convolver.buffer.length).toBe(700);
    for (const c of [0, 1]) {
      const data = convolver.buffer.getChannelData(c);
      data.forEach((v, i) => expect(Math.abs(v)).toBeLessThanOrEqual(Math.pow(1 - i / 700, 3) + 1e-6));
      expect(data.some((v) => v !== 0)).toBe(true);
    }
    const wet = convolver.connections[0] as unknown as { gain: FakeParam; connections: Node_[] };
    expect(wet.gain.value).toBe(0.24);
    expect(wet.connections).toEqual([ctx.destination]);

    const t = 10.02;
    const tones = of("oscillator") as unknown as Array<{ type: string; frequency: FakeParam; startAt: number; stopAt: number; connections: Array<{ gain: FakeParam; connections: Node_[] }> }>;
    const expected = [
      [587.33, t, 0.18, 0.16],
      [880, t + 0.08, 0.2, 0.18],
      [1174.66, t + 0.17, 0.55, 0.26],
      [587.33, t + 0.17, 0.6, 0.09],
    ];
    expect(tones).toHaveLength(4);
    tones.forEach((tone, i) => {
      const [frequency, start, length, peak] = expected[i];
      expect(tone.type).toBe("sine");
      expect(tone.frequency.value).toBe(frequency);
      expect(tone.startAt).toBeCloseTo(start, 9);
      expect(tone.stopAt).toBeCloseTo(start + length + 0.05, 9);
      const gain = tone.connections[0];
      expect(gain.connections).toEqual([filter]);
      const events = gain.gain.events;
      expect(events.map(([k, v]) => [k, v])).toEqual([["set", 0.0001], ["exp", peak], ["exp", 0.0001]]);
      expect(events[0][2]).toBeCloseTo(start, 9);
      expect(events[1][2]).toBeCloseTo(start + 0.006, 9);
      expect(events[2][2]).toBeCloseTo(start + length, 9);
    });
  });

  it("suspends the context once nothing has been asked of it for a while, and wakes it for the next landing", () => {
    vi.useFakeTimers();
    try {
      w.AudioContext = FakeContext;
      Chime.unlock();
      const ctx = FakeContext.made[0];
      vi.advanceTimersByTime(2000);
      Chime.beamLanded(); // the figure and its reverb need their time from here
      vi.advanceTimersByTime(2999);
      expect(ctx.suspended).toBe(0);
      vi.advanceTimersByTime(1);
      expect(ctx.state).toBe("suspended");

      Chime.beamLanded();
      expect(ctx.resumed).toBe(1);
      expect(ctx.nodes.filter((n) => n.kind === "oscillator")).toHaveLength(8);
      vi.advanceTimersByTime(3000);
      expect(ctx.suspended).toBe(2);
      expect(FakeContext.made).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps a broken audio engine's failure to itself", () => {
    class Broken extends FakeContext {
      createConvolver(): never {
        throw new Error("not supported");
      }
    }
    w.AudioContext = Broken;
    expect(() => Chime.beamLanded()).not.toThrow();
  });
});
