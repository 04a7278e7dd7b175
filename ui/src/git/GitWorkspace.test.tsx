import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.setConfig({ testTimeout: 30_000 });
// Answers come through promises and renders that a busy machine slows down.
configure({ asyncUtilTimeout: 10_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { ConfirmProvider } from "../kit";
import { fakePlatform } from "../platform/fake";
import { GitWorkspace } from "./GitWorkspace";
import type { GitStatus } from "./gitTypes";

const repo = (name: string) => ({ name, path: `/w/${name}`, relativePath: name });
const statusOf = (files: [string, string, string][], branch = "main"): GitStatus => ({
  isRepository: true,
  branch,
  upstream: null,
  ahead: 0,
  behind: 0,
  files: files.map(([path, x, y]) => ({ path, originalPath: null, indexStatus: x, worktreeStatus: y })),
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  fakePlatform.reset();
  fakePlatform.handle("git_find_repositories", () => [repo("app")]);
  fakePlatform.handle("git_status", () => statusOf([["a.txt", "M", " "]]));
  fakePlatform.handle("git_list_branches", () => [
    { name: "main", current: true },
    { name: "old", current: false },
  ]);
  fakePlatform.handle("git_diff", () => "");
});
afterEach(cleanup);

function show(props: { workdir?: string; enabled: boolean }) {
  const view = (p: typeof props) => (
    <ConfirmProvider>
      <GitWorkspace {...p} />
    </ConfirmProvider>
  );
  const r = render(view(props));
  return { rerender: (p: typeof props) => r.rerender(view(p)) };
}
const rows = () => [...document.querySelectorAll<HTMLElement>("[data-slot=git-file-row]")].map((r) => r.dataset.path);

it("shows the cards for no folder and for no repository", async () => {
  show({ enabled: true });
  expect(screen.getByText("No project folder selected")).toBeTruthy();
  expect(fakePlatform.calls).toEqual([]);
  cleanup();
  fakePlatform.handle("git_find_repositories", () => []);
  show({ workdir: "/w", enabled: true });
  await screen.findByText("No Git repositories found");
  expect(screen.getByText("Checked the workspace folder and its direct subfolders.")).toBeTruthy();
});

it("drops a status answer of a repository no longer selected", async () => {
  fakePlatform.handle("git_find_repositories", () => [repo("one"), repo("two")]);
  const slow = deferred<GitStatus>();
  fakePlatform.handle("git_status", (a) => (a.workdir === "/w/one" ? slow.promise : statusOf([["two.txt", " ", "M"]])));
  show({ workdir: "/w", enabled: true });
  const picker = await screen.findByLabelText("Repository");
  fireEvent.change(picker, { target: { value: "/w/two" } });
  await waitFor(() => expect(rows()).toEqual(["two.txt"]));
  await act(async () => slow.resolve(statusOf([["one.txt", " ", "M"]])));
  expect(rows()).toEqual(["two.txt"]);
});

it("drops a diff answer older than the latest request", async () => {
  fakePlatform.handle("git_status", () => statusOf([["a.txt", " ", "M"], ["b.txt", " ", "M"]]));
  const slowA = deferred<string>();
  fakePlatform.handle("git_diff", (a) => (a.path === "a.txt" ? slowA.promise : "@@ -1 +1 @@\n-b old\n+b new"));
  show({ workdir: "/w", enabled: true });
  await waitFor(() => expect(rows()).toEqual(["a.txt", "b.txt"]));
  fireEvent.click(document.querySelector("[data-path='a.txt']")!);
  fireEvent.click(document.querySelector("[data-path='b.txt']")!);
  await screen.findByText("+b new");
  await act(async () => slowA.resolve("@@ -1 +1 @@\n-a old\n+a new"));
  expect(screen.queryByText("+a new")).toBeNull();
  expect(screen.getByText("working diff")).toBeTruthy();
});

it("refreshes on an agent's git change only while enabled, collapsing requests", async () => {
  const { rerender } = show({ workdir: "/w", enabled: true });
  await waitFor(() => expect(rows()).toEqual(["a.txt"]));
  const before = fakePlatform.callsOf("git_status").length;
  const hold = deferred<GitStatus>();
  fakePlatform.handle("git_status", () => hold.promise);
  act(() => {
    for (let i = 0; i < 5; i++) fakePlatform.emit("ai-control-state-changed", { area: "git", spaceId: "other" });
    fakePlatform.emit("ai-control-state-changed", { area: "kanban" });
  });
  await act(async () => hold.resolve(statusOf([["b.txt", "A", " "]])));
  await waitFor(() => expect(rows()).toEqual(["b.txt"]));
  // One run, then one more for everything asked during it.
  expect(fakePlatform.callsOf("git_status").length - before).toBe(2);

  rerender({ workdir: "/w", enabled: false });
  const hidden = fakePlatform.callsOf("git_status").length;
  act(() => fakePlatform.emit("ai-control-state-changed", { area: "git" }));
  await act(async () => {});
  expect(fakePlatform.callsOf("git_status").length).toBe(hidden);
});

it("keeps the message of a refused commit and clears it after a commit", async () => {
  show({ workdir: "/w", enabled: true });
  const button = await screen.findByRole("button", { name: "Commit 1 file" });
  const field = screen.getByPlaceholderText("Commit message") as HTMLTextAreaElement;
  fireEvent.change(field, { target: { value: "  " } });
  expect((button as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(field, { target: { value: "fix\n" } });
  fakePlatform.fail("git_commit", "hook refused");
  fireEvent.click(button);
  await screen.findByText("hook refused");
  expect(field.value).toBe("fix\n");
  fakePlatform.handle("git_commit", () => "[main 123] fix");
  fireEvent.click(button);
  await waitFor(() => expect(field.value).toBe(""));
  expect(fakePlatform.callsOf("git_commit").at(-1)).toEqual({ workdir: "/w/app", message: "fix\n" });
});

it("deletes a branch only when confirmed, and never offers the current one", async () => {
  fakePlatform.handle("git_delete_branch", () => null);
  show({ workdir: "/w", enabled: true });
  const choice = (await screen.findByLabelText("Branch to delete")) as HTMLSelectElement;
  expect([...choice.options].map((o) => o.textContent)).toEqual(["delete: old"]);
  const del = screen.getByRole("button", { name: "Delete a non-current local branch" });
  fireEvent.click(del);
  await screen.findByText('Delete local branch "old"?');
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await waitFor(() => expect(screen.queryByText('Delete local branch "old"?')).toBeNull());
  expect(fakePlatform.callsOf("git_delete_branch")).toEqual([]);
  fireEvent.click(del);
  fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
  await waitFor(() => expect(fakePlatform.callsOf("git_delete_branch")).toEqual([{ workdir: "/w/app", branch: "old" }]));
  // Switching to the current branch calls nothing.
  fireEvent.change(screen.getByLabelText("Branch"), { target: { value: "main" } });
  expect(fakePlatform.callsOf("git_switch_branch")).toEqual([]);
});
