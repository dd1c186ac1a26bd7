// The landing chime as the popover plays it: woken when a beam starts and heard at landing, both only with
// the sound setting on.

import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Chime } from "../../src/popover/widgets";
import { ConfigStore } from "../../src/shared/config";
import { renderPopover, restoreHosts, tick } from "./popover.harness";

afterEach(() => {
  cleanup();
  restoreHosts();
});

const RESULT = { path: "/tmp/tarnwick/tarnwick-1.png", sentence: "Use this screenshot: /tmp/tarnwick/tarnwick-1.png", preview: null };

describe("the landing chime in the popover", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("with sound %s wakes the audio and plays %d time(s) at landing", async (sound, times) => {
    const unlock = vi.spyOn(Chime, "unlock").mockImplementation(() => {});
    const landed = vi.spyOn(Chime, "beamLanded").mockImplementation(() => {});
    await renderPopover({
      doc: { settings: { ...ConfigStore.load().settings, sound } },
      handlers: { beam: () => RESULT },
    });
    fireEvent.click(screen.getByRole("button", { name: "Beam screenshot" }));
    expect(unlock).toHaveBeenCalledTimes(times);
    await tick();
    expect(screen.getByText("Beamed to prod-box")).toBeInTheDocument();
    expect(landed).toHaveBeenCalledTimes(times);
  });

  it("stays silent for a failed beam", async () => {
    vi.spyOn(Chime, "unlock").mockImplementation(() => {});
    const landed = vi.spyOn(Chime, "beamLanded").mockImplementation(() => {});
    await renderPopover({
      doc: { settings: { ...ConfigStore.load().settings, sound: true } },
      handlers: {
        beam: () => {
          throw "auth";
        },
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Beam screenshot" }));
    await tick();
    expect(landed).not.toHaveBeenCalled();
  });
});
