import { expect, it } from "vitest";
import { collapsingRunner, latestTicket } from "./refreshRunner";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

it("collapses requests made during a run into one more run after it", async () => {
  const runs: ReturnType<typeof deferred>[] = [];
  const request = collapsingRunner(() => {
    const d = deferred();
    runs.push(d);
    return d.promise;
  });
  const first = request();
  const during = [request(), request(), request()];
  expect(runs).toHaveLength(1);
  let settled = 0;
  for (const p of during) void p.then(() => settled++);
  runs[0].resolve();
  await first;
  await Promise.resolve();
  expect(runs).toHaveLength(2);
  expect(settled).toBe(0); // waits for the run that began after the requests
  runs[1].resolve();
  await Promise.all(during);
  expect(settled).toBe(3);
  expect(runs).toHaveLength(2);
  // A failed run does not stop the next one.
  const failing = collapsingRunner(() => Promise.reject(new Error("x")));
  await expect(failing()).resolves.toBeUndefined();
});

it("starts at once for another key instead of waiting behind a run for the old one", async () => {
  let key = "one";
  const runs: { key: string; d: ReturnType<typeof deferred> }[] = [];
  const request = collapsingRunner(
    () => {
      const d = deferred();
      runs.push({ key, d });
      return d.promise;
    },
    () => key,
  );
  void request();
  key = "two";
  const second = request();
  expect(runs.map((r) => r.key)).toEqual(["one", "two"]);
  runs[1].d.resolve();
  await second; // settles while the run for "one" still hangs
  runs[0].d.resolve();
});

it("tells the latest ticket from older ones", () => {
  const t = latestTicket();
  const a = t.take();
  const b = t.take();
  expect(t.isLatest(a)).toBe(false);
  expect(t.isLatest(b)).toBe(true);
});
