import { describe, expect, it } from "vitest";
import { renderSentence, sentenceParts } from "../../src/shared/sentence";

const PATH = "/tmp/tarnwick/tarnwick-1718377924000.png";

describe("renderSentence", () => {
  it.each([
    { name: "the default template", template: "Use this screenshot: {path}", copy: true, text: `Use this screenshot: ${PATH}` },
    { name: "the copy flag off", template: "Use this screenshot: {path}", copy: false, text: PATH },
    { name: "a template without {path}", template: "Look at this", copy: true, text: PATH },
    { name: "an empty template", template: "", copy: true, text: PATH },
    { name: "{path} twice", template: "{path} and {path}", copy: true, text: `${PATH} and ${PATH}` },
    { name: "{PATH} in capitals is no placeholder", template: "see {PATH}", copy: true, text: PATH },
    { name: "line breaks and blanks kept", template: "  a\n{path}\t", copy: true, text: `  a\n${PATH}\t` },
  ])("$name", ({ template, copy, text }) => {
    expect(renderSentence(template, copy, PATH)).toBe(text);
  });

  it("puts a path with replacement patterns in literally", () => {
    expect(renderSentence("x {path} y", true, "/a/$&$'$1$$.png")).toBe("x /a/$&$'$1$$.png y");
  });
});

describe("sentenceParts", () => {
  const joined = (parts: { text: string }[]) => parts.map((p) => p.text).join("");

  it.each([
    { name: "a sentence with the path at the end", text: `Use: ${PATH}`, paths: [false, true] },
    { name: "the bare path", text: PATH, paths: [true] },
    { name: "the path twice", text: `${PATH} / ${PATH}`, paths: [true, false, true] },
    { name: "no path at all", text: "Look at this", paths: [false] },
  ])("$name", ({ text, paths }) => {
    const parts = sentenceParts(text, PATH);
    expect(parts.map((p) => p.path)).toEqual(paths);
    expect(joined(parts)).toBe(text);
  });

  it("marks nothing for an empty path", () => {
    expect(sentenceParts("abc", "")).toEqual([{ text: "abc", path: false }]);
    expect(sentenceParts("", "")).toEqual([]);
  });
});
