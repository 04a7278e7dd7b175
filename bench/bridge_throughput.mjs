// Bridge benchmarks in the real window (prints figures; run by scripts/bench.sh):
//  - channel throughput native -> page for 64 KiB messages on every road measured: the loopback
//    WebSocket (the road channels take), custom-scheme fetch, and script evaluation with base64;
//  - invoke round trip of a small synchronous command (median and p99), and of the bare roads
//    (message handler versus scheme request) answered at once by the dispatcher.
// The program runs with BRIVANE_BENCH=1, which adds its benchmark commands and scheme paths, and
// lets BRIVANE_CHANNEL_WINDOW, BRIVANE_CHANNEL_FRAME (bytes) and BRIVANE_CHANNEL_HOLD_US set the
// channel socket's window, frame size and hold time to compare others with the defaults. Beside
// each rate it prints the CPU time the program and the web view's processes spent per 100 MB,
// which depends much less on what else the machine runs than the rate does.
import os from "node:os";
import { startApp } from "../ui/e2e/harness.mjs";
import { cpuPer100MB, cpuSeconds } from "./bridge_processes.mjs";

const CHUNK = 64 * 1024;
const MB = 1e6;
const load = () => os.loadavg()[0].toFixed(1);

const app = await startApp({ env: { BRIVANE_BENCH: "1" }, requestTimeoutMs: 600_000 });
try {
  const run = async (fn, ...args) => {
    const r = await app.run(fn, ...args);
    if (!r.ok) throw new Error(r.value);
    return r.value;
  };

  const websocket = (chunk, count) =>
    new Promise((resolve, reject) => {
      const total = chunk * count;
      let got = 0;
      const ch = new window.__BRIVANE__.Channel();
      const t0 = performance.now();
      ch.onmessage = (d) => {
        got += d.byteLength;
        if (got >= total) resolve(performance.now() - t0);
      };
      window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk, count }).catch(reject);
    });

  const fetchRoad = async (chunk, count) => {
    const t0 = performance.now();
    let got = 0;
    for (let i = 0; i < count; i++) got += (await (await fetch("/__bench/" + chunk)).arrayBuffer()).byteLength;
    if (got !== chunk * count) throw new Error("short read");
    return performance.now() - t0;
  };

  const evalRoad = (chunk, count) =>
    new Promise((resolve, reject) => {
      const total = chunk * count;
      let got = 0;
      const t0 = performance.now();
      window.__brivaneBenchEval = (b64) => {
        const bin = atob(b64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        got += bytes.byteLength;
        if (got >= total) resolve(performance.now() - t0);
      };
      window.__BRIVANE__.invoke("bench_eval", { chunk, count }).catch(reject);
    });

  const roads = [
    ["loopback WebSocket (channels)", websocket, 2048],
    ["custom-scheme fetch", fetchRoad, 512],
    ["script evaluation + base64", evalRoad, 256],
  ];
  console.log(`channel throughput, native -> page, ${CHUNK / 1024} KiB messages (load ${load()})`);
  const rates = {};
  for (const [name, fn, count] of roads) {
    await run(fn, CHUNK, 16);  // warm-up
    let best = 0;
    const cpu = cpuSeconds(app.dataHome);
    for (let rep = 0; rep < 3; rep++) {
      const ms = await run(fn, CHUNK, count);
      best = Math.max(best, (CHUNK * count) / MB / (ms / 1000));
    }
    rates[name] = best;
    console.log(`  ${name.padEnd(32)} ${best.toFixed(1).padStart(8)} MB/s  (${((CHUNK * count) / MB).toFixed(0)} MB, best of 3)`);
    console.log(`  ${"".padEnd(32)} ${cpuPer100MB(cpu, cpuSeconds(app.dataHome), (3 * CHUNK * count) / MB)}`);
  }
  const ws = rates["loopback WebSocket (channels)"];
  const fetchRate = rates["custom-scheme fetch"];
  console.log(`  WebSocket / fetch: ${(ws / fetchRate).toFixed(1)}x   (goal: >= 100 MB/s and >= 3x)`);

  // The page's clock ticks in whole milliseconds, so calls are timed in batches of 20: each
  // batch gives one per-call figure, and the median and p99 are taken over the batches.
  const rtt = (kind, batches) => {
    const once = {
      command: () => window.__BRIVANE__.invoke("load_app_data", { key: "bench-rtt" }),
      handler: () => window.webkit.messageHandlers.brivane.postMessage("x\ns\nj\nno_such_command\n{}"),
      scheme: () => fetch("/__invoke", { method: "POST", body: "x\ns\nj\nno_such_command\n{}" }).then((r) => r.text()),
    }[kind];
    const BATCH = 20;
    return (async () => {
      for (let i = 0; i < 200; i++) await once();
      const times = [];
      for (let b = 0; b < batches; b++) {
        const t0 = performance.now();
        for (let i = 0; i < BATCH; i++) await once();
        times.push((performance.now() - t0) / BATCH);
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(batches / 2)], p99: times[Math.floor(batches * 0.99)] };
    })();
  };
  console.log(`invoke round trip (load ${load()})`);
  for (const [label, kind] of [
    ["load_app_data (sync command, bridge)", "command"],
    ["bare message handler (not found)", "handler"],
    ["bare scheme request (not found)", "scheme"],
  ]) {
    const r = await run(rtt, kind, 200);
    console.log(`  ${label.padEnd(38)} median ${r.median.toFixed(3)} ms   p99 ${r.p99.toFixed(3)} ms`);
  }
  console.log("  (goal: median < 1 ms for the sync command)");
} finally {
  await app.stop();
}
