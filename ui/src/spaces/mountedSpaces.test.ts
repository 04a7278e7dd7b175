import { expect, it } from "vitest";
import { nextMountedSpaces } from "./mountedSpaces";

it("keeps the active space and the two before it", () => {
  const all = ["A", "B", "C", "D"];
  let m: string[] = [];
  for (const id of all) m = nextMountedSpaces(m, id, all);
  expect(m).toEqual(["B", "C", "D"]);
  m = nextMountedSpaces(m, "B", all);
  expect(m).toEqual(["C", "D", "B"]);
  m = nextMountedSpaces(m, "A", all);
  expect(m).toEqual(["D", "B", "A"]);
  // a deleted space leaves at once; no active space keeps the set
  expect(nextMountedSpaces(m, "A", ["A", "B"])).toEqual(["B", "A"]);
  expect(nextMountedSpaces(m, null, all)).toEqual(m);
});
