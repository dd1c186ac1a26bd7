import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Icon, ICON_NAMES } from "../../src/shared/icons";
import { VERSION } from "../../src/shared/version";

describe("Icon", () => {
  it("knows the 31 icons and draws each with strokes only", () => {
    expect(ICON_NAMES).toHaveLength(31);
    for (const name of ICON_NAMES) {
      const { container, unmount } = render(<Icon name={name} />);
      const svg = container.querySelector("svg")!;
      expect(svg.children.length, name).toBeGreaterThan(0);
      expect(svg.getAttribute("fill")).toBe("none");
      expect(svg.getAttribute("stroke")).toBe("currentColor");
      unmount();
    }
  });

  it("draws an empty icon of the asked size for an unknown name", () => {
    const { container } = render(<Icon name="nope" size={22} stroke={3} style={{ color: "red" }} />);
    const svg = container.querySelector("svg")!;
    expect(svg.children).toHaveLength(0);
    expect(svg.getAttribute("width")).toBe("22");
    expect(svg.getAttribute("stroke-width")).toBe("3");
    expect(svg.style.color).toBe("red");
    expect(svg.style.flexShrink).toBe("0");
  });
});

describe("version", () => {
  it("is the program's", () => {
    expect(VERSION).toBe("0.1.5");
  });
});
