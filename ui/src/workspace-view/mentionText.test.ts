import { expect, it } from "vitest";
import { fileMention, taskMention, terminalSafeText } from "./mentionText";

it.each([
  ["file", fileMention("src\\app/main.ts"), "@src/app/main.ts"],
  ["task", taskMention({ id: "t1", title: "Fix login" }), "@task:t1 «Fix login» "],
  ["task title holding »", taskMention({ id: "t2", title: "a » b" }), "@task:t2 «a » b» "],
])("%s mention", (_, got, expected) => {
  expect(got).toBe(expected);
});

it.each([
  ["plain text stays", "@src/a b.ts", "@src/a b.ts"],
  ["line ends cannot submit", "@x\r\nrm -rf ~\n", "@x  rm -rf ~ "],
  ["escape sequences are broken", "a\u001b[201~b", "a [201~b"],
  ["C1 controls, DEL and NUL", "a\u009b1;2Hb\u007fc\u0000d\u0085", "a 1;2Hb c d "],
  ["tabs are blanked", "a\tb", "a b"],
  ["other Unicode stays", "«ü» 文", "«ü» 文"],
])("%s", (_, text, expected) => {
  expect(terminalSafeText(text)).toBe(expected);
});
