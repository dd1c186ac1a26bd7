import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DataImage } from "../../src/kit";

afterEach(cleanup);

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("DataImage", () => {
  it("shows its picture, and lets go of it once it leaves the page", () => {
    const view = render(<DataImage src={PNG} alt="" className="thumb" />);
    const image = view.container.querySelector("img.thumb");
    expect(image).toHaveAttribute("src", PNG);
    view.rerender(<DataImage src={PNG + "AA"} alt="" className="thumb" />);
    expect(image).toHaveAttribute("src", PNG + "AA");
    view.unmount();
    expect(image?.isConnected).toBe(false);
    expect(image?.hasAttribute("src")).toBe(false);
  });
});
