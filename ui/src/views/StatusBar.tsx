// The status bar: stopped operation, upstream, repository kind, notice; history size, activity, git.
import { useEffect, useState } from 'react';
import type { InProgressOperation } from '../api/types';
import { useAppStore } from '../stores/app';
import { Spinner } from '../widgets/basics';
import { formatCount, formatRelative } from '../widgets/format';

export const operationLabels: Record<InProgressOperation, string> = {
  merge: 'Merge',
  rebase: 'Rebase',
  cherryPick: 'Cherry-pick',
  revert: 'Revert',
  applyMailbox: 'git am',
  bisect: 'Bisect',
};

function useTick(ms: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(t);
  }, [ms]);
}

export function StatusBar() {
  const repoState = useAppStore((s) => s.repoState);
  const repo = useAppStore((s) => s.repo);
  const notice = useAppStore((s) => s.notice);
  const historyStatus = useAppStore((s) => s.historyStatus);
  const history = useAppStore((s) => s.history);
  useAppStore((s) => s.historyVersion);
  const operation = useAppStore((s) => s.operation);
  const refreshing = useAppStore((s) => s.refreshing);
  const lastRefreshedAt = useAppStore((s) => s.lastRefreshedAt);
  const git = useAppStore((s) => s.git.info);
  useTick(30_000);

  const upstream = repoState?.status?.upstream;
  const gone = upstream && upstream.ahead === null && upstream.behind === null;
  const count = history.commits.length;
  return (
    <footer className="flex h-6 shrink-0 items-center gap-3 border-t border-line bg-surface px-3 text-[12px] text-fg-muted">
      {repoState?.operation && <span className="text-warn">{operationLabels[repoState.operation]} in progress</span>}
      {upstream && <span>{gone ? `${upstream.name} · gone` : `${upstream.name} ↑${upstream.ahead ?? 0} ↓${upstream.behind ?? 0}`}</span>}
      {repoState?.isShallow && <span className="text-warn">Shallow clone</span>}
      {repo?.info?.isLinkedWorktree && <span>Linked worktree</span>}
      {repoState?.isBare && <span>Bare repository</span>}
      {notice && <span role="status" className="truncate text-fg">{notice}</span>}
      <span className="flex-1" />
      {historyStatus === 'ready' && <span>{history.nextCursor ? `${count.toLocaleString()}+ commits` : formatCount(count, 'commit')}</span>}
      {operation ? <Spinner label={operation.label} /> : refreshing ? <Spinner label="Refreshing…" /> : lastRefreshedAt ? <span>Refreshed {formatRelative(lastRefreshedAt / 1000)}</span> : null}
      {git && <span title={git.executable}>git {git.versionText}</span>}
    </footer>
  );
}
