// The graph's world and camera: a row is a column 46 units wide (row 0, the newest, at x = 0 and
// older rows to the left), a lane is 44 units high. The camera is the world point at the canvas's
// top-left corner and a scale; screen = (world - camera) × scale. Pure functions only: the view
// keeps the camera and calls these to move it, find the visible rows, hit-test and navigate.
import type { GraphLayout } from './layout';

export const COLUMN = 46;
export const LANE = 44;
export const MIN_SCALE = 0.06;
export const MAX_SCALE = 2.5;
export const LABEL_SCALE = 0.5;
export const SQUARE_SCALE = 0.2;
export const SHORT_ID_COLUMN_PX = 62;
export const PAGING_MARGIN = 300;
export const DRAG_THRESHOLD = 4;
export const EDGE_MARGIN_X = 60;
export const EDGE_MARGIN_Y = 40;
export const LANE_SEARCH = 400;
export const ZOOM_STEPS = [0.1, 0.15, 0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5];

export interface Camera {
  x: number;
  y: number;
  scale: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Offset {
  dx: number;
  dy: number;
}

export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

export const worldX = (row: number) => -COLUMN * row;
export const worldY = (lane: number) => LANE * lane;
export const screenX = (cam: Camera, wx: number) => (wx - cam.x) * cam.scale;
export const screenY = (cam: Camera, wy: number) => (wy - cam.y) * cam.scale;

/** The rows on screen, widened by the largest drag offset; null when there are no rows. */
export function visibleRows(cam: Camera, size: Size, rows: number, maxDragDx = 0): { first: number; last: number } | null {
  if (rows === 0) return null;
  const widen = maxDragDx > 0 ? Math.ceil(maxDragDx / COLUMN) : 0;
  const first = Math.max(0, Math.ceil(-(cam.x + size.width / cam.scale) / COLUMN) - 1 - widen);
  const last = Math.min(rows - 1, Math.floor(-cam.x / COLUMN) + 1 + widen);
  return { first, last };
}

/** Columns beyond the visible ones whose nodes and edges the labels avoid and whose refs get labels. */
export function labelReach(scale: number): number {
  return Math.min(80, Math.ceil(612 / (COLUMN * scale)) + 1);
}

function centredY(laneCount: number, size: Size, s: number): number {
  return ((laneCount - 1) * LANE) / 2 - size.height / s / 2;
}

/** Centre on a row at a fraction of the width; a history narrower than the canvas is shown whole. */
export function centreOn(layout: Pick<GraphLayout, 'rows' | 'laneCount' | 'lanes'>, size: Size, row: number, fraction = 0.5, scale: number): Camera {
  const rows = layout.rows;
  const laneCount = Math.max(1, layout.laneCount);
  if ((rows - 1) * COLUMN * scale < size.width - 150) {
    return { x: -(rows - 1) * COLUMN - 50 / scale, y: centredY(laneCount, size, scale), scale };
  }
  const x = worldX(row) - (fraction * size.width) / scale;
  const fits = (laneCount - 1) * LANE * scale <= size.height - 120;
  const lane = layout.lanes[row] ?? 0;
  const y = fits ? centredY(laneCount, size, scale) : worldY(lane) - size.height / scale / 2;
  return { x, y, scale };
}

/** Zoom by a factor keeping the world point under the screen point in place. */
export function zoomAbout(cam: Camera, factor: number, px: number, py: number): Camera {
  const scale = clampScale(cam.scale * factor);
  const wx = cam.x + px / cam.scale;
  const wy = cam.y + py / cam.scale;
  return { x: wx - px / scale, y: wy - py / scale, scale };
}

/** The next zoom step above (+1) or below (-1) the current scale, or null when there is none. */
export function nextZoomStep(scale: number, direction: 1 | -1): number | null {
  if (direction > 0) return ZOOM_STEPS.find((s) => s > scale + 0.001) ?? null;
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < scale - 0.001) return ZOOM_STEPS[i];
  return null;
}

export function stepZoom(cam: Camera, direction: 1 | -1, size: Size): Camera {
  const next = nextZoomStep(cam.scale, direction);
  if (next === null) return cam;
  return zoomAbout(cam, next / cam.scale, size.width / 2, size.height / 2);
}

/** The whole history centred, at most at scale 1. */
export function fitCamera(layout: Pick<GraphLayout, 'rows' | 'laneCount'>, size: Size): Camera {
  const rows = Math.max(1, layout.rows);
  const laneCount = Math.max(1, layout.laneCount);
  const scale = Math.min(1, Math.max(MIN_SCALE, Math.min((size.width - 80) / (rows * COLUMN), (size.height - 120) / (laneCount * LANE))));
  const cx = -((rows - 1) * COLUMN) / 2;
  const cy = ((laneCount - 1) * LANE) / 2;
  return { x: cx - size.width / scale / 2, y: cy - size.height / scale / 2, scale };
}

/** A row's world position, moved by its drag offset when it was dragged. */
export function nodeWorld(layout: Pick<GraphLayout, 'lanes'>, row: number, offset?: Offset): { x: number; y: number } {
  return { x: worldX(row) + (offset?.dx ?? 0), y: worldY(layout.lanes[row]) + (offset?.dy ?? 0) };
}

