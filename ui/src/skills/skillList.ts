// The skills tool's rules over the listed skills: the scope filters with their counts, the search
// and the initials of a card.

/** One skill as `list_agent_skills` answers it. */
export interface AgentSkill {
  name: string;
  description: string;
  scope: string;
  source: string;
  path: string;
  has_agent_metadata: boolean;
}

export const SCOPE_FILTERS = [
  { id: "all", label: "All" },
  { id: "built-in", label: "Built-in" },
  { id: "project", label: "Project" },
  { id: "global", label: "Global" },
  { id: "system", label: "System" },
] as const;

export type ScopeFilter = (typeof SCOPE_FILTERS)[number]["id"];

/** How many skills each filter shows without a search: "all" every one, a scope those of it. */
export function scopeCounts(skills: readonly AgentSkill[]): Record<ScopeFilter, number> {
  const counts: Record<ScopeFilter, number> = { all: skills.length, "built-in": 0, project: 0, global: 0, system: 0 };
  for (const s of skills) if (s.scope in counts && s.scope !== "all") counts[s.scope as ScopeFilter] += 1;
  return counts;
}

/** The skills the filter and the search text show, in the listing's order. The search looks at
 * the name, the description and the source, never the path. */
export function filterSkills(skills: readonly AgentSkill[], search: string, filter: ScopeFilter): AgentSkill[] {
  const query = search.trim().toLowerCase();
  return skills.filter(
    (s) =>
      (filter === "all" || s.scope === filter) &&
      (query === "" ||
        s.name.toLowerCase().includes(query) ||
        s.description.toLowerCase().includes(query) ||
        s.source.toLowerCase().includes(query)),
  );
}

/** The first character of each of the name's first two "-"-separated pieces, in upper case. */
export function skillInitials(name: string): string {
  return name
    .split("-")
    .filter((piece) => piece !== "")
    .slice(0, 2)
    .map((piece) => Array.from(piece)[0].toUpperCase())
    .join("");
}

/** The fade-in delay of the card at this position: 35 ms apart, at most 8 positions. */
export function cardDelayMs(index: number): number {
  return 35 * Math.min(index, 8);
}
