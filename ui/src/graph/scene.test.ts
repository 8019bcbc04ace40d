import { describe, expect, it } from 'vitest';
import type { CommitSummary, RefEntry } from '../api/types';
import { commit } from '../test/fakeApi';
import type { Camera } from './geometry';
import { GraphLayout } from './layout';
import { buildScene, edgeSegments, pointOn, type Segment, type SceneInput } from './scene';
import { commitMatches, matchingIds } from './search';

const measure = (t: string) => t.length * 6;

function input(commits: CommitSummary[], camera: Camera, extra: Partial<SceneInput> = {}): SceneInput {
  const layout = new GraphLayout();
  layout.append(commits);
  return {
    layout,
    commits,
    index: new Map(commits.map((c, i) => [c.id, i])),
    camera,
    size: { width: 800, height: 400 },
    refsByCommit: new Map(),
    headId: null,
    headRefName: null,
    selectedId: null,
    hoveredId: null,
    picked: new Set(),
    offsets: new Map(),
    matches: null,
    measure,
    ...extra,
  };
}

const at = (scale: number): Camera => ({ x: -700 / scale, y: -200 / scale, scale });

describe('edges', () => {
  it('draws a next-row edge as one curve and a longer one through its lane', () => {
    const cam: Camera = { x: -500, y: -100, scale: 1 };
    const [one] = edgeSegments(cam, 0, 0, 1, 0, 0);
    expect(one).toEqual({ kind: 'line', x1: 500, y1: 100, x2: 454, y2: 100 });
    // From lane 0 out into lane 1 and back into the parent's lane 0, one column before it.
    const long = edgeSegments(cam, 0, 0, 4, 0, 1);
    expect(long.map((s) => s.kind)).toEqual(['curve', 'line', 'curve']);
    expect(long[1]).toEqual({ kind: 'line', x1: 454, y1: 144, x2: 362, y2: 144 });
    expect(long[2]).toMatchObject({ x1: 362, y1: 144, x2: 316, y2: 100 });
  });

  it('keeps a linear history straight in one lane and dashes edges to parents not loaded', () => {
    const commits = [commit('a', ['b']), commit('b', ['c']), commit('c', ['d'])];
    const scene = buildScene(input(commits, at(1)))!;
    const solid = scene.edges.filter((e) => !e.dashed);
    expect(solid).toHaveLength(2);
    expect(solid.every((e) => e.segments.every((s) => s.kind === 'line' && s.y1 === s.y2))).toBe(true);
    const open = scene.edges.filter((e) => e.dashed);
    expect(open).toHaveLength(1);
    // The open edge runs to a virtual parent 1.4 columns left of the oldest row.
    const last = open[0].segments[open[0].segments.length - 1];
    expect(last.x2).toBeCloseTo(scene.nodes[2].x - 46 * 1.4);
  });
});

describe('edges sharing a node', () => {
  // An octopus merge of four lines that fork from one base: four edges leave the merge and four
  // arrive at the base, three of each as curves into or out of lane 0.
  const commits = [commit('m', ['p0', 'p1', 'p2', 'p3']), commit('p0', ['b']), commit('p1', ['b']), commit('p2', ['b']), commit('p3', ['b']), commit('b')];

  // The height of a segment at a screen x within it.
  function yAt(s: Segment, x: number): number {
    let best = [0, Infinity];
    for (let i = 0; i <= 2000; i++) {
      const [px, py] = pointOn(s, i / 2000);
      if (Math.abs(px - x) < best[1]) best = [py, Math.abs(px - x)];
    }
    return best[0];
  }

  it.each([1, 1.5, 2.5])('part within a few pixels of the node at scale %s', (scale) => {
    const scene = buildScene(input(commits, { x: -700 / scale, y: -100 / scale, scale }, { size: { width: 800, height: 900 } }))!;
    const [m, , , , , b] = [0, 1, 2, 3, 4, 5].map((row) => ({ x: 700 - 46 * scale * row, y: 100 }));
    const segments = scene.edges.flatMap((e) => e.segments);
    const gapsAt = (node: { x: number; y: number }, end: 'start' | 'end', x: number) => {
      const touching = segments.filter((s) => (end === 'start' ? s.x1 === node.x && s.y1 === node.y : s.x2 === node.x && s.y2 === node.y));
      expect(touching).toHaveLength(4);
      const ys = touching.map((s) => yAt(s, x)).sort((p, q) => p - q);
      return ys.slice(1).map((y, i) => y - ys[i]);
    };
    // Just outside the node, every pair of neighbouring strokes has a clear pixel between them.
    const outside = scene.radius + 3;
    const clear = scene.lineWidth + 1;
    for (const gap of gapsAt(m, 'start', m.x - outside)) expect(gap).toBeGreaterThanOrEqual(clear);
    for (const gap of gapsAt(b, 'end', b.x + outside)) expect(gap).toBeGreaterThanOrEqual(clear);
  });

  it('keeps the usual curve where an edge does not share its node', () => {
    const scene = buildScene(input([commit('x', ['y']), commit('z', ['y']), commit('y')], at(1)))!;
    const curves = scene.edges.flatMap((e) => e.segments).filter((s) => s.kind === 'curve');
    // z's edge joins y, which two edges share; it leaves z with the usual arm.
    expect(curves).toHaveLength(1);
    expect(curves[0].arm1).toBeUndefined();
    expect(curves[0].arm2).toBeCloseTo(11.5);
  });
});

