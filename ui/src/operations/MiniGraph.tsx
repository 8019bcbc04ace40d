// One small figure of the preview dialog: the nodes' lanes by GraphLayout, the edges as curves,
// and a row per node with its ref pills, its state word and its subject.
import { useMemo } from 'react';
import { GraphLayout, type GraphEdge } from '../graph/layout';
import { shortId } from '../widgets/format';
import { edgePath, figureHeight, figureWidth, laneX, openEdgePath, RADIUS, ROW, rowY, type MiniNode } from './miniGraph';

const nodeStyle: Record<MiniNode['state'], { fill: string; stroke: string; dash?: string }> = {
  existing: { fill: 'var(--fg-muted)', stroke: 'var(--fg-muted)' },
  created: { fill: 'var(--accent)', stroke: 'var(--accent)' },
  conflicted: { fill: 'var(--warn)', stroke: 'var(--warn)' },
  pending: { fill: 'var(--surface)', stroke: 'var(--fg-faint)', dash: '2 2' },
};

const rowTone: Record<MiniNode['state'], string> = {
  existing: 'text-fg-muted',
  created: 'text-fg',
  conflicted: 'text-fg',
  pending: 'text-fg-faint',
};

export function MiniGraph({ caption, nodes }: { caption: string; nodes: MiniNode[] }) {
  const layout = useMemo(() => {
    const l = new GraphLayout();
    l.append(nodes);
    return l;
  }, [nodes]);
  const edges: GraphEdge[] = [];
  layout.forEachEdgeInRange(0, Math.max(0, nodes.length - 1), (e) => edges.push(e));
  const width = figureWidth(layout.laneCount);
  const height = figureHeight(nodes.length);
  return (
    <figure className="min-w-0 flex-1" aria-label={caption}>
      <figcaption className="mb-1 text-[11px] font-semibold uppercase tracking-wide text-fg-faint">{caption}</figcaption>
      <div className="relative overflow-hidden" style={{ minHeight: height }}>
        <svg width={width} height={height} className="absolute left-0 top-0" aria-hidden="true">
          {edges.map((e, i) => (
            <path key={i} d={edgePath(e)} fill="none" stroke="var(--line-strong)" strokeWidth={1.5} />
          ))}
          {layout.openEdges().map((e, i) => (
            <path key={`o${i}`} d={openEdgePath(e)} fill="none" stroke="var(--line-strong)" strokeWidth={1.5} strokeDasharray="2 3" />
          ))}
          {nodes.map((n, row) => {
            const style = nodeStyle[n.state];
            return <circle key={n.id} cx={laneX(layout.lanes[row])} cy={rowY(row)} r={RADIUS} fill={style.fill} stroke={style.stroke} strokeDasharray={style.dash} />;
          })}
        </svg>
        <ul style={{ paddingLeft: width, paddingTop: 0 }}>
          {nodes.map((n) => (
            <li
              key={n.id}
              title={n.id.startsWith('preview:') ? n.subject : `${shortId(n.id)} ${n.subject}`}
              className={`flex items-center gap-1 overflow-hidden whitespace-nowrap ${rowTone[n.state]}`}
              style={{ height: ROW }}
            >
              {n.labels.map((label) => (
                <span
                  key={label}
                  className={`max-w-[120px] shrink-0 truncate rounded-full px-1.5 text-[11px] font-medium ${n.moved.includes(label) ? 'bg-accent text-accent-fg' : 'bg-hover text-fg-muted'}`}
                >
                  {label}
                </span>
              ))}
              {n.state === 'conflicted' && <span className="shrink-0 text-[11px] text-warn">conflict</span>}
              {n.state === 'created' && <span className="shrink-0 text-[11px] text-accent">new</span>}
              <span className="truncate">{n.subject}</span>
            </li>
          ))}
        </ul>
      </div>
    </figure>
  );
}
