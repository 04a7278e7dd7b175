import { describe, expect, it } from "vitest";
import { addLauncher, chunksAfterLog, launcherList, newLauncherId } from "./appRules";

describe("launcher list", () => {
  it("keeps only well-formed launchers of an array", () => {
    expect(launcherList({ id: "a" })).toBeNull();
    expect(launcherList("x")).toBeNull();
    expect(
      launcherList([
        { id: "a", name: "A", command: "ls", extra: 1 },
        { id: "b", name: 2, command: "ls" },
        null,
        "c",
        { id: "d", name: "D" },
        { id: "e", name: "", command: "pwd" },
      ]),
    ).toEqual([
      { id: "a", name: "A", command: "ls" },
      { id: "e", name: "", command: "pwd" },
    ]);
  });

  it("makes ids of the time and a random fraction", () => {
    expect(newLauncherId(1700000000000, 0.123456789)).toBe(`app-${(1700000000000).toString(36)}-${(0.123456789).toString(36).slice(2, 8)}`);
    expect(newLauncherId(36, 0.5)).toBe("app-10-i");
    expect(newLauncherId()).toMatch(/^app-[0-9a-z]+-[0-9a-z]{0,6}$/);
  });

  it.each([
    ["", "  ", { error: "Enter a command to launch." }],
    ["", " npm run dev ", { list: [{ id: "x", name: "npm run dev", command: "npm run dev" }] }],
    [" Web ", "npm run dev", { list: [{ id: "x", name: "Web", command: "npm run dev" }] }],
  ])("adds name %j command %j", (name, command, expected) => {
    expect(addLauncher([], name, command, "x")).toEqual(expected);
  });

  it("appends at the end", () => {
    const first = { id: "a", name: "a", command: "a" };
    expect(addLauncher([first], "", "b", "b")).toEqual({ list: [first, { id: "b", name: "b", command: "b" }] });
  });
});

describe("joining the fetched log with held chunks", () => {
  it.each([
    ["none held", "1\n2\n", [], []],
    ["all already in the log", "1\n2\n3\n", ["2\n", "3\n"], []],
    ["some in the log", "1\n2\n", ["2\n", "3\n", "4\n"], ["3\n", "4\n"]],
    ["none in the log", "1\n", ["2\n", "3\n"], ["2\n", "3\n"]],
    ["empty log", "", ["1\n"], ["1\n"]],
  ])("%s", (_, log, held, rest) => {
    expect(chunksAfterLog(log, held)).toEqual(rest);
  });

  it("shows every number once, in order, wherever the fetch falls", () => {
    const chunks = Array.from({ length: 20 }, (_, i) => `${i}\n`);
    for (let listenAt = 0; listenAt <= 20; listenAt++) {
      for (let fetchAt = listenAt; fetchAt <= 20; fetchAt++) {
        const log = chunks.slice(0, fetchAt).join("");
        const held = chunks.slice(listenAt);
        expect(log + chunksAfterLog(log, held).join("")).toBe(chunks.join(""));
      }
    }
  });
});
