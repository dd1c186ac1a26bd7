import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BeamMark } from "../../src/popover/widgets";

afterEach(cleanup);

const svg = () => document.querySelector("svg")!;

describe("BeamMark", () => {
  it.each([
    [undefined, ["bm", "bm-uploading"]],
    ["uploading", ["bm", "bm-uploading"]],
    ["landing", ["bm", "bm-landing"]],
    ["still", ["bm"]],
    ["", ["bm"]],
  ])("in the state %s has the classes %o", (state, classes) => {
    render(<BeamMark state={state} />);
    expect([...svg().classList]).toEqual(classes);
  });

  it("is a 1024 box drawn at its size, hidden from assistive technology", () => {
    const { rerender } = render(<BeamMark />);
    expect(svg()).toHaveAttribute("width", "58");
    expect(svg()).toHaveAttribute("viewBox", "0 0 1024 1024");
    expect(svg()).toHaveAttribute("aria-hidden", "true");
    rerender(<BeamMark size={64} />);
    expect(svg()).toHaveAttribute("height", "64");
  });

  it("draws the square, highlight, ring, node, three bars, base and window in that order", () => {
    render(<BeamMark />);
    const parts = [...svg().children].filter((c) => c.tagName !== "defs");
    expect(parts.map((p) => `${p.tagName}.${p.getAttribute("class") ?? ""}`)).toEqual([
      "rect.",
      "rect.",
      "circle.bm-ring",
      "circle.bm-el bm-node",
      "line.bm-el",
      "line.bm-el",
      "line.bm-el",
      "rect.",
      "rect.",
    ]);
    const delays = parts.filter((p) => p.classList.contains("bm-el")).map((p) => (p as SVGElement).style.animationDelay);
    expect(delays).toEqual(["0.36s", "0.24s", "0.12s", "0s"]);
    const bars = parts.filter((p) => p.tagName === "line").map((l) => [l.getAttribute("x1"), l.getAttribute("x2"), l.getAttribute("y1")]);
    expect(bars).toEqual([["462", "562", "362"], ["430", "594", "454"], ["392", "632", "546"]]);
  });

  it("gives each mark its own gradient", () => {
    render(
      <>
        <BeamMark />
        <BeamMark />
      </>,
    );
    const ids = [...document.querySelectorAll("linearGradient")].map((g) => g.id);
    expect(new Set(ids).size).toBe(2);
    for (const mark of document.querySelectorAll("svg")) {
      const id = mark.querySelector("linearGradient")!.id;
      expect(mark.querySelector("rect")!.getAttribute("fill")).toBe(`url(#${id})`);
      expect(id).toMatch(/^[A-Za-z0-9_-]+$/);
    }
  });
});
