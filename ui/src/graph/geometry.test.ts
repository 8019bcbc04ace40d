import { describe, expect, it } from 'vitest';
import { GraphLayout } from './layout';
import { arrowTarget, centreOn, fitCamera, keepInView, nodeAt, resizedCamera, screenX, screenY, stepZoom, visibleRows, zoomAbout, type Camera } from './geometry';

const n = (id: string, ...parents: string[]) => ({ id, parents });

function linear(rows: number): GraphLayout {
  const layout = new GraphLayout();
  layout.append(Array.from({ length: rows }, (_, i) => n(`c${i}`, ...(i + 1 < rows ? [`c${i + 1}`] : []))));
  return layout;
}

const size = { width: 1000, height: 600 };

describe('camera', () => {
  it('shows a short history whole and puts a row of a long one at the asked fraction', () => {
    const short = linear(5);
    const cam = centreOn(short, size, 0, 0.7, 1);
    // The oldest row sits 50 px from the left edge, the one lane in the middle.
    expect((-4 * 46 - cam.x) * cam.scale).toBeCloseTo(50);
    expect((0 - cam.y) * cam.scale).toBeCloseTo(300);

    const long = linear(500);
    const at = centreOn(long, size, 100, 0.5, 1);
    expect(-46 * 100 - at.x).toBeCloseTo(500);
    expect(visibleRows(at, size, 500)).toEqual({ first: 89, last: 111 });
  });

  it('zooms in steps that stop at the bounds, and by wheel about the pointer down to 0.06', () => {
    const base: Camera = { x: 0, y: 0, scale: 2.5 };
    expect(stepZoom(base, 1, size)).toBe(base);
    const low: Camera = { x: 0, y: 0, scale: 0.1 };
    expect(stepZoom(low, -1, size)).toBe(low);
    expect(stepZoom({ x: 0, y: 0, scale: 1 }, 1, size).scale).toBe(1.1);
    expect(stepZoom({ x: 0, y: 0, scale: 1.05 }, -1, size).scale).toBe(1);

    let cam: Camera = { x: -300, y: -100, scale: 1 };
    const worldUnder = (c: Camera) => [c.x + 200 / c.scale, c.y + 150 / c.scale];
    const before = worldUnder(cam);
    for (let i = 0; i < 20; i++) cam = zoomAbout(cam, Math.exp(-0.01 * 100), 200, 150);
    expect(cam.scale).toBe(0.06);
    expect(worldUnder(cam)[0]).toBeCloseTo(before[0]);
    expect(worldUnder(cam)[1]).toBeCloseTo(before[1]);
  });

  it('fits the whole history at most at scale 1', () => {
    expect(fitCamera(linear(3), size).scale).toBe(1);
    const fit = fitCamera(linear(1000), size);
    expect(fit.scale).toBeCloseTo(Math.max(0.06, 920 / 46000));
  });
});

describe('keyboard movement', () => {
  // m merges s into c; s and c come from b. Rows: m0 s1 c2 b3 a4, s in lane 1.
  const layout = new GraphLayout();
  layout.append([n('m', 'c', 's'), n('s', 'b'), n('c', 'b'), n('b', 'a'), n('a', 'z')]);

  it.each([
    ['nothing selected goes to HEAD', null, 'ArrowUp', 2],
    ['Left follows the first parent', 0, 'ArrowLeft', 2],
    ['Left without a loaded parent takes the next older row', 4, 'ArrowLeft', null],
    ['Right goes to the first child', 3, 'ArrowRight', 2],
    ['Right on a tip takes the next newer row', 1, 'ArrowRight', 0],
    ['Down finds the nearest row in a lower lane', 2, 'ArrowDown', 1],
    ['Up finds the nearest row in a higher lane', 1, 'ArrowUp', 0],
    ['Up in the top lane finds nothing', 0, 'ArrowUp', null],
  ] as const)('%s', (_, selected, key, expected) => {
    expect(arrowTarget(layout, selected, 2, key)).toBe(expected);
  });

  it('prefers an adjacent lane to a farther one at the same distance', () => {
    const rows = { rows: 3, lanes: [0, 2, 1], firstParent: [-1, -1, -1], firstChild: [-1, -1, -1] };
    // From row 1 (lane 2): the newer row 0 is two lanes up, the older row 2 only one.
    expect(arrowTarget(rows, 1, 0, 'ArrowUp')).toBe(2);
  });
});

describe('hit testing', () => {
  it('finds the nearest node within reach, and a dragged commit at its dragged place', () => {
    const layout = linear(10);
    const commits = Array.from({ length: 10 }, (_, i) => ({ id: `c${i}` }));
    const index = new Map(commits.map((c, i) => [c.id, i]));
    const cam: Camera = { x: -500, y: -100, scale: 1 };
    // Row 3 sits at world x -138: screen x 362, y 100.
    expect(nodeAt(layout, commits, index, new Map(), cam, 365, 104)).toBe(3);
    expect(nodeAt(layout, commits, index, new Map(), cam, 385, 100)).toBe(null);
    const offsets = new Map([['c3', { dx: 0, dy: 200 }]]);
    expect(nodeAt(layout, commits, index, offsets, cam, 362, 100)).toBe(null);
    expect(nodeAt(layout, commits, index, offsets, cam, 362, 300)).toBe(3);
  });
});

describe('camera when the canvas changes size', () => {
  const cam: Camera = { x: -500, y: -300, scale: 1.5 };
  const tall = { width: 800, height: 800 };
  const short = { width: 800, height: 460 };
  const at = (c: Camera, p: { x: number; y: number }) => [screenX(c, p.x), screenY(c, p.y)];

  it('keeps the middle of the canvas on the same world point', () => {
    const moved = resizedCamera(cam, tall, short, null);
    const middle = { x: cam.x + 400 / 1.5, y: cam.y + 400 / 1.5 };
    const [x, y] = at(moved, middle);
    expect(x).toBeCloseTo(400);
    expect(y).toBeCloseTo(230);
    expect(resizedCamera(moved, short, tall, null)).toEqual(cam);
  });

  it.each([
    // At (750, 900) before: below the new bottom and inside the right margin.
    ['below the new bottom', { x: 0, y: 300 }, [740, 420]],
    ['beyond the right edge', { x: 200, y: 0 }, [740, 280]],
    // In view after the middle was kept: it stays where the resize put it.
    ['already in view', { x: -200, y: 0 }, [450, 280]],
  ])('brings an anchor %s inside the margins', (_, anchor, expected) => {
    const [x, y] = at(resizedCamera(cam, tall, short, anchor), anchor);
    expect(x).toBeCloseTo(expected[0]);
    expect(y).toBeCloseTo(expected[1]);
  });

  it('centres the anchor when the canvas is smaller than the margins', () => {
    const [x, y] = at(keepInView(cam, { width: 100, height: 60 }, { x: 0, y: 0 }), { x: 0, y: 0 });
    expect(x).toBeCloseTo(50);
    expect(y).toBeCloseTo(30);
  });
});
