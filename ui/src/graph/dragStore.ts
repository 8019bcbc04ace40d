// GraphDragStore: commits the user dragged on the graph (offsets in world units) and the commits
// picked to move together. Dragging changes only the picture; nothing reaches the core. The store
// empties itself when another repository is open than the one it was filled for.
import { create } from 'zustand';
import type { Offset } from './geometry';

export interface GraphDragState {
  repoId: string | null;
  offsets: Map<string, Offset>;
  picked: Set<string>;
  version: number;
}

export const useGraphDrag = create<GraphDragState>()(() => ({ repoId: null, offsets: new Map(), picked: new Set(), version: 0 }));

/** Empties offsets and picks when the open repository is another one. */
export function syncDragRepository(repoId: string | null): void {
  const s = useGraphDrag.getState();
  if (s.repoId === repoId) return;
  useGraphDrag.setState({ repoId, offsets: new Map(), picked: new Set(), version: s.version + 1 });
}

export function resetDragLayout(): void {
  useGraphDrag.setState((s) => ({ offsets: new Map(), picked: new Set(), version: s.version + 1 }));
}

export function setPicked(picked: Set<string>): void {
  useGraphDrag.setState({ picked });
}

/** Stores new offsets for the moved commits (in place: the view redraws on every move). */
export function moveCommits(moves: Map<string, Offset>): void {
  const offsets = useGraphDrag.getState().offsets;
  for (const [id, o] of moves) offsets.set(id, o);
}

/** A completed move. */
export function finishMove(): void {
  useGraphDrag.setState((s) => ({ offsets: new Map(s.offsets), version: s.version + 1 }));
}
