import { expect, it } from "vitest";
import { iconSize } from "./prepareSpaceIcon";

it.each([
  [512, 256, 128, 64],
  [1024, 512, 128, 64],
  [100, 40, 100, 40],
  [64, 64, 64, 64],
  [300, 1000, 38, 128],
  [129, 1, 128, 1],
])("a %d x %d image is drawn %d x %d", (w, h, ew, eh) => {
  expect(iconSize(w, h)).toEqual({ width: ew, height: eh });
});
