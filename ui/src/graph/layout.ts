// GraphLayout: incremental lane assignment for a commit history. Append nodes children-first (the
// order list_commits gives); each node gets a lane that never changes when later pages arrive.
// Edges are kept in blocks of 32 rows so a view can visit the edges of the rows it draws.

export interface LayoutNode {
  id: string;
  parents: string[];
}

export interface GraphEdge {
  child: number;
  childLane: number;
  parentId: string;
  parent: number;
  parentLane: number;
  lane: number;
  isMerge: boolean;
}

const BLOCK = 32;

export class GraphLayout {
  readonly lanes: number[] = [];
  laneCount = 0;
  readonly firstParent: number[] = [];
  readonly firstChild: number[] = [];
  /** For each row, how many edges end at it (its children's edges), known once the row is placed. */
  readonly edgesIn: number[] = [];
  private readonly active: (string | null)[] = [];
  private readonly waiting = new Map<string, GraphEdge[]>();
  private readonly buckets: GraphEdge[][] = [];

  get rows(): number {
    return this.lanes.length;
  }

  append(nodes: readonly LayoutNode[]): void {
    for (const node of nodes) this.place(node);
  }

  /** Every edge whose parent has not been appended, by waiting parent, then insertion. */
  openEdges(): GraphEdge[] {
    const out: GraphEdge[] = [];
    for (const edges of this.waiting.values()) out.push(...edges);
    return out;
  }

  /** Visits each edge with parent >= first and child <= last once. */
  forEachEdgeInRange(first: number, last: number, visit: (edge: GraphEdge) => void): void {
    if (this.buckets.length === 0) return;
    const from = Math.max(0, Math.floor(first / BLOCK));
    const to = Math.min(this.buckets.length - 1, Math.floor(last / BLOCK));
    const seen = to > from ? new Set<GraphEdge>() : null;
    for (let b = from; b <= to; b++) {
      for (const edge of this.buckets[b] ?? []) {
        if (edge.parent < first || edge.child > last) continue;
        if (seen) {
          if (seen.has(edge)) continue;
          seen.add(edge);
        }
        visit(edge);
      }
    }
  }

  private freshSlot(): number {
    const free = this.active.indexOf(null);
    if (free >= 0) return free;
    this.active.push(null);
    return this.active.length - 1;
  }

  private place(node: LayoutNode): void {
    const row = this.lanes.length;
    let lane = -1;
    for (let i = 0; i < this.active.length; i++) {
      if (this.active[i] === node.id) {
        this.active[i] = null;
        if (lane < 0) lane = i;
      }
    }
    if (lane < 0) {
      lane = this.freshSlot();
      this.active[lane] = '';
    }
    this.lanes.push(lane);
    this.firstParent.push(-1);
    this.firstChild.push(-1);
    this.edgesIn.push(0);
    this.laneCount = Math.max(this.laneCount, lane + 1);

    const arrived = this.waiting.get(node.id);
    if (arrived) {
      this.waiting.delete(node.id);
      this.edgesIn[row] = arrived.length;
      for (const edge of arrived) {
        edge.parent = row;
        edge.parentLane = lane;
        if (!edge.isMerge) {
          this.firstParent[edge.child] = row;
          this.firstChild[row] = edge.child;
        }
        this.enterIntoBuckets(edge);
      }
    }

    node.parents.forEach((parentId, i) => {
      let edgeLane: number;
      if (i === 0) {
        edgeLane = lane;
      } else {
        edgeLane = this.active.indexOf(parentId);
        if (edgeLane < 0) edgeLane = this.freshSlot();
      }
      this.active[edgeLane] = parentId;
      const edge: GraphEdge = { child: row, childLane: lane, parentId, parent: -1, parentLane: -1, lane: edgeLane, isMerge: i > 0 };
      const list = this.waiting.get(parentId);
      if (list) list.push(edge);
      else this.waiting.set(parentId, [edge]);
      this.laneCount = Math.max(this.laneCount, edgeLane + 1);
    });

    if (this.active[lane] === '') this.active[lane] = null;
  }

  private enterIntoBuckets(edge: GraphEdge): void {
    const last = Math.floor(edge.parent / BLOCK);
    for (let b = Math.floor(edge.child / BLOCK); b <= last; b++) {
      while (this.buckets.length <= b) this.buckets.push([]);
      this.buckets[b].push(edge);
    }
  }
}
