// Ordered byte channels from the native side into the real page, with their bound on bytes in
// flight. The program's benchmark commands (present only with BRIVANE_BENCH=1) send numbered
// messages on a channel the page made.
import { appTest, assertEqual } from "./harness.mjs";

const bench = { env: { BRIVANE_BENCH: "1" } };

appTest("messages arrive whole and in order", async (app) => {
  const r = await app.run(async () => {
    const indexes = [];
    const sizes = new Set();
    const ch = new window.__BRIVANE__.Channel();
    ch.onmessage = (d) => {
      indexes.push(new DataView(d.buffer, d.byteOffset, 4).getUint32(0, true));
      sizes.add(d.byteLength);
    };
    await window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk: 3000, count: 500 });
    await new Promise((r) => setTimeout(r, 100));
    return { inOrder: indexes.every((v, i) => v === i), count: indexes.length, sizes: [...sizes] };
  });
  assertEqual(r, { ok: true, value: { inOrder: true, count: 500, sizes: [3000] } });
}, bench);

appTest("a sender waits while 1 MiB is unacknowledged, and goes on after acks", async (app) => {
  const r = await app.run(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    let received = 0;
    const ch = new window.__BRIVANE__.Channel();
    ch.manualAck = true;
    ch.onmessage = (d) => (received += d.byteLength);
    let answered = false;
    const done = window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk: 65536, count: 64 }).then(() => (answered = true));
    await sleep(800);
    const held = received;
    const answeredWhileHeld = answered;
    ch.ack(held);
    await sleep(800);
    const afterOneAck = received;
    // From now on acknowledge everything as it comes.
    ch.onmessage = (d) => {
      received += d.byteLength;
      ch.ack(d.byteLength);
    };
    ch.ack(afterOneAck - held);
    await done;
    // The answer and the channel's bytes travel separately; the last bytes may still be on the way.
    for (let i = 0; i < 50 && received < 4 << 20; i++) await sleep(20);
    return { held, answeredWhileHeld, afterOneAck, total: received };
  });
  assertEqual(r.value, { held: 1 << 20, answeredWhileHeld: false, afterOneAck: 2 << 20, total: 4 << 20 }, "bytes");
}, bench);

appTest("a reloaded page ends its channels; the sender is released", async (app) => {
  await app.run(() => {
    const ch = new window.__BRIVANE__.Channel();
    ch.manualAck = true;
    ch.onmessage = () => {};
    window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk: 65536, count: 1000 });
    return new Promise((r) => setTimeout(r, 300));
  });
  await app.browser.refresh();
  await app.browser.waitUntil(() => app.browser.execute(() => !!window.__BRIVANE__), { timeout: 10000 });
  // The blocked sender saw its channel end; a new channel on the new page works.
  const r = await app.run(async () => {
    let got = 0;
    const ch = new window.__BRIVANE__.Channel();
    ch.onmessage = (d) => (got += d.byteLength);
    await window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk: 1024, count: 10 });
    await new Promise((r) => setTimeout(r, 100));
    return got;
  });
  assertEqual(r.value, 10240, "bytes on the new page");
}, bench);

appTest("a channel argument that is not a channel is refused", async (app) => {
  const r = await app.invoke("create_pty", { id: "t", rows: 24, cols: 80, onData: { __channel: 999999 } });
  assertEqual(r.ok, false, "answered ok");
  assertEqual(r.value.startsWith("invalid args `onData` for command `create_pty`"), true, r.value);
});
