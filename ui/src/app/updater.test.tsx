import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { AboutSection } from "../settings/AboutSection";
import { nextUpdateState } from "./updateState";
import { UPDATE_CHECK_PERIOD_MS, UpdaterProvider } from "./updater";

beforeEach(() => {
  vi.useFakeTimers();
  fakePlatform.reset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

function mount() {
  render(
    <UpdaterProvider>
      <AboutSection />
    </UpdaterProvider>,
  );
}

it("moves between the states as the Part's table says", () => {
  expect(nextUpdateState("idle", "found")).toBe("available");
  expect(nextUpdateState("error", "found")).toBe("available");
  expect(nextUpdateState("downloading", "found")).toBe("downloading");
  expect(nextUpdateState("available", "install")).toBe("downloading");
  expect(nextUpdateState("downloading", "failed")).toBe("error");
  expect(nextUpdateState("error", "dismiss")).toBe("available");
});

it("checks at mount and every hour, offers the update, and installs it only on the click", async () => {
  let offered: { version: string; rid: number } | null = null;
  const timeouts: unknown[] = [];
  fakePlatform.handle("plugin:updater|check", (args) => {
    timeouts.push(args.timeout);
    return offered;
  });
  let installs = 0;
  let failInstall = true;
  fakePlatform.handle("plugin:updater|download_and_install", (args) => {
    installs++;
    expect(args.rid).toBe(7);
    if (failInstall) throw "the package's signature does not match";
    return null;
  });
  mount();
  await flush();
  expect(timeouts).toEqual([15000]);
  expect(screen.getByText("Up to date")).toBeTruthy();

  offered = { version: "1.0.2", rid: 7 };
  await act(async () => vi.advanceTimersByTime(UPDATE_CHECK_PERIOD_MS));
  await flush();
  expect(timeouts.length).toBe(2);
  expect(screen.getByText("Version 1.0.2 is available.")).toBeTruthy();
  expect(installs).toBe(0);

  fireEvent.click(screen.getByRole("button", { name: /Update to v1.0.2/ }));
  await flush();
  expect(screen.getByText("The update couldn't be installed. Dismiss and try again.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
  failInstall = false;
  fireEvent.click(screen.getByRole("button", { name: /Update to v1.0.2/ }));
  await flush();
  expect(installs).toBe(2);
  expect(fakePlatform.restarts).toBe(1);
});

it("shows no update row when the build has no feed", async () => {
  mount();
  await flush();
  expect(screen.queryByText("Up to date")).toBeNull();
  expect(screen.queryByText("Updates")).toBeNull();
});
