// The Skills tool: a searchable, filterable gallery of the agent skills on the machine and in the
// space's project. It only reads.

import { BlocksIcon, FolderGit2Icon, GlobeIcon, RefreshCwIcon, SearchIcon, ShieldCheckIcon, SparklesIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Button, Input, mergeClassNames } from "../kit";
import { invoke } from "../platform";
import { cardDelayMs, filterSkills, SCOPE_FILTERS, scopeCounts, skillInitials, type AgentSkill, type ScopeFilter } from "./skillList";

export interface SkillsWorkspaceProps {
  workdir?: string;
}

export function SkillsWorkspace({ workdir }: SkillsWorkspaceProps) {
  const [skills, setSkills] = useState<AgentSkill[]>([]);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ScopeFilter>("all");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Only the latest listing's answer is applied (the folder may change while one runs).
  const latest = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++latest.current;
    setLoading(true);
    setError(null);
    try {
      const listed = await invoke<AgentSkill[]>("list_agent_skills", { projectPath: workdir ?? null });
      if (ticket === latest.current) setSkills(listed);
    } catch (e) {
      if (ticket === latest.current) setError(e instanceof Error ? e.message : "Unable to load agent skills.");
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, [workdir]);

  useEffect(() => {
    void load();
  }, [load]);

  const counts = useMemo(() => scopeCounts(skills), [skills]);
  const shown = useMemo(() => filterSkills(skills, search, filter), [skills, search, filter]);

  let main: ReactNode;
  if (error !== null) {
    main = <div className="rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive">{error}</div>;
  } else if (loading) {
    main = (
      <div className="grid grid-cols-1 gap-3 @lg:grid-cols-2 @4xl:grid-cols-3">
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} data-slot="skill-placeholder" className="h-36 animate-pulse rounded-lg border border-border bg-muted/40" />
        ))}
      </div>
    );
  } else if (shown.length === 0) {
    main = (
      <div className="flex flex-col items-center justify-center gap-2 py-16 text-center text-muted-foreground">
        <BlocksIcon className="size-8" />
        <div className="text-sm font-medium text-foreground">No skills found</div>
        <div className="text-xs">Try another search or add project skills under .agents/skills.</div>
      </div>
    );
  } else {
    main = (
      <div className="grid grid-cols-1 gap-3 @lg:grid-cols-2 @4xl:grid-cols-3">
        {shown.map((skill, i) => (
          <SkillCard key={skill.path} skill={skill} delayMs={cardDelayMs(i)} />
        ))}
      </div>
    );
  }

  return (
    <div data-slot="skills-workspace" className="@container flex h-full flex-col overflow-hidden bg-background text-foreground">
      <header className="flex shrink-0 items-start justify-between gap-3 border-b border-border px-4 py-3">
        <div className="min-w-0">
          <h2 className="flex items-center gap-2 text-sm font-semibold">
            <SparklesIcon className="size-4 text-primary" />
            Agent skills
          </h2>
          <p className="mt-0.5 text-xs text-muted-foreground">Built-in, global, system, and project skills available to agents.</p>
        </div>
        <Button variant="outline" size="sm" onClick={() => void load()} disabled={loading}>
          <RefreshCwIcon className={mergeClassNames(loading && "animate-spin")} />
          Refresh
        </Button>
      </header>
      <div className="flex shrink-0 flex-col gap-2 border-b border-border px-4 py-3">
        <div className="relative">
          <SearchIcon className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search skills" className="pl-8" />
        </div>
        <div className="flex flex-wrap gap-1.5" role="group" aria-label="Scope">
          {SCOPE_FILTERS.map((f) => (
            <Button
              key={f.id}
              size="sm"
              variant={filter === f.id ? "default" : "outline"}
              aria-pressed={filter === f.id}
              onClick={() => setFilter(f.id)}
            >
              {f.label}
              <span className="tabular-nums opacity-70">{counts[f.id]}</span>
            </Button>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">{main}</div>
    </div>
  );
}

function ScopeBadge({ scope }: { scope: string }) {
  const known: Record<string, { label: string; icon: ReactNode; className: string }> = {
    "built-in": { label: "Built-in", icon: <SparklesIcon />, className: "border-emerald-500/40 bg-emerald-500/10 text-emerald-400" },
    project: { label: "Project", icon: <FolderGit2Icon />, className: "border-primary/40 bg-primary/10 text-primary" },
    system: { label: "System", icon: <ShieldCheckIcon />, className: "border-border bg-muted text-muted-foreground" },
    global: { label: "Global", icon: <GlobeIcon />, className: "border-border bg-muted text-muted-foreground" },
  };
  const badge = known[scope] ?? { label: scope, icon: <GlobeIcon />, className: "border-border bg-muted text-muted-foreground" };
  return (
    <span className={mergeClassNames("inline-flex items-center gap-1 rounded border px-1.5 py-0.5 text-[11px] [&_svg]:size-3", badge.className)}>
      {badge.icon}
      {badge.label}
    </span>
  );
}

function SkillCard({ skill, delayMs }: { skill: AgentSkill; delayMs: number }) {
  return (
    <article
      data-slot="skill-card"
      className="flex min-w-0 animate-kit-fade-in flex-col gap-2 rounded-lg border border-border bg-card p-3 text-card-foreground [animation-fill-mode:both]"
      style={{ animationDelay: `${delayMs}ms` }}
    >
      <div className="flex items-start gap-3">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-md bg-primary/15 text-sm font-semibold text-primary">
          {skillInitials(skill.name)}
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{skill.name}</div>
          <div className="mt-1 flex flex-wrap gap-1">
            <ScopeBadge scope={skill.scope} />
            <span className="inline-flex items-center rounded border border-border px-1.5 py-0.5 text-[11px] text-muted-foreground">{skill.source}</span>
          </div>
        </div>
      </div>
      <p className="line-clamp-3 text-xs text-muted-foreground">{skill.description || "No description in SKILL.md frontmatter."}</p>
      <footer className="mt-auto flex items-center gap-2 text-[11px] text-muted-foreground">
        <span className="min-w-0 flex-1 truncate font-mono" title={skill.path}>
          {skill.path}
        </span>
        {skill.has_agent_metadata && <span className="shrink-0 rounded border border-border px-1 py-0.5">UI meta</span>}
      </footer>
    </article>
  );
}