describe('nodes, rings and labels', () => {
  const commits = [commit('m', ['c', 's']), commit('s', ['b']), commit('c', ['b']), commit('b')];
  const refs = new Map<string, RefEntry[]>([
    ['m', [{ name: 'refs/heads/main', shortName: 'main', kind: 'localBranch', objectId: 'm', targetId: 'm', isAnnotatedTag: false, upstreamGone: false }]],
  ]);

  it('draws merges outlined, squares when far out, and rings for HEAD, selection and picks', () => {
    const scene = buildScene(input(commits, at(1), { headId: 'm', selectedId: 's', picked: new Set(['c', 's']), hoveredId: 'b' }))!;
    expect(scene.nodes.map((n) => n.shape)).toEqual(['merge', 'circle', 'circle', 'circle']);
    expect(scene.nodes.find((n) => n.head)?.row).toBe(0);
    expect(scene.rings.map((r) => `${r.colour}/${r.width}/${r.dash ? 'dashed' : 'solid'}`)).toEqual(['accent/2/solid', 'accent/1.5/dashed', 'fg-muted/1/solid']);
    expect(buildScene(input(commits, at(0.15)))!.nodes.every((n) => n.shape === 'square')).toBe(true);
  });

  it('labels HEAD with its branch pill at scale 1, a tick below 0.5, short ids from 62 px columns', () => {
    const near = buildScene(input(commits, at(1), { refsByCommit: refs, headId: 'm', headRefName: 'refs/heads/main' }))!;
    expect(near.pills.map((p) => `${p.kind}:${p.text}`)).toEqual(['current:main']);
    expect(near.shortIds).toEqual([]);
    const far = buildScene(input(commits, at(0.4), { refsByCommit: refs, headId: 'm' }))!;
    expect(far.pills).toEqual([]);
    expect(far.ticks).toHaveLength(1);
    expect(far.ticks[0].head).toBe(true);
    const close = buildScene(input(commits, at(1.5)))!;
    expect(close.shortIds.map((s) => s.text)).toEqual(['m', 's', 'c', 'b']);
  });

  it('dims commits that do not match the search and fades the edges', () => {
    const scene = buildScene(input(commits, at(1), { matches: new Set(['m']) }))!;
    expect(scene.nodes.map((n) => n.dim)).toEqual([false, true, true, true]);
    expect(scene.edgeAlpha).toBe(0.3);
  });

  it('draws an edge of a dragged commit as one curve between the dragged positions', () => {
    const scene = buildScene(input(commits, at(1), { offsets: new Map([['s', { dx: 0, dy: 100 }]]) }))!;
    const node = scene.nodes.find((n) => n.row === 1)!;
    const toS = scene.edges.filter((e) => e.segments.length === 1 && e.segments[0].y2 === node.y);
    expect(toS).toHaveLength(1);
  });

  it('asks for the next page when the last visible row is within 300 rows of the end', () => {
    const many = Array.from({ length: 400 }, (_, i) => commit(`c${i}`, i < 399 ? [`c${i + 1}`] : []));
    expect(buildScene(input(many, { x: -500, y: -200, scale: 1 }))!.nearEnd).toBe(false);
    expect(buildScene(input(many, { x: -46 * 120, y: -200, scale: 1 }))!.nearEnd).toBe(true);
  });
});

describe('search filter', () => {
  const c = { ...commit('abc1234567', [], 'Fix the parser'), authorName: 'Grace', authorEmail: 'grace@example.org' };
  const refs: RefEntry[] = [{ name: 'refs/heads/feature/x', shortName: 'feature/x', kind: 'localBranch', objectId: c.id, targetId: c.id, isAnnotatedTag: false, upstreamGone: false }];

  it.each([
    ['parser', true],
    ['grace', true],
    ['example.org', true],
    ['abc', false],
    ['abc1', true],
    ['feature', true],
    ['nothing', false],
  ])('%s matches: %s', (needle, expected) => {
    expect(commitMatches(c, refs, needle)).toBe(expected);
  });

  it('gives no filter for a blank text and lower-cases the needle', () => {
    expect(matchingIds('  ', [c], new Map())).toBeNull();
    expect([...matchingIds(' PARSER ', [c], new Map())!]).toEqual([c.id]);
  });
});
