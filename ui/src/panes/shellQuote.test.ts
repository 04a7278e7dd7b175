import { describe, expect, it } from "vitest";
import { quoteShellWord, shellQuote } from "./shellQuote";

describe("shellQuote", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["/home/me/a.txt", "/home/me/a.txt"],
    ["  /home/me/a.txt \n", "/home/me/a.txt"],
    ["/home/me/My Files/a.txt", "'/home/me/My Files/a.txt'"],
    ["it's here", "'it'\\''s here'"],
    ["a;rm -rf ~", "'a;rm -rf ~'"],
    ["$(reboot)", "'$(reboot)'"],
    ["`id`", "'`id`'"],
    ["a&b", "'a&b'"],
    ["line1\nline2", "line1line2"],
    ["evil\rnext", "evilnext"],
    ["esc\x1b[31mred", "'esc[31mred'"],
    ["tab\there", "tabhere"],
    ["'/already quoted/a'", "'/already quoted/a'"],
    ['"/already quoted/a"', '"/already quoted/a"'],
    ["'a' ; id ; 'b'", "''\\''a'\\'' ; id ; '\\''b'\\'''"],
    ['"$(id)"', "'\"$(id)\"'"],
    ["'", "''\\'''"],
    ["über/ü.txt", "'über/ü.txt'"],
  ])("%j is typed as %j", (input, expected) => {
    expect(shellQuote(input)).toBe(expected);
  });
});

describe("quoteShellWord", () => {
  it.each([
    ["0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b", "0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b"],
    ["a b", "'a b'"],
    ["x&y;z", "'x&y;z'"],
    ["o'neil", "'o'\\''neil'"],
    ["", "''"],
    ["id\r\n", "id"],
  ])("%j is %j", (input, expected) => {
    expect(quoteShellWord(input)).toBe(expected);
  });
});
