// One frame of the graph as plain shapes in screen pixels: the grid, edges (as line and curve
// segments), nodes, highlight rings, label pills or tick marks and short ids. Built from the
// layout and camera without touching the canvas, so the geometry can be tested; paint.ts draws it.
import type { CommitSummary, RefEntry } from '../api/types';
import {
  COLUMN,
  LABEL_SCALE,
  SHORT_ID_COLUMN_PX,
  SQUARE_SCALE,
  labelReach,
  screenX,
  screenY,
  visibleRows,
  worldX,
  worldY,
  type Camera,
  type Offset,
  type Size,
} from './geometry';
import type { GraphEdge, GraphLayout } from './layout';
import { pillTexts, placeLabels, type Box, type LabelNode, type Measure, type PlacedPill } from './labels';

/**
 * A straight line or a curve between two points. A curve's control arms are half its width unless
 * `arm1` or `arm2` (for the start or the end) say otherwise: an end at a node that several edges
 * share turns out of the common lane sooner, so those edges part within a few pixels.
 */
export type Segment = { kind: 'line' | 'curve'; x1: number; y1: number; x2: number; y2: number; arm1?: number; arm2?: number };

/** How much of the usual control arm a curve keeps at an end that it shares with other edges. */
export const SHARED_END_ARM = 0.5;

/** The control points of a curve: horizontal tangents at both ends. */
export function curveControls(s: Segment): [number, number, number, number] {
  const d = (s.x1 - s.x2) / 2;
  return [s.x1 - (s.arm1 ?? d), s.y1, s.x2 + (s.arm2 ?? d), s.y2];
}

/** A curve between two points (a straight line when they are at the same height). */
export function curve(x1: number, y1: number, x2: number, y2: number): Segment {
  return { kind: y1 === y2 ? 'line' : 'curve', x1, y1, x2, y2 };
}

/** Which ends of an edge are at a node shared with other edges: a merge child, a fork parent. */
export interface SharedEnds {
  child: boolean;
  parent: boolean;
}

/** A curve whose ends at shared nodes get the shorter control arm. */
function nodeCurve(x1: number, y1: number, x2: number, y2: number, shared1: boolean, shared2: boolean): Segment {
  const s = curve(x1, y1, x2, y2);
  if (s.kind === 'line') return s;
  const arm = ((x1 - x2) / 2) * SHARED_END_ARM;
  if (shared1) s.arm1 = arm;
  if (shared2) s.arm2 = arm;
  return s;
}

/** A point of a curve segment at parameter t. */
export function pointOn(s: Segment, t: number): [number, number] {
  if (s.kind === 'line') return [s.x1 + (s.x2 - s.x1) * t, s.y1 + (s.y2 - s.y1) * t];
  const [cx1, cy1, cx2, cy2] = curveControls(s);
  const u = 1 - t;
  const x = u * u * u * s.x1 + 3 * u * u * t * cx1 + 3 * u * t * t * cx2 + t * t * t * s.x2;
  const y = u * u * u * s.y1 + 3 * u * u * t * cy1 + 3 * u * t * t * cy2 + t * t * t * s.y2;
  return [x, y];
}

/**
 * The segments of an edge between child and parent rows (fractional rows allowed for the virtual
 * parent of an open edge). Next-row edges are one curve; longer ones leave the child, run in the
 * edge's lane and join the parent one column before it.
 */
export function edgeSegments(
  cam: Camera,
  child: number,
  childLane: number,
  parent: number,
  parentLane: number,
  lane: number,
  shared: SharedEnds = { child: false, parent: false },
): Segment[] {
  const X = (row: number) => screenX(cam, worldX(row));
  const Y = (l: number) => screenY(cam, worldY(l));
  const col = COLUMN * cam.scale;
  const xc = X(child);
  const xp = X(parent);
  if (parent - child <= 1) return [nodeCurve(xc, Y(childLane), xp, Y(parentLane), shared.child, shared.parent)];
  const yl = Y(lane);
  return [
    nodeCurve(xc, Y(childLane), xc - col, yl, shared.child, false),
    { kind: 'line', x1: xc - col, y1: yl, x2: xp + col, y2: yl },
    nodeCurve(xp + col, yl, xp, Y(parentLane), false, shared.parent),
  ];
}

export interface SceneEdge {
  lane: number;
  dashed: boolean;
  segments: Segment[];
}

