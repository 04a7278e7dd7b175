// Which spaces keep their workspace view mounted: the active space and the two spaces that were
// active most recently before it, oldest first.

export const KEPT_BEFORE_ACTIVE = 2;

/**
 * The mounted set after the active space or the list changed. With no active space the set stays
 * as it was; ids that left the list are dropped from it.
 */
export function nextMountedSpaces(previous: readonly string[], activeId: string | null, spaceIds: readonly string[]): string[] {
  if (!activeId) return [...previous];
  const known = new Set(spaceIds);
  const rest = previous.filter((id) => id !== activeId && known.has(id));
  return [...rest.slice(-KEPT_BEFORE_ACTIVE), activeId];
}
