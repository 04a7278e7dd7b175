import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { deferred, fakePlatform } from "../platform/fake";
import { AiControlSettings, COPIED_MS } from "./AiControlSettings";
import { clientRowView, type McpClientStatus, type McpServerInfo } from "./mcpTypes";

const ENDPOINT = "http://127.0.0.1:43210/mcp";
const ON: McpServerInfo = { enabled: true, running: true, endpoint: ENDPOINT };
const OFF: McpServerInfo = { enabled: false, running: false, endpoint: null };
const LABELS = ["Claude Code", "Codex CLI", "OpenCode", "Gemini CLI", "Droid", "Pi"];

const status = (label: string, over: Partial<McpClientStatus> = {}): McpClientStatus => ({
  id: label.toLowerCase(),
  label,
  installed: true,
  supported: label !== "Pi",
  configured: false,
  success: null,
  message: `${label} message`,
  ...over,
});
const rows = (over: Record<string, Partial<McpClientStatus>> = {}) => LABELS.map((l) => status(l, over[l]));

const settle = () => act(async () => {});
const text = (slot: string) => document.querySelector(`[data-slot=${slot}]`)?.textContent ?? null;
const connectButton = () => screen.getByRole("button", { name: /Connect all|Connecting/ }) as HTMLButtonElement;
const copyButton = () => screen.getByTitle("Copy MCP endpoint") as HTMLButtonElement;
const shownRows = () =>
  [...document.querySelectorAll("[data-client-id]")].map((r) => [
    r.querySelector("span")!.textContent,
    r.querySelector("[data-slot=client-word]")!.textContent,
    r.querySelector("p")?.textContent ?? null,
  ]);

beforeEach(() => fakePlatform.reset());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("agent tool rows", () => {
  it.each([
    [{ installed: false, supported: false, success: null }, "Not installed", "muted", false],
    [{ installed: true, supported: false, success: null }, "Manual setup", "muted", true],
    [{ installed: true, supported: true, configured: true, success: false }, "Failed", "error", true],
    [{ installed: true, supported: true, configured: true, success: true }, "Connected", "ok", true],
    [{ installed: true, supported: true, configured: true, success: null }, "Connected", "ok", false],
    [{ installed: true, supported: true, configured: false, success: null }, "Ready", "muted", false],
    [{ installed: false, supported: true, success: false }, "Not installed", "error", true],
  ] as const)("%o reads %s", (over, word, tone, showMessage) => {
    expect(clientRowView(status("X", over))).toEqual({ word, tone, showMessage });
  });
});

