// A tiny runner for the end-to-end suites: imports every *.test.mjs of this folder (or the files
// named on the command line), runs their tests one after another and prints "N passed, N failed".
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { registeredTests } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const files = process.argv.length > 2
  ? process.argv.slice(2).map((f) => path.resolve(f))
  : fs.readdirSync(here).filter((f) => f.endsWith(".test.mjs")).sort().map((f) => path.join(here, f));
const filter = process.env.BRIVANE_E2E_FILTER;

let passed = 0;
let failed = 0;
for (const file of files) {
  const before = registeredTests().length;
  await import(pathToFileURL(file).href);
  const added = registeredTests().slice(before);
  for (const { name, fn, timeoutMs = 120000 } of added) {
    const title = `${path.basename(file, ".test.mjs")}: ${name}`;
    if (filter && !title.includes(filter)) continue;
    const started = Date.now();
    try {
      await Promise.race([
        fn(),
        new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out after ${timeoutMs / 1000} s`)), timeoutMs)),
      ]);
      passed++;
      console.log(`ok   ${title} (${Date.now() - started} ms)`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${title}\n     ${String((err && err.stack) || err).split("\n").join("\n     ")}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