export interface SceneNode {
  row: number;
  x: number;
  y: number;
  lane: number;
  shape: 'square' | 'circle' | 'merge';
  dim: boolean;
  shallow: boolean;
  head: boolean;
}

export interface Ring {
  x: number;
  y: number;
  r: number;
  colour: 'fg-muted' | 'accent';
  width: number;
  dash: number[] | null;
}

export interface Scene {
  first: number;
  last: number;
  radius: number;
  lineWidth: number;
  mergeStroke: number;
  edgeAlpha: number;
  grid: { spacing: number; dot: number; offsetX: number; offsetY: number };
  edges: SceneEdge[];
  nodes: SceneNode[];
  rings: Ring[];
  pills: PlacedPill[];
  ticks: { x: number; y: number; head: boolean }[];
  shortIds: { x: number; y: number; text: string; dim: boolean }[];
  /** The last visible row is within the paging margin of the loaded end. */
  nearEnd: boolean;
}

export interface SceneInput {
  layout: GraphLayout;
  commits: readonly CommitSummary[];
  index: ReadonlyMap<string, number>;
  camera: Camera;
  size: Size;
  refsByCommit: ReadonlyMap<string, RefEntry[]>;
  headId: string | null;
  headRefName: string | null;
  selectedId: string | null;
  hoveredId: string | null;
  picked: ReadonlySet<string>;
  offsets: ReadonlyMap<string, Offset>;
  matches: ReadonlySet<string> | null;
  measure: Measure;
}

export const nodeRadius = (scale: number) => Math.max(1.5, Math.min(6, 5 * scale));

export function gridFor(cam: Camera): Scene['grid'] {
  let spacing = 24;
  while (spacing * cam.scale < 14) spacing *= 2;
  const px = spacing * cam.scale;
  const offsetX = (((-cam.x * cam.scale) % px) + px) % px;
  const offsetY = (((-cam.y * cam.scale) % px) + px) % px;
  return { spacing: px, dot: Math.min(2, Math.max(1.25, 1.6 * cam.scale)), offsetX, offsetY };
}

/** Boxes that label pills must not cover: the segments of an edge. */
function edgeObstacles(segments: Segment[], out: Box[]): void {
  for (const s of segments) {
    if (s.kind === 'line' && s.y1 === s.y2) {
      out.push({ x: Math.min(s.x1, s.x2), y: s.y1 - 1, w: Math.abs(s.x2 - s.x1), h: 2 });
    } else {
      for (let i = 1; i <= 9; i++) {
        const [x, y] = pointOn(s, i / 10);
        out.push({ x: x - 1, y: y - 1, w: 2, h: 2 });
      }
    }
  }
}

