// Terminal output into the real page: `cat` of a large file through a terminal session whose
// output channel is a page Channel (the loopback WebSocket, acknowledged as the page consumes it).
// Prints MB/s as the page receives it for each run, the message count, and the program's resident
// memory: idle (shell started, before the first run) and its peak during the runs. First it prints
// what the kernel's pseudo-terminal carries on this machine with a minimal reader (`script`, output
// thrown away): no terminal session can go faster than that.
//
//   BRIVANE_BINARY=build/brivane scripts/with-session.sh node bench/pty_webview.mjs [megabytes] [runs]
// (with BRIVANE_BENCH=1 the channel settings of bench/bridge_throughput.mjs apply here too)
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binary, startApp, tempDir } from "../ui/e2e/harness.mjs";
import { cpuPer100MB, cpuSeconds } from "./bridge_processes.mjs";

const megabytes = Number(process.argv[2] ?? 100);
const runs = Number(process.argv[3] ?? 3);
const marker = "BENCH-DONE";

function makeFile() {
  const dir = tempDir("brivane-bench-");
  const file = path.join(dir, "big.txt");
  let line = "";
  for (let i = 0; i < 99; i++) line += String.fromCharCode(33 + ((i * 7) % 90));
  const block = (line + "\n").repeat(10000); // 1 MB
  const fd = fs.openSync(file, "w");
  for (let i = 0; i < megabytes; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return { dir, file };
}

// The program's process: the one running the binary with this app's data folder.
function programPid(dataHome) {
  const exe = fs.realpathSync(binary);
  for (const pid of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`XDG_DATA_HOME=${dataHome}`)) return pid;
    } catch {
      // gone or not ours
    }
  }
  return null;
}

/** { rss, peak } in MB from /proc/<pid>/status. */
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const mb = (key) => Math.round(Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(status)?.[1] ?? NaN) / 1024);
  return { rss: mb("VmRSS"), peak: mb("VmHWM") };
}

const load = () => os.loadavg()[0].toFixed(1);

/** MB/s of `cat file` through a pseudo-terminal read by `script` (best of `times`), or null. */
function ptyCeiling(file, times) {
  let best = null;
  for (let i = 0; i < times; i++) {
    const t0 = performance.now();
    const r = spawnSync("script", ["-q", "-e", "-c", `cat '${file}'`, "/dev/null"], { stdio: ["ignore", "ignore", "ignore"] });
    if (r.status !== 0) return null;
    best = Math.max(best ?? 0, megabytes / ((performance.now() - t0) / 1000));
  }
  return best;
}

const { dir, file } = makeFile();
const ceiling = ptyCeiling(file, 3);
console.log(
  `pseudo-terminal alone (cat | pty | script > /dev/null): ` +
    (ceiling ? `${ceiling.toFixed(1)} MB/s, best of 3 (load ${load()})` : "not measured (no `script`)"),
);
const app = await startApp({ requestTimeoutMs: 600_000 });
try {
  await app.browser.setTimeout({ script: 600000 });
  const pid = programPid(app.dataHome);
  const started = await app.run(async () => {
    const { invoke, Channel } = window.__BRIVANE__;
    const channel = new Channel();
    const bench = (window.__ptyBench = { channel, onData: null });
    channel.onmessage = (data) => bench.onData && bench.onData(data);
    await invoke("create_pty", { id: "bench", rows: 50, cols: 200, shell: "/bin/sh", onData: channel });
    await invoke("write_pty", { id: "bench", data: "stty -echo\n" });
    await new Promise((r) => setTimeout(r, 1000)); // the shell's start is not measured
  });
  if (!started.ok) throw new Error(started.value);
  const idle = pid ? memory(pid) : null;
  // What the processes use while nothing streams, to read the figures per run against.
  const idleCpu = cpuSeconds(app.dataHome);
  await new Promise((r) => setTimeout(r, 3000));
  console.log(`  idle: ${cpuPer100MB(idleCpu, cpuSeconds(app.dataHome), 100).replace("per 100 MB", "per 3 s")}`);
  // Peak resident memory from here on: writing 5 to clear_refs resets the process's VmHWM.
  if (pid) fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");

  console.log(`cat of a ${megabytes} MB file into the page (terminal session -> channel -> page, acknowledged as read)`);
  let best = 0;
  for (let run = 1; run <= runs; run++) {
    const before = load();
    const cpu = cpuSeconds(app.dataHome);
    const command = `cat '${file}'; echo "${marker.slice(0, 5)}""${marker.slice(5)}"\n`;
    const result = await app.run(
      async (command, marker) => {
        const { invoke } = window.__BRIVANE__;
        const bench = window.__ptyBench;
        let total = 0;
        let messages = 0;
        let tail = "";
        const decoder = new TextDecoder();
        let finish;
        const done = new Promise((resolve) => (finish = resolve));
        bench.onData = (data) => {
          total += data.byteLength;
          messages++;
          tail = (tail + decoder.decode(data.subarray(Math.max(0, data.byteLength - 64)))).slice(-160);
          if (tail.includes(marker + "\r\n")) finish();
        };
        const start = performance.now();
        await invoke("write_pty", { id: "bench", data: command });
        await done;
        bench.onData = null;
        return { total, messages, ms: performance.now() - start };
      },
      command,
      marker,
    );
    if (!result.ok) throw new Error(result.value);
    const { total, messages, ms } = result.value;
    const rate = megabytes / (ms / 1000);
    best = Math.max(best, rate);
    console.log(
      `  run ${run}: ${rate.toFixed(1).padStart(6)} MB/s  ${(ms / 1000).toFixed(2)} s  ${messages} messages  ` +
        `${total} bytes  (load ${before} -> ${load()})`,
    );
    console.log(`         ${cpuPer100MB(cpu, cpuSeconds(app.dataHome), total / 1e6)}`);
  }
  const after = pid ? memory(pid) : null;
  console.log(`  best ${best.toFixed(1)} MB/s   (goal: >= 100 MB/s)`);
  if (idle && after)
    console.log(
      `  program RSS: idle ${idle.rss} MB, peak during the runs ${after.peak} MB ` +
        `(+${after.peak - idle.rss} MB; goal: < 64 MB above idle)`,
    );
  else console.log("  program RSS: the program's process was not found");
  await app.invoke("kill_pty", { id: "bench" });
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
