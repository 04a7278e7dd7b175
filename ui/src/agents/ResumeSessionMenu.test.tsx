import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { ResumeSessionMenu } from "./ResumeSessionMenu";
import type { AgentSession } from "./catalogue";

const session = (over: Partial<AgentSession>): AgentSession => ({
  id: "0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b",
  agent: "codex",
  title: "Fix the login test",
  cwd: "/proj",
  modified: Math.floor(Date.now() / 1000) - 7200,
  message_count: 4,
  ...over,
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

async function open(workdir: string | null = "/proj") {
  render(<ResumeSessionMenu paneId="p1" workdir={workdir} />);
  fireEvent.click(screen.getByTitle("Resume a past agent session"));
  await flush();
}

beforeEach(() => {
  fakePlatform.reset();
  fakePlatform.handle("write_pty", () => null);
});
afterEach(cleanup);

describe("ResumeSessionMenu", () => {
  it("lists Claude sessions of the folder at first, and a failure reads as an empty history", async () => {
    fakePlatform.fail("list_agent_sessions", "Cannot locate home directory");
    await open();
    expect(fakePlatform.callsOf("list_agent_sessions")).toEqual([{ agent: "claude", cwd: "/proj", limit: 60 }]);
    expect(screen.getByText("No saved sessions for this folder.")).toBeTruthy();
  });

  it("asks for every folder's sessions without a workdir", async () => {
    fakePlatform.handle("list_agent_sessions", () => []);
    await open(null);
    expect(fakePlatform.callsOf("list_agent_sessions")[0].cwd).toBeNull();
    expect(screen.getByText("No saved sessions.")).toBeTruthy();
  });

  it("shows unsupported agents without a call and with Refresh disabled", async () => {
    fakePlatform.handle("list_agent_sessions", () => []);
    await open();
    fireEvent.click(screen.getByTitle("Gemini — history not supported yet"));
    await flush();
    expect(fakePlatform.callsOf("list_agent_sessions")).toHaveLength(1);
    expect(screen.getByText(/Session history for Gemini isn't supported yet\./)).toBeTruthy();
    expect((screen.getByTitle("Refresh") as HTMLButtonElement).disabled).toBe(true);
  });

  it("resumes a chosen Codex session in its own pane, quoting an odd id, and closes", async () => {
    fakePlatform.handle("list_agent_sessions", (a) => (a.agent === "codex" ? [session({}), session({ id: "x y;z", title: "odd" })] : []));
    await open();
    fireEvent.click(screen.getByTitle("Codex"));
    await flush();
    expect(screen.getByText("Fix the login test")).toBeTruthy();
    expect(screen.getAllByText("2h ago · 4 msg")).toHaveLength(2);
    fireEvent.click(screen.getByText("odd"));
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "p1", data: "codex resume 'x y;z'\r" }]);
    await flush();
    expect(screen.queryByText("Resume session")).toBeNull();
  });
});
