// Ordered byte channels from the native side into the real page, with their bound on bytes in
// flight. The program's benchmark commands (present only with BRIVANE_BENCH=1) send numbered
// messages on a channel the page made.
import { appTest, assertEqual } from "./harness.mjs";

const bench = { env: { BRIVANE_BENCH: "1" } };

// Each channel's bound on bytes sent and not yet acknowledged by the page (ChannelServer's window).
const WINDOW = 4 << 20;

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
    // The answer and the channel's bytes travel separately; the last messages may still be on the way.
    for (const end = Date.now() + 10000; indexes.length < 500 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
    return { inOrder: indexes.every((v, i) => v === i), count: indexes.length, sizes: [...sizes] };
  });
  assertEqual(r, { ok: true, value: { inOrder: true, count: 500, sizes: [3000] } });
}, bench);

appTest("a sender waits while its window of bytes is unacknowledged, and goes on after acks", async (app) => {
  const r = await app.run(async (window_) => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    // The count once it is above `floor` and has stopped growing for a while: the sender has
    // caught up and waits.
    const settled = async (read, floor) => {
      let last = read();
      let still = Date.now();
      for (const end = Date.now() + 20000; Date.now() < end; ) {
        await sleep(25);
        const now = read();
        if (now !== last) {
          last = now;
          still = Date.now();
        } else if (now > floor && Date.now() - still >= 400) break;
      }
      return last;
    };
    const chunk = 65536;
    const count = (4 * window_) / chunk;
    let received = 0;
    const ch = new window.__BRIVANE__.Channel();
    ch.manualAck = true;
    ch.onmessage = (d) => (received += d.byteLength);
    let answered = false;
    const done = window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk, count }).then(() => (answered = true));
    const held = await settled(() => received, 0);
    const answeredWhileHeld = answered;
    ch.ack(held);
    const afterOneAck = await settled(() => received, held);
    // From now on acknowledge everything as it comes.
    ch.onmessage = (d) => {
      received += d.byteLength;
      ch.ack(d.byteLength);
    };
    ch.ack(afterOneAck - held);
    await done;
    // The answer and the channel's bytes travel separately; the last bytes may still be on the way.
    for (const end = Date.now() + 10000; received < count * chunk && Date.now() < end; ) await sleep(20);
    return { held, answeredWhileHeld, afterOneAck, total: received };
  }, WINDOW);
  assertEqual(r.value, { held: WINDOW, answeredWhileHeld: false, afterOneAck: 2 * WINDOW, total: 4 * WINDOW }, "bytes");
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
    for (const end = Date.now() + 10000; got < 10240 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
    return got;
  });
  assertEqual(r.value, 10240, "bytes on the new page");
}, bench);

appTest("a channel argument that is not a channel is refused", async (app) => {
  const r = await app.invoke("create_pty", { id: "t", rows: 24, cols: 80, onData: { __channel: 999999 } });
  assertEqual(r.ok, false, "answered ok");
  assertEqual(r.value.startsWith("invalid args `onData` for command `create_pty`"), true, r.value);
});
