import { describe, expect, it } from 'vitest';
import { GraphLayout } from './layout';

const n = (id: string, ...parents: string[]) => ({ id, parents });

describe('GraphLayout', () => {
  it('puts a side branch in its own lane and frees it at the fork', () => {
    // m merges f into c; f and c both come from b; a is the root.
    const layout = new GraphLayout();
    layout.append([n('m', 'c', 'f'), n('f', 'b'), n('c', 'b')]);
    layout.append([n('b', 'a'), n('a'), n('z')]);
    expect(layout.lanes).toEqual([0, 1, 0, 0, 0, 0]);
    expect(layout.laneCount).toBe(2);
    expect(layout.firstParent).toEqual([2, 3, 3, 4, -1, -1]);
    expect(layout.firstChild[3]).toBe(2);
    expect(layout.openEdges()).toEqual([]);
    const edges: string[] = [];
    layout.forEachEdgeInRange(0, 5, (e) => edges.push(`${e.child}->${e.parent}@${e.lane}${e.isMerge ? 'm' : ''}`));
    expect(edges.sort()).toEqual(['0->1@1m', '0->2@0', '1->3@1', '2->3@0', '3->4@0']);
  });

  it('keeps edges to parents not yet loaded open and visits long edges once', () => {
    const layout = new GraphLayout();
    const nodes = [n('c0', 'c1')];
    for (let i = 1; i < 70; i++) nodes.push(n(`c${i}`, `c${i + 1}`));
    layout.append([n('tip', 'c60'), ...nodes]);
    expect(layout.openEdges().map((e) => e.parentId)).toEqual(['c70']);
    let long = 0;
    layout.forEachEdgeInRange(0, 70, (e) => {
      if (e.child === 0) long++;
    });
    expect(long).toBe(1);
  });
});
