import { describe, expect, it } from 'vitest';
import type { RefEntry } from '../api/types';
import { fitPills, freeWidth, pillTexts, placeLabels, shortenText, type Box } from './labels';

// 6 px per character: a pill of n characters is 6n + 12 px wide.
const measure = (t: string) => Array.from(t).length * 6;

function ref(kind: RefEntry['kind'], shortName: string, name = `refs/x/${shortName}`): RefEntry {
  return { name, shortName, kind, objectId: 'c', targetId: 'c', isAnnotatedTag: false, upstreamGone: false };
}

describe('pill texts', () => {
  const refs = [ref('tag', 'v1'), ref('remoteBranch', 'origin/main'), ref('localBranch', 'topic'), ref('localBranch', 'main', 'refs/heads/main')];

  it('puts the checked-out branch first, then local, remote and tags', () => {
    expect(pillTexts(refs, true, 'refs/heads/main').map((p) => `${p.kind}:${p.text}`)).toEqual(['current:main', 'local:topic', 'remote:origin/main', 'tag:tag: v1']);
  });

  it('starts with HEAD when HEAD is detached here', () => {
    expect(pillTexts(refs, true, null)[0]).toEqual({ text: 'HEAD', kind: 'head' });
    expect(pillTexts([], true, 'refs/heads/main')).toEqual([{ text: 'HEAD', kind: 'head' }]);
  });
});

describe('fitting pills', () => {
  const pills = (...texts: string[]) => texts.map((text) => ({ text, kind: 'local' as const }));

  it('shows two pills and "+2" for four refs when there is room', () => {
    const fit = fitPills(pills('aaaa', 'bbbb', 'cccc', 'dddd'), 612, measure)!;
    expect(fit.pills.map((p) => p.text)).toEqual(['aaaa', 'bbbb', '+2']);
    expect(fit).toMatchObject({ shown: 2, shortened: false });
  });

  it('shortens the last pill into the remaining width, or shows fewer', () => {
    // Three pills of 36 px need 116 px; 110 px leaves 30 for the last: under 40, so two and "+1".
    const two = fitPills(pills('aaaa', 'bbbb', 'cccc'), 110, measure)!;
    expect(two.pills.map((p) => p.text)).toEqual(['aaaa', 'bbbb', '+1']);
    // One long pill shortened to fit 60 px: 48 px of text.
    const one = fitPills(pills('abcdefghijklmnop'), 60, measure)!;
    expect(one).toMatchObject({ shown: 1, shortened: true });
    expect(one.pills[0].text).toBe('abcdefg…');
    expect(fitPills(pills('aaaa'), 0, measure)).toBeNull();
  });

  it('caps a pill at 200 px', () => {
    const fit = fitPills(pills('x'.repeat(60)), 612, measure)!;
    expect(fit.pills[0].width).toBeLessThanOrEqual(200);
    expect(fit.shortened).toBe(true);
  });

  it('shortens text by whole characters without trailing blanks', () => {
    expect(shortenText('fits', 100, measure)).toEqual({ text: 'fits', fits: true });
    expect(shortenText('ab cdef', 24, measure)).toEqual({ text: 'ab…', fits: true });
    expect(shortenText('abcdef', 6, measure)).toEqual({ text: 'a…', fits: false });
  });
});

describe('placing labels', () => {
  const node = (row: number, x: number, y: number, n = 1) => ({ row, x, y, pills: Array.from({ length: n }, (_, i) => ({ text: `branch${i}`, kind: 'local' as const })) });

  it('measures free width against obstacles in the pill band', () => {
    const obstacles: Box[] = [{ x: 150, y: 0, w: 10, h: 10 }, { x: 120, y: 100, w: 5, h: 5 }];
    expect(freeWidth(100, 0, obstacles)).toBe(47);
    expect(freeWidth(148, 0, obstacles)).toBe(0);
    expect(freeWidth(200, 0, obstacles)).toBe(612);
  });

  it('moves to the next anchor when the right one is blocked, and falls back to a tick', () => {
    // A wall right of the node blocks the right anchor; the pill goes above.
    const wall: Box[] = [{ x: 112, y: 90, w: 4, h: 20 }];
    const placed = placeLabels([node(0, 100, 100)], 5, false, wall, measure);
    expect(placed.pills).toHaveLength(1);
    expect(placed.pills[0]).toMatchObject({ x: 93, y: 100 - 5 - 9 - 18 });
    // Walls at every anchor: only the tick mark.
    const walls: Box[] = [{ x: 90, y: 40, w: 200, h: 120 }];
    expect(placeLabels([node(0, 100, 100)], 5, false, walls, measure)).toEqual({ pills: [], ticks: [0] });
  });

  it('makes each placed pill an obstacle for the next commit', () => {
    const obstacles: Box[] = [];
    const placed = placeLabels([node(0, 100, 100), node(1, 110, 100)], 5, false, obstacles, measure);
    const [first, second] = placed.pills;
    expect(first.x).toBe(113);
    expect(second.y).not.toBe(first.y);
    expect(obstacles).toHaveLength(2);
  });
});
