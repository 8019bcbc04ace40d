// The preview dialog's small before/after graphs as data: which commits each figure shows, in
// which order (children before parents), with which ref labels, and the lane drawing geometry.
// Pure functions over the preview's proposed graph; MiniGraph.tsx draws what they answer.
//
//   const { before, after } = miniGraphNodes(preview.proposedGraph, refsByCommit);
import type { ProposedCommit, ProposedGraph, RefEntry } from '../api/types';
import type { GraphEdge } from '../graph/layout';
import { isPlainRef } from '../stores/appStore';

export interface MiniNode {
  id: string;
  parents: string[];
  subject: string;
  state: ProposedCommit['state'];
  /** Ref short names shown as pills. */
  labels: string[];
  /** The labels that the operation moves onto this node. */
  moved: string[];
}

const MAX_LABELS = 3;

/** A ref name without its refs/heads/, refs/remotes/ or refs/tags/ prefix. */
export function shortRefName(name: string): string {
  return name.replace(/^refs\/(heads|remotes|tags)\//, '');
}

/** Children before their parents; ties keep the list's order. */
export function graphOrder<T extends { id: string; parents: string[] }>(nodes: readonly T[]): T[] {
  const children = new Map<string, number>();
  for (const node of nodes) {
    for (const parent of new Set(node.parents)) children.set(parent, (children.get(parent) ?? 0) + 1);
  }
  const remaining = [...nodes];
  const out: T[] = [];
  while (remaining.length > 0) {
    let at = remaining.findIndex((n) => (children.get(n.id) ?? 0) === 0);
    if (at < 0) at = 0;
    const [node] = remaining.splice(at, 1);
    out.push(node);
    for (const parent of new Set(node.parents)) children.set(parent, (children.get(parent) ?? 0) - 1);
  }
  return out;
}

function refLabels(id: string, refsByCommit: ReadonlyMap<string, readonly RefEntry[]>): string[] {
  return (refsByCommit.get(id) ?? [])
    .filter(isPlainRef)
    .slice(0, MAX_LABELS)
    .map((r) => r.shortName);
}

function uniqueById(commits: readonly ProposedCommit[]): ProposedCommit[] {
  const seen = new Set<string>();
  return commits.filter((c) => !seen.has(c.id) && (seen.add(c.id), true));
}

/** The nodes of the "Before" and "After" figures. */
export function miniGraphNodes(
  graph: ProposedGraph,
  refsByCommit: ReadonlyMap<string, readonly RefEntry[]>,
): { before: MiniNode[]; after: MiniNode[] } {
  const moves = new Map(graph.refMoves.map((m) => [shortRefName(m.name), m]));
  const movedNames = new Set(moves.keys());

  const before = graphOrder(uniqueById(graph.commits)).map((c): MiniNode => {
    const labels = refLabels(c.id, refsByCommit);
    for (const [name, move] of moves) {
      if (move.from === c.id && !labels.includes(name)) labels.push(name);
    }
    return { id: c.id, parents: c.parents, subject: c.subject, state: 'existing', labels, moved: [] };
  });

  const abandoned = new Set(graph.abandoned);
  const kept = before.filter((n) => !abandoned.has(n.id) || n.labels.some((l) => !movedNames.has(l)));
  const created = graph.created.map((c): MiniNode => ({ id: c.id, parents: c.parents, subject: c.subject, state: c.state, labels: [], moved: [] }));
  const after = graphOrder([
    ...created,
    ...kept.map((n) => ({ ...n, labels: n.labels.filter((l) => !movedNames.has(l)), moved: [] })),
  ]);
  for (const [name, move] of moves) {
    const node = after.find((n) => n.id === move.to);
    if (!node) continue;
    node.labels = [name, ...node.labels.filter((l) => l !== name)];
    node.moved = [...node.moved, name];
  }
  return { before, after };
}

// Drawing geometry, in px.
export const ROW = 24;
export const LANE = 14;
export const RADIUS = 4;

export const laneX = (lane: number) => 12 + LANE * lane;
export const rowY = (row: number) => ROW * row + 12;
export const figureWidth = (lanes: number) => 16 + LANE * Math.max(1, lanes);
export const figureHeight = (rows: number) => ROW * rows + 12;

/** The SVG path of an edge between two nodes that are both in the figure. */
export function edgePath(edge: GraphEdge): string {
  const xc = laneX(edge.childLane);
  const yc = rowY(edge.child);
  const xp = laneX(edge.parentLane);
  const yp = rowY(edge.parent);
  const xe = laneX(edge.lane);
  if (xc === xp && xc === xe) return `M${xc} ${yc}L${xp} ${yp}`;
  if (edge.isMerge) {
    return `M${xc} ${yc}C${xc} ${yc + 12} ${xe} ${yc + 12} ${xe} ${yc + 24}L${xe} ${yp - 12}C${xe} ${yp} ${xp} ${yp - 12} ${xp} ${yp}`;
  }
  return `M${xc} ${yc}L${xc} ${yp - 24}C${xc} ${yp - 12} ${xp} ${yp - 12} ${xp} ${yp}`;
}

/** The short dashed stub of an edge whose parent is outside the figure. */
export function openEdgePath(edge: GraphEdge): string {
  return `M${laneX(edge.childLane)} ${rowY(edge.child)}L${laneX(edge.lane)} ${rowY(edge.child) + 16.8}`;
}

/**
 * The squash commit's message from the branch's subjects, newest first as the history lists them:
 * the oldest subject alone, or the oldest, an empty line and "* {subject}" for each later one.
 */
export function squashMessage(subjectsNewestFirst: readonly string[]): string {
  const [first, ...rest] = [...subjectsNewestFirst].reverse();
  if (first === undefined) return '';
  if (rest.length === 0) return first;
  return [first, '', ...rest.map((s) => `* ${s}`)].join('\n');
}
