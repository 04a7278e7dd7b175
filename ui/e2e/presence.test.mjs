// Discord presence from the real program: a stand-in for Discord listens on its socket in the
// program's runtime folder and receives the handshake and the activity at start.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { appTest, assert, assertEqual, tempDir } from "./harness.mjs";

const runtimeDir = tempDir("brivane-presence-");
fs.chmodSync(runtimeDir, 0o700);
const frames = [];
const server = net.createServer((socket) => {
  let buffered = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    while (buffered.length >= 8 && buffered.length >= 8 + buffered.readUInt32LE(4)) {
      const op = buffered.readUInt32LE(0);
      const length = buffered.readUInt32LE(4);
      const payload = JSON.parse(buffered.subarray(8, 8 + length).toString("utf8"));
      buffered = buffered.subarray(8 + length);
      frames.push({ op, payload });
      if (op === 0) {
        const ready = Buffer.from(JSON.stringify({ cmd: "DISPATCH", evt: "READY" }));
        const header = Buffer.alloc(8);
        header.writeUInt32LE(1, 0);
        header.writeUInt32LE(ready.length, 4);
        socket.write(Buffer.concat([header, ready]));
      }
    }
  });
  socket.on("error", () => {});
});
await new Promise((resolve) => server.listen(path.join(runtimeDir, "discord-ipc-0"), resolve));

appTest(
  "presence introduces the program to Discord at start and sends its activity",
  async (app) => {
    try {
      await app.browser.waitUntil(() => frames.length >= 2, { timeout: 15000, timeoutMsg: "no handshake and activity from the program" });
      assertEqual(frames[0], { op: 0, payload: { v: 1, client_id: "987654321" } }, "handshake");
      assertEqual(frames[1].op, 1, "activity frame");
      assertEqual(frames[1].payload.cmd, "SET_ACTIVITY", "command");
      assertEqual(frames[1].payload.args.activity.assets, { large_image: "brivane", large_text: "brivane" }, "assets");
      assert(frames[1].payload.args.pid === app.programPid, `pid ${frames[1].payload.args.pid} is the program's (${app.programPid})`);
    } finally {
      server.close();
    }
  },
  { runtimeDir, env: { BRIVANE_DISCORD_CLIENT_ID: "987654321" } },
);
