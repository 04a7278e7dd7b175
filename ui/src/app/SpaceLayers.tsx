import { useState, type ReactNode } from "react";
import { mergeClassNames } from "../kit";
import { nextMountedSpaces } from "../spaces/mountedSpaces";

/** Which spaces keep their view mounted, recomputed when the active space or the list changes. */
export function useMountedSpaces(activeId: string | null, spaceIds: readonly string[]): string[] {
  const listKey = spaceIds.join("\n");
  const [state, setState] = useState(() => ({ activeId, listKey, ids: activeId ? [activeId] : [] }));
  if (state.activeId !== activeId || state.listKey !== listKey) {
    const ids = activeId ? nextMountedSpaces(state.ids, activeId, spaceIds) : state.ids;
    setState({ activeId, listKey, ids });
  }
  return state.ids;
}

export interface SpaceLayersProps<S extends { id: string }> {
  spaces: readonly S[];
  activeId: string | null;
  renderView: (space: S, isActive: boolean) => ReactNode;
}

/**
 * One full-size layer per mounted space, in the order of the list. Only the active layer is
 * visible; the others stay mounted, at full size, so their terminals and tools keep their state.
 */
export function SpaceLayers<S extends { id: string }>({ spaces, activeId, renderView }: SpaceLayersProps<S>) {
  const mounted = useMountedSpaces(
    activeId,
    spaces.map((s) => s.id),
  );
  return (
    <>
      {spaces
        .filter((space) => space.id === activeId || mounted.includes(space.id))
        .map((space) => {
          const isActive = space.id === activeId;
          return (
            <div
              key={space.id}
              data-slot="space-layer"
              data-space-id={space.id}
              aria-hidden={!isActive}
              className={mergeClassNames("absolute inset-0", !isActive && "invisible pointer-events-none")}
            >
              {renderView(space, isActive)}
            </div>
          );
        })}
    </>
  );
}
