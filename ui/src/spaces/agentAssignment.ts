// How the wizard and the editor give startup agents to panes: a count per command, the counts
// together never above the number of panes, handed out in the options' order, row by row.

export interface StartupAgentOption {
  id: string;
  label: string;
  command: string;
}

/** Panes given to each startup agent, keyed by the agent's command text. */
export type AgentCounts = Readonly<Record<string, number>>;

/** The options that start an agent (the plain terminal is left out), in catalogue order. */
export function agentOptionsWithCommand<T extends StartupAgentOption>(catalogue: readonly T[]): T[] {
  return catalogue.filter((o) => o.command !== "");
}

export function assignedCount(counts: AgentCounts): number {
  return Object.values(counts).reduce((sum, n) => sum + n, 0);
}

/**
 * The counts after pressing plus (+1) or minus (-1) for one command: held within 0 and the
 * capacity; a plus is refused when the total would exceed the capacity. A minus always lowers a
 * count above 0, also while a shrunken grid holds fewer panes than the agents assigned.
 */
export function changeAgentCount(counts: AgentCounts, command: string, change: number, capacity: number): AgentCounts {
  const current = counts[command] ?? 0;
  const total = assignedCount(counts);
  const next = Math.min(capacity, Math.max(0, current + change));
  if (next > current && total - current + next > capacity) return counts;
  if (next === current) return counts;
  return { ...counts, [command]: next };
}

/** Each option's command repeated as often as its count, in the options' order. */
export function assignmentList(options: readonly StartupAgentOption[], counts: AgentCounts): string[] {
  const list: string[] = [];
  for (const o of options) for (let i = 0; i < (counts[o.command] ?? 0); i++) list.push(o.command);
  return list;
}

/** The command of each of `capacity` slots: the k-th of the list, or "" beyond its end. */
export function slotCommands(list: readonly string[], capacity: number): string[] {
  return Array.from({ length: Math.max(0, capacity) }, (_, k) => list[k] ?? "");
}

/** Counts of stored startup agents (terminal id to command), by command text. */
export function countsFromStartupAgents(agents: Readonly<Record<string, string>>): AgentCounts {
  const counts: Record<string, number> = {};
  for (const command of Object.values(agents)) counts[command] = (counts[command] ?? 0) + 1;
  return counts;
}

/** The option for a command, for the icon of a slot. */
export function optionForCommand<T extends StartupAgentOption>(options: readonly T[], command: string | undefined): T | undefined {
  return command ? options.find((o) => o.command === command) : undefined;
}
