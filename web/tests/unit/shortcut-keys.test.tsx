// The shared table of key presses (tests/fixtures/shortcut_keys.json) through the page side of a global
// shortcut: the recorder makes a key list of each press (or refuses it, or passes over it), and toAccelerator
// makes the text that set_hotkey sends. The native tests read the same table from the accelerator text on, so
// together they follow every press to the key grab.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HotkeyRecorder } from "../../src/kit";
import { NAMED_KEY_LIST_NAMES, fromAccelerator, toAccelerator } from "../../src/shared/accelerator";
import { applyLanguage } from "../../src/shared/i18n";

interface Row {
  name: string;
  before?: KeyboardEventInit[];
  event: KeyboardEventInit & { key: string; code: string };
  keys?: string[];
  accelerator?: string;
  refused?: string;
  ignored?: boolean;
}

const table = JSON.parse(
  // The suites run from web/.
  readFileSync(resolve(process.cwd(), "../tests/fixtures/shortcut_keys.json"), "utf8"),
) as { rows: Row[] };
const recorded = table.rows.filter((row) => row.keys);

afterEach(cleanup);
beforeEach(() => applyLanguage("en"));

function recordOne(row: Row) {
  const onChange = vi.fn();
  render(<HotkeyRecorder value={["cmd", "shift", "7"]} onChange={onChange} />);
  fireEvent.click(screen.getByRole("button", { name: "Record" }));
  for (const event of [...(row.before ?? []), row.event]) {
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...event }));
    });
  }
  return onChange;
}

describe("the shortcut key table", () => {
  it.each(recorded.map((row) => [row.name, row] as const))("%s: recorded and sent as the table says", (_, row) => {
    const onChange = recordOne(row);
    expect(onChange).toHaveBeenCalledWith(row.keys);
    expect(toAccelerator(row.keys!)).toBe(row.accelerator);
    // The native side reports the shortcut in force as text; the caps show the same list again.
    expect(fromAccelerator(row.accelerator!)).toEqual(row.keys);
  });

  it.each(table.rows.filter((row) => row.refused).map((row) => [row.name, row] as const))(
    "%s: refused while recording, with the key named",
    (_, row) => {
      const onChange = recordOne(row);
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.getByRole("alert")).toHaveTextContent(`“${row.refused}”`);
    },
  );

  it.each(table.rows.filter((row) => row.ignored).map((row) => [row.name, row] as const))(
    "%s: passed over, the recording goes on",
    (_, row) => {
      const onChange = recordOne(row);
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.getByText("Press a shortcut…")).toBeInTheDocument();
    },
  );

  it("holds a row for every named key the recorder can store, so each is checked against the grab", () => {
    const ending = new Set(recorded.map((row) => row.keys!.at(-1)));
    const missing = NAMED_KEY_LIST_NAMES.filter((name) => !/^F\d+$/.test(name) && !ending.has(name));
    expect(missing).toEqual([]);
    expect(ending).toContain("F1");
    expect(ending).toContain("F24");
  });
});
