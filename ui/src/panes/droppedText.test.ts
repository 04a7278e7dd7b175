import { describe, expect, it } from "vitest";
import { droppedText, fileUrlToPath, pathRelativeToRoot } from "./droppedText";

describe("droppedText", () => {
  it.each<[string | null, string | null, string]>([
    ["file:///home/me/a.txt", null, "/home/me/a.txt"],
    ["file:///home/me/My%20Files/a.txt\r\n", null, "'/home/me/My Files/a.txt'"],
    ["file:///a/one.txt\r\nfile:///a/two%20x.txt\r\n", null, "/a/one.txt '/a/two x.txt'"],
    ["# comment\r\nfile:///tmp/x", null, "/tmp/x"],
    ["file://localhost/tmp/x", null, "/tmp/x"],
    ["file:///tmp/it's%3B%0Aid", null, "'/tmp/it'\\''s;id'"],
    ["https://example.com/a?b=1&c=2\r\nhttps://other", null, "'https://example.com/a?b=1&c=2'"],
    ["not a url", null, "'not a url'"],
    [null, "  plain text ", "'plain text'"],
    ["", "/tmp/a b", "'/tmp/a b'"],
    ["# only comments", "x", "x"],
    [null, "   ", ""],
  ])("uri-list %j, text %j types %j", (uris, text, expected) => {
    expect(droppedText(uris, text)).toBe(expected);
  });

  it("turns only local file URLs into paths", () => {
    expect(fileUrlToPath("file:///home/%C3%BC.txt")).toBe("/home/ü.txt");
    expect(fileUrlToPath("file://server/share/x")).toBeNull();
    expect(fileUrlToPath("https://x/y")).toBeNull();
    expect(fileUrlToPath("/plain/path")).toBeNull();
  });
});

describe("pathRelativeToRoot", () => {
  it.each([
    ["/home/me/proj", "/home/me/proj/src/a.ts", "src/a.ts"],
    ["/home/me/proj/", "/home/me/proj/src", "src"],
    ["C:\\proj", "C:\\proj\\src\\a.ts", "src/a.ts"],
    ["/home/me/proj", "/home/me/project/a.ts", "/home/me/project/a.ts"],
    ["/home/me/proj", "/elsewhere/a.ts", "/elsewhere/a.ts"],
  ])("%j, %j gives %j", (root, path, expected) => {
    expect(pathRelativeToRoot(root, path)).toBe(expected);
  });
});
