// The startup agents of a space: terminal id to the command typed into that terminal when it is
// created. Only commands that are not blank are kept; an empty map removes the key.

import { readStore, removeStore, writeStore } from "../store";
import { startupAgentsKey } from "./spaceModel";

export type StartupAgents = Record<string, string>;

export function saveStartupAgents(spaceId: string, agents: Readonly<StartupAgents>): void {
  const kept = Object.fromEntries(Object.entries(agents).filter(([, command]) => command.trim() !== ""));
  if (Object.keys(kept).length === 0) removeStore(startupAgentsKey(spaceId));
  else writeStore(startupAgentsKey(spaceId), kept);
}

/** The stored map; empty when there is none or it is not a map of texts. */
export function loadStartupAgents(spaceId: string): StartupAgents {
  const value = readStore(startupAgentsKey(spaceId));
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter(([, c]) => typeof c === "string")) as StartupAgents;
}

export function clearStartupAgents(spaceId: string): void {
  removeStore(startupAgentsKey(spaceId));
}

/** The command recorded for that terminal of the space, if any. */
export function startupAgentFor(spaceId: string, terminalId: string): string | undefined {
  const command = loadStartupAgents(spaceId)[terminalId];
  return command && command.trim() !== "" ? command : undefined;
}
