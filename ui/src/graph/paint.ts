// Draws a graph scene (scene.ts) on a 2D canvas context. Colours are the stylesheet's variables,
// read by the view whenever the theme changes and handed in as a palette.
import type { PillKind } from './labels';
import { PILL_HEIGHT } from './labels';
import { curveControls, type Scene, type Segment } from './scene';

export const LABEL_FONT = '500 11px -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif';
export const ID_FONT = '10px ui-monospace, "SF Mono", Menlo, monospace';
const ID_PLATE_PADDING = 3;
const ID_PLATE_HEIGHT = 13;

export const paletteNames = [
  'bg', 'surface', 'fg', 'fg-muted', 'fg-faint', 'line-strong', 'accent', 'accent-fg', 'accent-soft', 'warn', 'warn-bg', 'hover',
  'lane-0', 'lane-1', 'lane-2', 'lane-3', 'lane-4', 'lane-5', 'lane-6', 'lane-7',
] as const;

export type Palette = Record<(typeof paletteNames)[number], string>;

/** The colour variables as the stylesheet defines them for the current theme. */
export function readPalette(element: Element): Palette {
  const style = getComputedStyle(element);
  const out = {} as Palette;
  for (const name of paletteNames) out[name] = style.getPropertyValue(`--${name}`).trim() || '#888';
  return out;
}

export const laneColour = (palette: Palette, lane: number) => palette[`lane-${lane % 8}` as keyof Palette];

const pillFill: Record<PillKind, keyof Palette> = { head: 'accent', current: 'accent', local: 'accent-soft', tag: 'warn-bg', remote: 'hover', more: 'hover' };
const pillStroke: Record<PillKind, keyof Palette> = { head: 'accent', current: 'accent', local: 'accent', tag: 'warn', remote: 'line-strong', more: 'line-strong' };
const pillText: Record<PillKind, keyof Palette> = { head: 'accent-fg', current: 'accent-fg', local: 'fg', tag: 'fg', remote: 'fg-muted', more: 'fg-muted' };

function trace(ctx: CanvasRenderingContext2D, segments: Segment[]): void {
  ctx.beginPath();
  segments.forEach((s, i) => {
    if (i === 0) ctx.moveTo(s.x1, s.y1);
    if (s.kind === 'line') ctx.lineTo(s.x2, s.y2);
    else {
      const [a, b, c, d] = curveControls(s);
      ctx.bezierCurveTo(a, b, c, d, s.x2, s.y2);
    }
  });
  ctx.stroke();
}

function circle(ctx: CanvasRenderingContext2D, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/**
 * Background plates for the short ids, painted over the edges: an edge leaving a fork or merge node
 * passes under the id instead of through its text.
 */
function clearUnderShortIds(ctx: CanvasRenderingContext2D, ids: Scene['shortIds'], palette: Palette): void {
  if (ids.length === 0) return;
  ctx.font = ID_FONT;
  // Monospace: every 7-character id has the same width.
  const w = ctx.measureText(ids[0].text).width + 2 * ID_PLATE_PADDING;
  ctx.fillStyle = palette.bg;
  for (const s of ids) ctx.fillRect(s.x - w / 2, s.y - ID_PLATE_HEIGHT / 2, w, ID_PLATE_HEIGHT);
}

/** Paints the grid alone (an empty history) or a whole scene, on a context already scaled to CSS pixels. */
export function paintScene(ctx: CanvasRenderingContext2D, width: number, height: number, scene: Scene | null, grid: Scene['grid'], palette: Palette): void {
  ctx.clearRect(0, 0, width, height);
  ctx.globalAlpha = 0.4;
  ctx.fillStyle = palette['fg-faint'];
  const half = grid.dot / 2;
  for (let x = grid.offsetX; x <= width; x += grid.spacing) {
    for (let y = grid.offsetY; y <= height; y += grid.spacing) ctx.fillRect(x - half, y - half, grid.dot, grid.dot);
  }
  ctx.globalAlpha = 1;
  if (!scene) return;

  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.lineWidth = scene.lineWidth;
  ctx.globalAlpha = scene.edgeAlpha;
  for (const e of scene.edges) {
    ctx.strokeStyle = laneColour(palette, e.lane);
    ctx.setLineDash(e.dashed ? [4, 4] : []);
    trace(ctx, e.segments);
  }
  ctx.setLineDash([]);
  ctx.globalAlpha = 1;
  clearUnderShortIds(ctx, scene.shortIds, palette);

  const r = scene.radius;
  for (const n of scene.nodes) {
    const colour = laneColour(palette, n.lane);
    ctx.globalAlpha = n.dim ? 0.22 : 1;
    if (n.shape === 'square') {
      ctx.fillStyle = colour;
      ctx.fillRect(n.x - r, n.y - r, 2 * r, 2 * r);
    } else if (n.shape === 'merge') {
      circle(ctx, n.x, n.y, r);
      ctx.fillStyle = palette.bg;
      ctx.fill();
      ctx.strokeStyle = colour;
      ctx.lineWidth = scene.mergeStroke;
      ctx.stroke();
    } else {
      circle(ctx, n.x, n.y, r);
      ctx.fillStyle = colour;
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    if (n.shallow) {
      ctx.setLineDash([2, 2]);
      ctx.strokeStyle = palette['fg-faint'];
      ctx.lineWidth = 1;
      circle(ctx, n.x, n.y, r + 3.5);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    if (n.head) {
      ctx.strokeStyle = palette.fg;
      ctx.lineWidth = 1.5;
      circle(ctx, n.x, n.y, r + 3);
      ctx.stroke();
    }
  }

  for (const ring of scene.rings) {
    ctx.strokeStyle = palette[ring.colour];
    ctx.lineWidth = ring.width;
    ctx.setLineDash(ring.dash ?? []);
    circle(ctx, ring.x, ring.y, ring.r);
    ctx.stroke();
  }
  ctx.setLineDash([]);

  for (const t of scene.ticks) {
    ctx.fillStyle = t.head ? palette.fg : palette['fg-muted'];
    ctx.fillRect(t.x - 1, t.y - 4, 2, 4);
  }

  ctx.font = LABEL_FONT;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  for (const p of scene.pills) {
    roundRect(ctx, p.x + 0.5, p.y + 0.5, p.w - 1, PILL_HEIGHT - 1, 4);
    ctx.fillStyle = palette.surface;
    ctx.fill();
    ctx.fillStyle = palette[pillFill[p.kind]];
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = palette[pillStroke[p.kind]];
    ctx.setLineDash(p.kind === 'remote' ? [3, 2] : []);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = palette[pillText[p.kind]];
    ctx.fillText(p.text, p.x + 6, p.y + PILL_HEIGHT / 2 + 0.5);
  }

  if (scene.shortIds.length > 0) {
    ctx.font = ID_FONT;
    ctx.textAlign = 'center';
    ctx.fillStyle = palette['fg-faint'];
    for (const s of scene.shortIds) {
      ctx.globalAlpha = s.dim ? 0.3 : 1;
      ctx.fillText(s.text, s.x, s.y);
    }
    ctx.globalAlpha = 1;
    ctx.textAlign = 'left';
  }
}
