import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { UpdaterProvider } from "../app/updater";
import { ConfirmProvider } from "../kit";
import { fakePlatform } from "../platform/fake";
import { isChimeEnabled, setChimeEnabled } from "../terminal/chime";
import { updateRowView } from "./AboutSection";
import { SettingsDialog } from "./SettingsDialog";
import { SOUND_NOTIFICATIONS_KEY, SoundNotificationsProvider } from "./soundNotifications";

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
let appData: Map<string, string>;

beforeEach(() => {
  fakePlatform.reset();
  localStorage.clear();
  setChimeEnabled(true);
  appData = new Map();
  fakePlatform.handle("load_app_data", (a) => appData.get(String(a.key)) ?? null);
  fakePlatform.handle("save_app_data", (a) => {
    appData.set(String(a.key), String(a.value));
    return null;
  });
});
afterEach(cleanup);

function renderDialog(initialTab?: "ai" | "about" | "notifications") {
  const onOpenChange = vi.fn();
  render(
    <ConfirmProvider>
      <UpdaterProvider>
        <SoundNotificationsProvider>
          <SettingsDialog open onOpenChange={onOpenChange} initialTab={initialTab} />
        </SoundNotificationsProvider>
      </UpdaterProvider>
    </ConfirmProvider>,
  );
  return onOpenChange;
}

const title = () => screen.getByRole("dialog").querySelector("h2")!.textContent;
const highlighted = () => screen.getByRole("dialog").querySelector("[aria-current=page]")!.textContent;

describe("settings frame", () => {
  it("lists the six sections in order and opens on AI Control without an initial tab", () => {
    renderDialog();
    const nav = screen.getByRole("dialog").querySelectorAll("nav button");
    expect([...nav].map((b) => b.textContent)).toEqual([
      "AI Control",
      "DAVevaza",
      "Notifications",
      "Speech to Text",
      "Screenshots",
      "About",
    ]);
    expect(title()).toBe("AI Control");
  });

  it("opens on the initial tab, and the title follows the highlighted entry", async () => {
    fakePlatform.version = "3.1.0";
    renderDialog("about");
    expect(title()).toBe("About");
    expect(screen.getByText("Desktop")).toBeTruthy();
    await settle();
    expect(screen.getByText("Version 3.1.0")).toBeTruthy();
    for (const label of ["DAVevaza", "Notifications", "AI Control"]) {
      fireEvent.click(screen.getByRole("button", { name: label }));
      expect([title(), highlighted()]).toEqual([label, label]);
    }
  });

  it("reports Escape as closing", () => {
    const onOpenChange = renderDialog();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

describe("sound notifications", () => {
  it.each<[string, string | null, string | undefined, boolean]>([
    ["neither value: on", null, undefined, true],
    ["browser storage only", "false", undefined, false],
    ["app data wins once read", "true", "false", false],
    ["an app-data value that is no flag is ignored", "false", "maybe", false],
  ])("%s", async (_name, browser, file, expected) => {
    if (browser !== null) localStorage.setItem(SOUND_NOTIFICATIONS_KEY, browser);
    if (file !== undefined) appData.set(SOUND_NOTIFICATIONS_KEY, file);
    renderDialog("notifications");
    await settle();
    const toggle = screen.getByRole("switch", { name: "Sound notifications" });
    expect(toggle.getAttribute("aria-checked")).toBe(String(expected));
  });

  it("switching off writes both stores and silences the chime", async () => {
    renderDialog("notifications");
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Sound notifications" }));
    await settle();
    expect(localStorage.getItem(SOUND_NOTIFICATIONS_KEY)).toBe("false");
    expect(appData.get(SOUND_NOTIFICATIONS_KEY)).toBe("false");
    expect(isChimeEnabled()).toBe(false);
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");
  });

  it("keeps the choice for this run when the app-data file cannot be written", async () => {
    fakePlatform.fail("save_app_data", "Read-only file system (os error 30)");
    renderDialog("notifications");
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Sound notifications" }));
    await settle();
    expect(localStorage.getItem(SOUND_NOTIFICATIONS_KEY)).toBe("false");
    expect(isChimeEnabled()).toBe(false);
  });
});

describe("update row", () => {
  it.each([
    ["downloading", "1.2.0", "downloading"],
    ["error", "1.2.0", "error"],
    ["available", "1.2.0", "available"],
    ["available", null, "current"],
    ["idle", "1.2.0", "current"],
  ] as const)("status %s, latest %s: %s", (status, latestVersion, kind) => {
    expect(updateRowView({ status, latestVersion }).kind).toBe(kind);
  });
});
