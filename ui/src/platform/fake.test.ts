import { beforeEach, describe, expect, it } from "vitest";
import * as real from "./index";
import * as fake from "./fake";
import { fakePlatform } from "./fake";

beforeEach(() => fakePlatform.reset());

describe("platform fake", () => {
  it("exports every value of the real platform module with the same shape", () => {
    for (const [name, value] of Object.entries(real)) {
      expect(fake, name).toHaveProperty(name);
      const f = (fake as Record<string, unknown>)[name];
      expect(typeof f, name).toBe(typeof value);
      if (value && typeof value === "object") expect(Object.keys(f as object).sort(), name).toEqual(Object.keys(value).sort());
    }
  });

  it("answers from registered handlers, records calls and rejects with the error text", async () => {
    fakePlatform.handle("echo", (a) => a.text);
    fakePlatform.fail("broken", "Invalid store key");
    await expect(fake.invoke("echo", { text: "hi" })).resolves.toBe("hi");
    await expect(fake.invoke("broken")).rejects.toBe("Invalid store key");
    await expect(fake.invoke("nothing")).rejects.toBe("Unknown command: nothing");
    expect(fakePlatform.calls.map((c) => c.name)).toEqual(["echo", "broken", "nothing"]);
    expect(fakePlatform.callsOf("echo")).toEqual([{ text: "hi" }]);
  });

  it("delivers events until the listener stops", () => {
    const got: unknown[] = [];
    const stop = fake.listen("memory-updated", (p) => got.push(p));
    fakePlatform.emit("memory-updated", 1);
    stop();
    fakePlatform.emit("memory-updated", 2);
    expect(got).toEqual([1]);
    expect(fakePlatform.listenerCount("memory-updated")).toBe(0);
  });

  it("keeps the window's state through the window operations", async () => {
    await fake.currentWindow.toggleMaximize();
    await fake.currentWindow.setFullscreen(true);
    await fake.currentWindow.startDragging();
    expect(await fake.currentWindow.isFullscreen()).toBe(true);
    expect(fakePlatform.window).toMatchObject({ maximized: true, fullscreen: true, dragStarts: 1 });
  });

  it("lets a command handler push bytes on the channel it was given", async () => {
    const got: string[] = [];
    fakePlatform.handle("create_pty", (a) => {
      (a.onData as fake.FakeChannel).push("hello");
      return null;
    });
    const ch = fake.createChannel((d) => got.push(new TextDecoder().decode(d)));
    await fake.invoke("create_pty", { id: "t1", onData: ch });
    expect(got).toEqual(["hello"]);
  });

  it("routes global shortcuts to their handler", async () => {
    const states: string[] = [];
    const stop = await fake.registerShortcut("CommandOrControl+Shift+Space", (s) => states.push(s));
    fakePlatform.pressShortcut("CommandOrControl+Shift+Space", "Pressed");
    fakePlatform.pressShortcut("Other", "Pressed");
    stop();
    fakePlatform.pressShortcut("CommandOrControl+Shift+Space", "Released");
    expect(states).toEqual(["Pressed"]);
    expect(fakePlatform.shortcuts.has("CommandOrControl+Shift+Space")).toBe(true);
  });
});