/**
 * The nearest node within max(10, 9 × scale) px of a screen point: dragged commits at their
 * dragged positions, undragged ones in the three columns around the point.
 */
export function nodeAt(
  layout: Pick<GraphLayout, 'rows' | 'lanes'>,
  ids: readonly { id: string }[],
  index: ReadonlyMap<string, number>,
  offsets: ReadonlyMap<string, Offset>,
  cam: Camera,
  px: number,
  py: number,
): number | null {
  const reach = Math.max(10, 9 * cam.scale);
  let best: number | null = null;
  let bestDistance = Infinity;
  const consider = (row: number, offset?: Offset) => {
    const w = nodeWorld(layout, row, offset);
    const d = Math.hypot(screenX(cam, w.x) - px, screenY(cam, w.y) - py);
    if (d <= reach && d < bestDistance) {
      best = row;
      bestDistance = d;
    }
  };
  if (offsets.size > 0) {
    for (const [id, offset] of offsets) {
      const row = index.get(id);
      if (row !== undefined) consider(row, offset);
    }
  }
  const column = Math.round(-(cam.x + px / cam.scale) / COLUMN);
  for (let row = column - 1; row <= column + 1; row++) {
    if (row < 0 || row >= layout.rows) continue;
    if (offsets.size > 0 && offsets.has(ids[row].id)) continue;
    consider(row);
  }
  return best;
}

/**
 * The row an arrow key moves the selection to, or null for nothing. With no (loaded) selection
 * every arrow goes to HEAD's row. Left: first parent or the next older row; Right: first child or
 * the next newer row; Up/Down: the nearest row in a lane above/below, preferring the adjacent lane.
 */
export function arrowTarget(
  layout: Pick<GraphLayout, 'rows' | 'lanes' | 'firstParent' | 'firstChild'>,
  selected: number | null,
  headRow: number,
  key: 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown',
): number | null {
  const rows = layout.rows;
  if (rows === 0) return null;
  if (selected === null || selected < 0 || selected >= rows) return headRow;
  if (key === 'ArrowLeft') {
    const parent = layout.firstParent[selected];
    const row = parent >= 0 ? parent : selected + 1;
    return row < rows ? row : null;
  }
  if (key === 'ArrowRight') {
    const child = layout.firstChild[selected];
    const row = child >= 0 ? child : selected - 1;
    return row >= 0 ? row : null;
  }
  const lane = layout.lanes[selected];
  const wanted = (l: number) => (key === 'ArrowUp' ? l < lane : l > lane);
  for (let distance = 0; distance < LANE_SEARCH; distance++) {
    let found: number | null = null;
    for (const row of distance === 0 ? [selected] : [selected - distance, selected + distance]) {
      if (row < 0 || row >= rows) continue;
      const l = layout.lanes[row];
      if (!wanted(l)) continue;
      if (found === null) found = row;
      else if (Math.abs(l - lane) === 1 && Math.abs(layout.lanes[found] - lane) !== 1) found = row;
    }
    if (found !== null) return found;
  }
  return null;
}

/** Whether a screen point is within the margins that make a keyboard move re-centre. */
export function nearEdge(px: number, py: number, size: Size): boolean {
  return px < EDGE_MARGIN_X || px > size.width - EDGE_MARGIN_X || py < EDGE_MARGIN_Y || py > size.height - EDGE_MARGIN_Y;
}

/**
 * The camera moved as little as needed to bring a world point inside the edge margins; a canvas too
 * small for the margins centres it instead.
 */
export function keepInView(cam: Camera, size: Size, point: { x: number; y: number }): Camera {
  const shift = (screen: number, extent: number, margin: number) => {
    if (extent < 2 * margin) return screen - extent / 2;
    if (screen < margin) return screen - margin;
    if (screen > extent - margin) return screen - (extent - margin);
    return 0;
  };
  const dx = shift(screenX(cam, point.x), size.width, EDGE_MARGIN_X);
  const dy = shift(screenY(cam, point.y), size.height, EDGE_MARGIN_Y);
  if (dx === 0 && dy === 0) return cam;
  return { ...cam, x: cam.x + dx / cam.scale, y: cam.y + dy / cam.scale };
}

/**
 * The camera for a canvas that changed size (the diff panel opened or closed, a panel was resized,
 * the view came back with a camera kept from another size): the world point at the middle stays at
 * the middle, then the anchor commit, when there is one, is kept in view.
 */
export function resizedCamera(cam: Camera, from: Size, to: Size, anchor: { x: number; y: number } | null): Camera {
  const moved = { ...cam, x: cam.x + (from.width - to.width) / 2 / cam.scale, y: cam.y + (from.height - to.height) / 2 / cam.scale };
  return anchor ? keepInView(moved, to, anchor) : moved;
}

/** The top-left corner of the hover card near the pointer. */
export function hoverCardPosition(px: number, py: number, size: Size, hasRefs: boolean): { left: number; top: number } {
  const height = hasRefs ? 78 : 58;
  const left = Math.min(px + 14, size.width - 300);
  const top = py + 18 > size.height - height - 8 ? py - height - 4 : py + 18;
  return { left, top };
}
