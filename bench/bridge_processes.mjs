// The processes of an app started by the e2e harness (found by its data folder in their
// environment): the program and the web view's helpers. Used by the benchmarks to print CPU time
// per megabyte beside a rate, a figure that depends much less on what else the machine runs.
import fs from "node:fs";

const TICKS_PER_SECOND = 100;
const NAMES = { brivane: "program", WebKitNetworkPr: "network", WebKitWebProces: "page" };

/** { program, network, page } -> CPU seconds used so far (user + system). */
export function cpuSeconds(dataHome) {
  const mark = `XDG_DATA_HOME=${dataHome}\0`;
  const out = {};
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      const name = NAMES[stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))];
      if (!name) continue;
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
    } catch {
      // gone, or not ours
    }
  }
  return out;
}

/** "program 0.41 s, network 1.20 s, page 0.90 s per 100 MB" from two cpuSeconds readings. */
export function cpuPer100MB(before, after, megabytes) {
  return (
    Object.keys(NAMES)
      .map((k) => NAMES[k])
      .filter((k) => k in after)
      .map((k) => `${k} ${(((after[k] - (before[k] ?? 0)) * 100) / megabytes).toFixed(2)} s`)
      .join(", ") + " CPU per 100 MB"
  );
}