describe("AiControlSettings", () => {
  it("opens on a stopped server, switches it on, connects all and switches off again", async () => {
    fakePlatform.handle("get_mcp_server_info", () => OFF);
    fakePlatform.fail("get_mcp_client_statuses", "MCP server is not running");
    render(<AiControlSettings />);
    expect(text("server-state")).toBe("Checking server");
    expect(screen.getByText("Detecting installed agents")).toBeTruthy();
    await settle();
    expect(text("server-state")).toBe("Unavailable");
    expect(text("mcp-endpoint")).toBe("MCP endpoint is not available");
    expect(copyButton().disabled).toBe(true);
    expect(connectButton().disabled).toBe(true);
    expect(shownRows()).toEqual([]);
    expect(text("ai-control-error")).toBeNull();

    fakePlatform.handle("set_mcp_enabled", ({ enabled }) => (enabled ? ON : OFF));
    fakePlatform.handle("get_mcp_client_statuses", () => rows({ Droid: { installed: false, supported: true }, Pi: {} }));
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    expect(fakePlatform.callsOf("set_mcp_enabled")).toEqual([{ enabled: true }]);
    expect(text("server-state")).toBe("Running locally");
    expect(text("mcp-endpoint")).toBe(ENDPOINT);
    expect(shownRows().map((r) => r[0])).toEqual(LABELS);
    expect(shownRows()[5]).toEqual(["Pi", "Manual setup", "Pi message"]);
    expect(connectButton().disabled).toBe(false);

    fakePlatform.handle("configure_mcp_clients", () =>
      rows({
        "Claude Code": { configured: true, success: true },
        Droid: { success: false, message: "Configure this authenticated endpoint manually." },
        Pi: {},
        "Codex CLI": { installed: false, message: "Skipped because the CLI is not installed." },
      }),
    );
    fireEvent.click(connectButton());
    expect(connectButton().textContent).toBe("Connecting");
    await settle();
    expect(shownRows()[0]).toEqual(["Claude Code", "Connected", "Claude Code message"]);
    expect(shownRows()[1]).toEqual(["Codex CLI", "Not installed", null]);
    expect(shownRows()[4]).toEqual(["Droid", "Failed", "Configure this authenticated endpoint manually."]);
    expect(document.querySelector("[data-client-id=droid]")!.className).toContain("text-destructive");

    fireEvent.click(screen.getByRole("switch"));
    await settle();
    expect(shownRows()).toEqual([]);
    expect(text("server-state")).toBe("Unavailable");
    expect(connectButton().disabled).toBe(true);
  });

  it("shows a failed switch or connection under the list and keeps the rows", async () => {
    fakePlatform.handle("get_mcp_server_info", () => ON);
    fakePlatform.handle("get_mcp_client_statuses", () => rows());
    fakePlatform.fail("configure_mcp_clients", "MCP server is not running");
    fakePlatform.fail("set_mcp_enabled", "Address already in use (os error 98)");
    render(<AiControlSettings />);
    await settle();
    fireEvent.click(connectButton());
    await settle();
    expect(text("ai-control-error")).toBe("MCP server is not running");
    expect(shownRows()).toHaveLength(6);
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    expect(text("ai-control-error")).toBe("Address already in use (os error 98)");
    expect(text("server-state")).toBe("Running locally");
  });

  it("drops answers that a later switch has overtaken", async () => {
    const opening = deferred<McpClientStatus[]>();
    const configure = deferred<McpClientStatus[]>();
    fakePlatform.handle("get_mcp_server_info", () => ON);
    fakePlatform.handle("get_mcp_client_statuses", () => opening.promise);
    fakePlatform.handle("set_mcp_enabled", ({ enabled }) => (enabled ? ON : OFF));
    render(<AiControlSettings />);
    await settle();
    // Switched off before the opening list arrived: the late list does not fill the box.
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    opening.resolve(rows());
    await settle();
    expect(text("server-state")).toBe("Unavailable");
    expect(shownRows()).toEqual([]);

    // On again, "Connect all", then off while it runs: its rows are not shown for the stopped server.
    fakePlatform.handle("get_mcp_client_statuses", () => rows());
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    fakePlatform.handle("configure_mcp_clients", () => configure.promise);
    fireEvent.click(connectButton());
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    configure.resolve(rows({ "Claude Code": { configured: true, success: true } }));
    await settle();
    expect(shownRows()).toEqual([]);
    expect(connectButton().textContent).toBe("Connect all");
  });

  it("shows the copy mark only after the clipboard took the endpoint, for 1.5 s from the first copy", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    fakePlatform.handle("get_mcp_server_info", () => ON);
    fakePlatform.handle("get_mcp_client_statuses", () => rows());
    render(<AiControlSettings />);
    await settle();
    const marked = () => copyButton().querySelector(".lucide-check") !== null;

    fireEvent.click(copyButton());
    await settle();
    expect(writeText).toHaveBeenCalledWith(ENDPOINT);
    expect(marked()).toBe(false);

    fireEvent.click(copyButton());
    await settle();
    expect(marked()).toBe(true);
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(copyButton());
    await settle();
    act(() => vi.advanceTimersByTime(COPIED_MS - 1000));
    expect(marked()).toBe(false);
    quiet.mockRestore();
  });
});