export function buildScene(input: SceneInput): Scene | null {
  const { layout, commits, camera: cam, size, offsets } = input;
  let maxDx = 0;
  for (const o of offsets.values()) maxDx = Math.max(maxDx, Math.abs(o.dx));
  const range = visibleRows(cam, size, layout.rows, maxDx);
  const grid = gridFor(cam);
  if (!range) return null;
  const { first, last } = range;
  const radius = nodeRadius(cam.scale);
  const filtering = input.matches !== null;
  const col = COLUMN * cam.scale;
  const shortIdsShown = col >= SHORT_ID_COLUMN_PX;
  const pos = (row: number) => {
    const o = offsets.size > 0 ? offsets.get(commits[row].id) : undefined;
    return {
      x: screenX(cam, worldX(row) + (o?.dx ?? 0)),
      y: screenY(cam, worldY(layout.lanes[row]) + (o?.dy ?? 0)),
      dragged: o !== undefined,
    };
  };
  const sharedEnds = (e: GraphEdge): SharedEnds => ({
    child: commits[e.child].parents.length > 1,
    parent: e.parent >= 0 && layout.edgesIn[e.parent] > 1,
  });
  const segmentsOf = (e: GraphEdge): Segment[] => {
    if (offsets.size > 0) {
      const c = pos(e.child);
      const p = pos(e.parent);
      if (c.dragged || p.dragged) return [curve(c.x, c.y, p.x, p.y)];
    }
    return edgeSegments(cam, e.child, e.childLane, e.parent, e.parentLane, e.lane, sharedEnds(e));
  };

  const edges: SceneEdge[] = [];
  layout.forEachEdgeInRange(first, last, (e) => edges.push({ lane: e.lane, dashed: false, segments: segmentsOf(e) }));
  const virtualParent = layout.rows + 0.4;
  for (const e of layout.openEdges()) {
    if (e.child > last) continue;
    const c = pos(e.child);
    const segments = c.dragged
      ? [curve(c.x, c.y, screenX(cam, worldX(virtualParent)), screenY(cam, worldY(e.lane)))]
      : edgeSegments(cam, e.child, e.childLane, virtualParent, e.lane, e.lane, sharedEnds(e));
    edges.push({ lane: e.lane, dashed: true, segments });
  }

  const nodes: SceneNode[] = [];
  const rings: Ring[] = [];
  const shortIds: Scene['shortIds'] = [];
  const selectedRow = input.selectedId !== null ? indexIn(input, input.selectedId) : -1;
  for (let row = first; row <= last; row++) {
    const p = pos(row);
    if (p.x < -20 || p.x > size.width + 20 || p.y < -20 || p.y > size.height + 20) continue;
    const c = commits[row];
    const dim = filtering && !input.matches!.has(c.id);
    nodes.push({
      row,
      x: p.x,
      y: p.y,
      lane: layout.lanes[row],
      shape: cam.scale < SQUARE_SCALE ? 'square' : c.parents.length > 1 ? 'merge' : 'circle',
      dim,
      shallow: c.isShallowBoundary,
      head: c.id === input.headId,
    });
    const ring = radius + 5.5;
    if (c.id === input.hoveredId && c.id !== input.selectedId) rings.push({ x: p.x, y: p.y, r: ring, colour: 'fg-muted', width: 1, dash: null });
    if (row === selectedRow) rings.push({ x: p.x, y: p.y, r: ring, colour: 'accent', width: 2, dash: null });
    else if (input.picked.has(c.id)) rings.push({ x: p.x, y: p.y, r: ring, colour: 'accent', width: 1.5, dash: [3, 2] });
    if (shortIdsShown) shortIds.push({ x: p.x, y: p.y + radius + 11, text: c.id.slice(0, 7), dim });
  }

  const pills: PlacedPill[] = [];
  const ticks: Scene['ticks'] = [];
  const hasLabel = (row: number) => input.refsByCommit.has(commits[row].id) || commits[row].id === input.headId;
  const tick = (row: number) => {
    const p = pos(row);
    ticks.push({ x: p.x, y: p.y - radius - 7, head: commits[row].id === input.headId });
  };
  if (cam.scale < LABEL_SCALE) {
    for (const n of nodes) if (hasLabel(n.row)) tick(n.row);
  } else {
    const reach = labelReach(cam.scale);
    const from = Math.max(0, first - reach);
    const to = Math.min(layout.rows - 1, last + reach);
    const obstacles: Box[] = [];
    const labelRows: number[] = [];
    for (let row = from; row <= to; row++) {
      const p = pos(row);
      obstacles.push({ x: p.x - radius - 3, y: p.y - radius - 3, w: 2 * (radius + 3), h: 2 * (radius + 3) });
      if (shortIdsShown) obstacles.push({ x: p.x - 24, y: p.y + radius + 6, w: 48, h: 10 });
      if (hasLabel(row)) labelRows.push(row);
    }
    layout.forEachEdgeInRange(from, to, (e) => edgeObstacles(segmentsOf(e), obstacles));
    const headRow = input.headId !== null ? indexIn(input, input.headId) : -1;
    const order = [
      ...labelRows.filter((r) => r === headRow),
      ...labelRows.filter((r) => r === selectedRow && r !== headRow),
      ...labelRows.filter((r) => r !== headRow && r !== selectedRow),
    ];
    const labelNodes: LabelNode[] = order.map((row) => {
      const p = pos(row);
      const c = commits[row];
      return { row, x: p.x, y: p.y, pills: pillTexts(input.refsByCommit.get(c.id) ?? [], c.id === input.headId, input.headRefName) };
    });
    const placed = placeLabels(labelNodes, radius, shortIdsShown, obstacles, input.measure);
    pills.push(...placed.pills);
    for (const row of placed.ticks) tick(row);
  }

  return {
    first,
    last,
    radius,
    lineWidth: Math.max(1, Math.min(2, 1.6 * cam.scale)),
    mergeStroke: Math.max(1.5, 2 * cam.scale),
    edgeAlpha: filtering ? 0.3 : 0.85,
    grid,
    edges,
    nodes,
    rings,
    pills,
    ticks,
    shortIds,
    nearEnd: last >= layout.rows - 300,
  };
}

function indexIn(input: SceneInput, id: string): number {
  return input.index.get(id) ?? -1;
}
