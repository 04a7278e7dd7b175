// The Git tool of a space: finds the repositories of the space's folder, shows one as staged and
// work-tree changes with a diff viewer, and stages, commits, switches, creates and deletes
// branches, pulls and pushes through the native git commands.
//
// Answers may come back out of order (the commands run beside each other): an answer counts only
// while it still belongs to what is shown (the same repository, the latest request of its kind).
// Refreshes do not pile up: requests during a refresh collapse into one more run after it.

import {
  AlertCircleIcon,
  ArrowDownIcon,
  ArrowUpIcon,
  FileDiffIcon,
  GitBranchIcon,
  PlusIcon,
  RefreshCwIcon,
  Trash2Icon,
  XIcon,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { Button, Input, mergeClassNames, useConfirm } from "../kit";
import { invoke, listen } from "../platform";
import { DiffView } from "./DiffView";
import { FileLists } from "./FileLists";
import {
  branchToDelete as chooseBranchToDelete,
  canCommit,
  commitButtonText,
  selectionStillListed,
  shownDiff,
  stagedFiles,
} from "./gitRules";
import type { GitBranch, GitFileStatus, GitRepository, GitSelection, GitStatus } from "./gitTypes";
import { collapsingRunner, latestTicket } from "./refreshRunner";

export interface GitWorkspaceProps {
  workdir?: string;
  enabled: boolean;
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

function Card({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-xs flex-col items-center gap-2 rounded-lg border border-border bg-card p-6 text-center">
        <GitBranchIcon className="size-6 text-muted-foreground" />
        <div className="text-sm font-medium text-foreground">{title}</div>
        <div className="text-xs text-muted-foreground">{text}</div>
      </div>
    </div>
  );
}

const selectClass =
  "h-7 max-w-40 rounded-md border border-input bg-input/30 px-2 text-xs text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export function GitWorkspace({ workdir, enabled }: GitWorkspaceProps) {
  const confirm = useConfirm();
  const [repositories, setRepositories] = useState<GitRepository[]>([]);
  const [selectedRepo, setSelectedRepo] = useState<string | null>(null);
  const [branches, setBranches] = useState<GitBranch[]>([]);
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [selection, setSelection] = useState<GitSelection | null>(null);
  const [diffText, setDiffText] = useState("");
  const [commitMessage, setCommitMessage] = useState("");
  const [loadingCount, setLoadingCount] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [discoveryCount, setDiscoveryCount] = useState(0);
  const [branchFormOpen, setBranchFormOpen] = useState(false);
  const [newBranchName, setNewBranchName] = useState("");
  const [branchToDelete, setBranchToDelete] = useState("");
  const loading = loadingCount > 0;

  // What the answers are checked against: the state as it is now, not as it was at the request.
  const repoRef = useRef<string | null>(null);
  const selectionRef = useRef<GitSelection | null>(null);
  const enabledRef = useRef(enabled);
  repoRef.current = selectedRepo;
  selectionRef.current = selection;
  enabledRef.current = enabled;
  const tickets = useMemo(() => ({ discovery: latestTicket(), status: latestTicket(), diff: latestTicket() }), []);

  const selectRepo = useCallback((path: string | null) => {
    repoRef.current = path;
    setSelectedRepo(path);
  }, []);
  const select = useCallback((next: GitSelection | null) => {
    selectionRef.current = next;
    setSelection(next);
  }, []);
  const clearSelection = useCallback(() => {
    tickets.diff.take();  // an answer still on its way is for a selection no longer shown
    select(null);
    setDiffText("");
  }, [select, tickets]);

  const track = useCallback(async <T,>(work: Promise<T>): Promise<T> => {
    setLoadingCount((n) => n + 1);
    try {
      return await work;
    } finally {
      setLoadingCount((n) => n - 1);
    }
  }, []);

  /** Loads the diff of the selection and shows it while it is still the selection. */
  const loadDiff = useCallback(
    async (repo: string, target: GitSelection) => {
      const ticket = tickets.diff.take();
      const text = await invoke<string>("git_diff", { workdir: repo, path: target.path, staged: target.staged });
      const now = selectionRef.current;
      if (!tickets.diff.isLatest(ticket) || repoRef.current !== repo || !now || now.path !== target.path || now.staged !== target.staged) return;
      setDiffText(shownDiff(text, target.staged));
    },
    [tickets],
  );

  const runRefresh = useCallback(async () => {
    const repo = repoRef.current;
    if (!repo) return;
    const ticket = tickets.status.take();
    setError(null);
    try {
      const [nextStatus, nextBranches] = await track(
        Promise.all([invoke<GitStatus>("git_status", { workdir: repo }), invoke<GitBranch[]>("git_list_branches", { workdir: repo })]),
      );
      if (!tickets.status.isLatest(ticket) || repoRef.current !== repo) return;
      setStatus(nextStatus);
      setBranches(nextBranches);
      setBranchToDelete((current) => chooseBranchToDelete(current, nextBranches));
      const chosen = selectionRef.current;
      if (chosen) {
        if (!selectionStillListed(nextStatus, chosen)) clearSelection();
        else await track(loadDiff(repo, chosen));
      }
    } catch (e) {
      if (repoRef.current === repo) setError(errorText(e));
    }
  }, [clearSelection, loadDiff, tickets, track]);

  const runnerRef = useRef(runRefresh);
  runnerRef.current = runRefresh;
  const refresh = useMemo(() => collapsingRunner(() => runnerRef.current(), () => repoRef.current), []);

  const discover = useCallback(
    async (reset: boolean) => {
      if (!workdir) return;
      const ticket = tickets.discovery.take();
      setError(null);
      if (reset) {
        setRepositories([]);
        selectRepo(null);
        setBranches([]);
        setBranchToDelete("");
        setStatus(null);
        clearSelection();
      }
      try {
        const found = await track(invoke<GitRepository[]>("git_find_repositories", { workdir }));
        if (!tickets.discovery.isLatest(ticket)) return;
        setRepositories(found);
        const kept = found.some((r) => r.path === repoRef.current) ? repoRef.current : (found[0]?.path ?? null);
        selectRepo(kept);
        if (found.length === 0) {
          setBranches([]);
          setBranchToDelete("");
          setStatus(null);
          clearSelection();
        }
        setDiscoveryCount((n) => n + 1);
      } catch (e) {
        if (tickets.discovery.isLatest(ticket)) setError(errorText(e));
      }
    },
    [clearSelection, selectRepo, tickets, track, workdir],
  );

  // Opening the tab, showing the sidebar again, coming back to the space, or a new folder: start
  // afresh from the first repository.
  useEffect(() => {
    if (enabled && workdir) void discover(true);
  }, [enabled, workdir]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (enabled) void refresh();
  }, [enabled, selectedRepo, discoveryCount, selection, refresh]);

  // A git change made by an agent, in whichever space.
  useEffect(
    () =>
      listen<{ area?: unknown }>("ai-control-state-changed", (event) => {
        if (event && event.area === "git" && enabledRef.current) void refresh();
      }),
    [enabled, selectedRepo, refresh],
  );

  const staged = stagedFiles(status);

  const act = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }, []);

  const onSelectFile = useCallback(
    (file: GitFileStatus, stagedSide: boolean) => {
      const repo = repoRef.current;
      if (!repo) return;
      const target = { path: file.path, staged: stagedSide };
      select(target);
      setError(null);
      loadDiff(repo, target).catch((e) => {
        if (repoRef.current === repo) setError(errorText(e));
      });
    },
    [loadDiff, select],
  );

  const onStageToggle = (file: GitFileStatus, stagedSide: boolean) =>
    act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke(stagedSide ? "git_unstage" : "git_stage", { workdir: repo, path: file.path });
      await refresh();
      clearSelection();
    });

  const onCommit = (e: FormEvent) => {
    e.preventDefault();
    if (commitMessage.trim() === "") return;
    void act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke("git_commit", { workdir: repo, message: commitMessage });
      // Cleared only once the commit is made: a refused commit keeps what was typed.
      setCommitMessage("");
      clearSelection();
      await refresh();
    });
  };

  const onSwitchBranch = (name: string) => {
    if (name === status?.branch) return;
    void act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke("git_switch_branch", { workdir: repo, branch: name });
      clearSelection();
      await refresh();
    });
  };

  const closeBranchForm = () => {
    setBranchFormOpen(false);
    setNewBranchName("");
  };

  const onCreateBranch = (e?: FormEvent) => {
    e?.preventDefault();
    const name = newBranchName.trim();
    if (name === "") return;
    void act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke("git_create_branch", { workdir: repo, branch: name });
      closeBranchForm();
      clearSelection();
      await refresh();
    });
  };

  const onDeleteBranch = async () => {
    const name = branchToDelete;
    if (!name) return;
    const yes = await confirm({
      title: "Delete branch",
      description: `Delete local branch "${name}"?`,
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!yes) return;
    await act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke("git_delete_branch", { workdir: repo, branch: name });
      await refresh();
    });
  };

  const onRemote = (command: "git_pull" | "git_push") =>
    act(async () => {
      const repo = repoRef.current;
      if (!repo) return;
      await invoke(command, { workdir: repo });
      await refresh();
    });

  const onChooseRepository = (path: string) => {
    selectRepo(path);
    setBranches([]);
    setBranchToDelete("");
    setStatus(null);
    clearSelection();
    setCommitMessage("");
  };

  if (!workdir) return <Card title="No project folder selected" text="Assign a working directory to this workspace to use Git." />;
  if (!loading && repositories.length === 0)
    return <Card title="No Git repositories found" text="Checked the workspace folder and its direct subfolders." />;

  const repo = repositories.find((r) => r.path === selectedRepo);
  const deletable = branches.filter((b) => !b.current);

  return (
    <div data-slot="git-workspace" className="@container flex h-full min-h-0 flex-col text-sm">
      <header className="flex shrink-0 flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        {repositories.length > 1 && (
          <select aria-label="Repository" className={selectClass} value={selectedRepo ?? ""} onChange={(e) => onChooseRepository(e.target.value)}>
            {repositories.map((r) => (
              <option key={r.path} value={r.path}>
                {r.relativePath}
              </option>
            ))}
          </select>
        )}
        {branches.length > 0 ? (
          <select aria-label="Branch" className={selectClass} value={status?.branch ?? ""} disabled={busy} onChange={(e) => onSwitchBranch(e.target.value)}>
            {branches.map((b) => (
              <option key={b.name} value={b.name}>
                {b.name}
              </option>
            ))}
          </select>
        ) : (
          <span className="truncate text-xs text-muted-foreground" data-slot="git-branch-text">
            {!status || !status.branch
              ? "Loading repository..."
              : `${repositories.length === 1 && repo ? `${repo.relativePath} / ` : ""}${status.branch}`}
          </span>
        )}
        {branchFormOpen ? (
          <form className="flex items-center gap-1" onSubmit={onCreateBranch}>
            <Input
              autoFocus
              className="h-7 w-32 text-xs"
              placeholder="new-branch"
              value={newBranchName}
              onChange={(e) => setNewBranchName(e.target.value)}
            />
            <Button type="submit" size="sm" className="h-7" disabled={busy || newBranchName.trim() === ""}>
              Create
            </Button>
            <Button type="button" size="sm" variant="ghost" className="h-7 px-2" aria-label="Close" title="Close" onClick={closeBranchForm}>
              <XIcon />
            </Button>
          </form>
        ) : (
          <Button size="sm" variant="outline" className="h-7" title="Create branch" disabled={busy} onClick={() => setBranchFormOpen(true)}>
            <PlusIcon />
            Branch
          </Button>
        )}
        {deletable.length > 0 && (
          <select aria-label="Branch to delete" className={selectClass} value={branchToDelete} disabled={busy} onChange={(e) => setBranchToDelete(e.target.value)}>
            {deletable.map((b) => (
              <option key={b.name} value={b.name}>
                delete: {b.name}
              </option>
            ))}
          </select>
        )}
        <Button
          size="sm"
          variant="outline"
          className="h-7 px-2"
          title="Delete a non-current local branch"
          aria-label="Delete a non-current local branch"
          disabled={busy || branchToDelete === ""}
          onClick={() => void onDeleteBranch()}
        >
          <Trash2Icon />
        </Button>
        {status?.upstream && (
          <span data-slot="git-upstream" className="hidden items-center gap-1 rounded-full border border-border px-2 py-0.5 text-xs text-muted-foreground sm:flex">
            {status.upstream}
            {status.ahead > 0 && (
              <span className="flex items-center text-brand">
                <ArrowUpIcon className="size-3" />
                {status.ahead}
              </span>
            )}
            {status.behind > 0 && (
              <span className="flex items-center text-amber-400">
                <ArrowDownIcon className="size-3" />
                {status.behind}
              </span>
            )}
          </span>
        )}
        <Button size="sm" variant="outline" className="h-7" title="Pull fast-forward updates" disabled={busy || !selectedRepo} onClick={() => void onRemote("git_pull")}>
          Pull
        </Button>
        <Button size="sm" variant="outline" className="h-7" title="Push current branch" disabled={busy || !selectedRepo} onClick={() => void onRemote("git_push")}>
          Push
        </Button>
        <Button size="sm" variant="ghost" className="ml-auto h-7" disabled={loading || busy} onClick={() => void discover(false)}>
          <RefreshCwIcon className={mergeClassNames(loading && "animate-spin")} />
          Refresh
        </Button>
      </header>
      {error !== null && (
        <div role="alert" data-slot="git-error" className="flex shrink-0 items-center gap-2 border-b border-border bg-rose-500/10 px-3 py-1.5 text-xs text-rose-300">
          <AlertCircleIcon className="size-4 shrink-0" />
          <span className="truncate">{error}</span>
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col @3xl:flex-row">
        <section className="flex max-h-[45%] min-h-0 shrink-0 flex-col border-b border-border @3xl:max-h-none @3xl:w-80 @3xl:border-r @3xl:border-b-0">
          <FileLists status={status} selection={selection} busy={busy} onSelect={onSelectFile} onStageToggle={(f, s) => void onStageToggle(f, s)} />
          <form className="flex shrink-0 flex-col gap-1.5 border-t border-border p-2" onSubmit={onCommit}>
            <label htmlFor="git-commit-message" className="text-xs font-medium text-muted-foreground">
              Commit
            </label>
            <textarea
              id="git-commit-message"
              rows={3}
              placeholder="Commit message"
              className="resize-none rounded-md border border-input bg-input/30 px-2 py-1 text-xs text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
              value={commitMessage}
              onChange={(e) => setCommitMessage(e.target.value)}
            />
            <Button type="submit" size="sm" disabled={!canCommit(commitMessage, staged.length, busy)}>
              {commitButtonText(staged.length)}
            </Button>
          </form>
        </section>
        <section className="flex min-h-0 min-w-0 flex-1 flex-col">
          {selection ? (
            <>
              <div className="z-10 flex shrink-0 items-center gap-2 border-b border-border bg-background px-3 py-1.5 text-xs">
                <FileDiffIcon className="size-4 shrink-0 text-muted-foreground" />
                <span className="truncate font-mono">{selection.path}</span>
                <span className="shrink-0 rounded bg-muted px-1.5 py-0.5 text-[10px] text-muted-foreground">
                  {selection.staged ? "staged diff" : "working diff"}
                </span>
              </div>
              <DiffView text={diffText} />
            </>
          ) : (
            <div className="flex flex-1 items-center justify-center p-4 text-xs text-muted-foreground">Select a changed file to inspect its diff.</div>
          )}
        </section>
      </div>
    </div>
  );
}
