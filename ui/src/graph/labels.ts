// Label pills of the graph with collision avoidance, in screen coordinates. Each commit with refs
// tries three anchors (right of, above, below its node), measures the free width there against
// the obstacles (nodes, short ids, edges and pills placed before), and fits as many pills as it
// may, shortening the last one when needed. Text is measured by a function the caller gives.
import type { RefEntry } from '../api/types';

export const PILL_HEIGHT = 18;
export const PILL_PADDING = 12;
export const PILL_GAP = 4;
export const PILL_MAX = 200;
export const PILL_MIN_SHORT = 40;
export const MOST_PILLS = 3;
const FREE_START = 3 * (PILL_MAX + PILL_GAP);

export type PillKind = 'head' | 'current' | 'local' | 'remote' | 'tag' | 'more';

export interface PillText {
  text: string;
  kind: PillKind;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PlacedPill extends Box {
  text: string;
  kind: PillKind;
  row: number;
}

export type Measure = (text: string) => number;

/**
 * The pill texts of a commit in their order: "HEAD" for a detached HEAD, the checked-out branch,
 * then local branches, remote branches and tags ("tag: " and the name), each in listing order.
 */
export function pillTexts(refs: readonly RefEntry[], isHead: boolean, headRefName: string | null): PillText[] {
  const out: PillText[] = [];
  const current = headRefName ? refs.find((r) => r.name === headRefName) : undefined;
  if (isHead && !current) out.push({ text: 'HEAD', kind: 'head' });
  if (current) out.push({ text: current.shortName, kind: 'current' });
  for (const r of refs) if (r.kind === 'localBranch' && r !== current) out.push({ text: r.shortName, kind: 'local' });
  for (const r of refs) if (r.kind === 'remoteBranch') out.push({ text: r.shortName, kind: 'remote' });
  for (const r of refs) if (r.kind === 'tag') out.push({ text: `tag: ${r.shortName}`, kind: 'tag' });
  return out;
}

/**
 * The text cut to a width: unchanged when it fits, else the longest prefix (trailing blanks
 * removed) followed by "…" that fits; `fits` is false when not even one character and "…" fit.
 */
export function shortenText(text: string, width: number, measure: Measure): { text: string; fits: boolean } {
  if (measure(text) <= width) return { text, fits: true };
  const chars = Array.from(text);
  const candidate = (n: number) => `${chars.slice(0, n).join('').trimEnd()}…`;
  let lo = 1;
  let hi = chars.length - 1;
  let best = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (measure(candidate(mid)) <= width) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (best === 0) return { text: `${chars[0] ?? ''}…`, fits: false };
  return { text: candidate(best), fits: true };
}

/** The width free for pills at an anchor (x, y = the pill's top) among the obstacles. */
export function freeWidth(x: number, y: number, obstacles: readonly Box[]): number {
  let free = FREE_START;
  const top = y - 2;
  const bottom = y + PILL_HEIGHT + 2;
  for (const o of obstacles) {
    if (o.y + o.h <= top || o.y >= bottom) continue;
    if (o.x + o.w <= x - 3) continue;
    if (o.x <= x + 3) return 0;
    free = Math.min(free, o.x - x - 3);
  }
  return free;
}

export interface FittedPills {
  pills: { text: string; kind: PillKind; width: number }[];
  /** How many of the commit's own pills are shown (the "+" pill not counted). */
  shown: number;
  shortened: boolean;
}

const pillWidth = (text: string, measure: Measure) => Math.ceil(measure(text)) + PILL_PADDING;

/** The most of the pills (with a "+N" pill for the rest) that fit into a free width, or null. */
export function fitPills(pills: readonly PillText[], free: number, measure: Measure): FittedPills | null {
  if (free <= 0 || pills.length === 0) return null;
  const full = pills.map((p) => {
    let text = p.text;
    let width = pillWidth(text, measure);
    let shortened = false;
    if (width > PILL_MAX) {
      text = shortenText(text, PILL_MAX - PILL_PADDING, measure).text;
      width = pillWidth(text, measure);
      shortened = true;
    }
    return { text, kind: p.kind, width, shortened };
  });
  const start = pills.length > MOST_PILLS ? 2 : pills.length;
  for (let n = start; n >= 1; n--) {
    const shown = full.slice(0, n);
    const hidden = pills.length - n;
    const plus = hidden > 0 ? { text: `+${hidden}`, kind: 'more' as const, width: pillWidth(`+${hidden}`, measure), shortened: false } : null;
    const total = shown.reduce((sum, p) => sum + p.width, 0) + PILL_GAP * (n - 1) + (plus ? PILL_GAP + plus.width : 0);
    const result = (list: typeof shown, shortened: boolean): FittedPills => ({
      pills: [...list, ...(plus ? [plus] : [])].map(({ text, kind, width }) => ({ text, kind, width })),
      shown: n,
      shortened,
    });
    if (total <= free) return result(shown, shown.some((p) => p.shortened));
    const last = shown[n - 1];
    const remaining = free - (total - last.width);
    if (remaining < PILL_MIN_SHORT) continue;
    const cut = shortenText(pills[n - 1].text, remaining - PILL_PADDING, measure);
    if (!cut.fits) continue;
    const replaced = { ...last, text: cut.text, width: pillWidth(cut.text, measure), shortened: true };
    return result([...shown.slice(0, n - 1), replaced], true);
  }
  return null;
}

export interface LabelNode {
  row: number;
  x: number;
  y: number;
  pills: PillText[];
}

export interface LabelResult {
  pills: PlacedPill[];
  /** Rows whose pills did not fit anywhere: they get the tick mark. */
  ticks: number[];
}

/**
 * Places the pills of the given commits (already in placement order: HEAD, selected, then by row)
 * at the first anchor that shows all it may, else the best one; every placed pill becomes an
 * obstacle for the following commits. `obstacles` is extended in place.
 */
export function placeLabels(nodes: readonly LabelNode[], radius: number, shortIds: boolean, obstacles: Box[], measure: Measure): LabelResult {
  const out: LabelResult = { pills: [], ticks: [] };
  for (const node of nodes) {
    const anchors = [
      { x: node.x + radius + 8, y: node.y - 9 },
      { x: node.x - 7, y: node.y - radius - 9 - PILL_HEIGHT },
      { x: node.x - 7, y: node.y + radius + 9 + (shortIds ? 14 : 0) },
    ];
    const most = node.pills.length > MOST_PILLS ? 2 : node.pills.length;
    let kept: { fit: FittedPills; x: number; y: number } | null = null;
    for (const anchor of anchors) {
      const fit = fitPills(node.pills, freeWidth(anchor.x, anchor.y, obstacles), measure);
      if (fit) {
        if (!kept || fit.shown > kept.fit.shown || (fit.shown === kept.fit.shown && !fit.shortened && kept.fit.shortened)) {
          kept = { fit, x: anchor.x, y: anchor.y };
        }
      }
      if (kept && kept.fit.shown === most && !kept.fit.shortened) break;
    }
    if (!kept) {
      out.ticks.push(node.row);
      continue;
    }
    let x = kept.x;
    for (const p of kept.fit.pills) {
      const placed: PlacedPill = { x, y: kept.y, w: p.width, h: PILL_HEIGHT, text: p.text, kind: p.kind, row: node.row };
      out.pills.push(placed);
      obstacles.push(placed);
      x += p.width + PILL_GAP;
    }
  }
  return out;
}
