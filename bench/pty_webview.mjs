// Terminal output into the real page: `cat` of a large file through a terminal session whose
// output channel is a page Channel (the loopback WebSocket, acknowledged as the page consumes it).
// Prints MB/s as the page receives it, the message count, and the program's peak resident memory.
//
//   BRIVANE_BINARY=build/brivane scripts/with-session.sh node bench/pty_webview.mjs [megabytes]
import fs from "node:fs";
import path from "node:path";
import { binary, startApp, tempDir } from "../ui/e2e/harness.mjs";

const megabytes = Number(process.argv[2] ?? 100);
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
function programPeakRss(dataHome) {
  const exe = fs.realpathSync(binary);
  for (const pid of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      return hwm ? Math.round(Number(hwm[1]) / 1024) : null;
    } catch {
      // gone or not ours
    }
  }
  return null;
}

const { dir, file } = makeFile();
const app = await startApp();
try {
  await app.browser.setTimeout({ script: 600000 });
  const command = `stty -echo; cat '${file}'; echo "${marker.slice(0, 5)}""${marker.slice(5)}"\n`;
  const result = await app.run(
    async (command, marker) => {
      const { invoke, Channel } = window.__BRIVANE__;
      const channel = new Channel();
      let total = 0;
      let messages = 0;
      let tail = "";
      const decoder = new TextDecoder();
      let finish;
      const done = new Promise((resolve) => (finish = resolve));
      channel.onmessage = (data) => {
        total += data.byteLength;
        messages++;
        tail = (tail + decoder.decode(data.subarray(Math.max(0, data.byteLength - 64)))).slice(-160);
        if (tail.includes(marker + "\r\n")) finish();
      };
      await invoke("create_pty", { id: "bench", rows: 50, cols: 200, shell: "/bin/sh", onData: channel });
      await new Promise((r) => setTimeout(r, 500)); // the shell's start is not measured
      const start = performance.now();
      await invoke("write_pty", { id: "bench", data: command });
      await done;
      const ms = performance.now() - start;
      await invoke("kill_pty", { id: "bench" });
      return { total, messages, ms };
    },
    command,
    marker,
  );
  if (!result.ok) throw new Error(result.value);
  const { total, messages, ms } = result.value;
  const rss = programPeakRss(app.dataHome);
  console.log(
    `cat of a ${megabytes} MB file into the page: ${(megabytes / (ms / 1000)).toFixed(1)} MB/s, ` +
      `${(ms / 1000).toFixed(2)} s, ${messages} messages, ${total} bytes, program peak RSS ${rss ?? "?"} MB`,
  );
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
