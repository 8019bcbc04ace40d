// The History view: the loaded commits (or the local matches, or a full-search result) as a
// virtualised list of 30 px rows, with a search header and keyboard movement.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { CommitSummary, RefEntry } from '../api/types';
import { flows } from '../flows/registry';
import { appStore, useAppStore } from '../stores/app';
import { DetachedHeadBadge, EmptyState, ErrorBox, RefPill, Spinner } from '../widgets/basics';
import { isMenuKey, openContextMenu, openContextMenuBelow } from '../widgets/ContextMenu';
import { VirtualList } from '../widgets/VirtualList';
import { formatCount, formatDateTime, formatRelative, shortId } from '../widgets/format';
import { useSearchMatches } from './search';

export const HISTORY_ROW = 30;
const PAGE_ROWS = 15;

/** The row a navigation key moves to, clamped to the list; null for other keys or an empty list. */
export function historyKeyTarget(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  let next: number;
  if (key === 'ArrowDown') next = current + 1;
  else if (key === 'ArrowUp') next = current < 0 ? 0 : current - 1;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = count - 1;
  else if (key === 'PageDown') next = current + PAGE_ROWS;
  else if (key === 'PageUp') next = current - PAGE_ROWS;
  else return null;
  return Math.max(0, Math.min(count - 1, next));
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

function Row({
  commit,
  lane,
  refs,
  headId,
  headRefName,
  selected,
  width,
  onSelect,
}: {
  commit: CommitSummary;
  lane: number | null;
  refs: RefEntry[] | undefined;
  headId: string | null;
  headRefName: string | null;
  selected: boolean;
  width: number;
  onSelect: (id: string, menu: MouseEvent | null) => void;
}) {
  const merge = commit.parents.length > 1;
  const colour = lane === null ? 'var(--fg-faint)' : `var(--lane-${lane % 8})`;
  const list = refs ?? [];
  const detached = commit.id === headId && !list.some((r) => r.name === headRefName);
  const subject = commit.subject || '(no message)';
  return (
    <div
      title={`${subject}\n${commit.authorName} · ${formatDateTime(commit.authorTime)}`}
      aria-current={selected || undefined}
      onClick={() => onSelect(commit.id, null)}
      onContextMenu={(e) => onSelect(commit.id, e)}
      className={`flex h-full items-center gap-2 border-b border-line/50 px-3 ${selected ? 'bg-accent-soft' : 'hover:bg-hover'}`}
    >
      <span
        aria-hidden="true"
        style={merge ? { borderColor: colour } : { background: colour }}
        className={`inline-block size-2.5 shrink-0 rounded-full ${merge ? 'border-2' : ''}`}
      />
      {detached && <DetachedHeadBadge />}
      {list.slice(0, 3).map((r) => (
        <RefPill key={r.name} refEntry={r} current={r.name === headRefName} shrink />
      ))}
      {list.length > 3 && <span className="shrink-0 text-[11px] text-fg-faint">+{list.length - 3}</span>}
      <span className={`min-w-0 flex-1 truncate ${commit.subject ? '' : 'italic text-fg-muted'}`}>{subject}</span>
      {merge && <span className="shrink-0 rounded bg-hover px-1 text-[11px] text-fg-muted">merge</span>}
      {commit.isShallowBoundary && (
        <span title="History below this commit was not downloaded (shallow clone)" className="shrink-0 rounded bg-warn-bg px-1 text-[11px] text-warn">
          shallow boundary
        </span>
      )}
      {width >= 672 && <span className="w-32 shrink-0 truncate text-fg-muted">{commit.authorName}</span>}
      {width >= 448 && <span className="w-28 shrink-0 truncate text-right text-fg-faint">{formatRelative(commit.authorTime)}</span>}
      <span className="selectable shrink-0 font-mono text-[11px] text-fg-faint">{shortId(commit.id)}</span>
    </div>
  );
}

export function HistoryList() {
  const history = useAppStore((s) => s.history);
  useAppStore((s) => s.historyVersion);
  const status = useAppStore((s) => s.historyStatus);
  const loadingMore = useAppStore((s) => s.loadingMore);
  const refsByCommit = useAppStore((s) => s.refsByCommit);
  const selectedId = useAppStore((s) => s.selectedCommitId);
  const head = useAppStore((s) => s.repoState?.head ?? null);
  const focusRequest = useAppStore((s) => s.focusRequest);
  const searchText = useAppStore((s) => s.searchText);
  const fullSearch = useAppStore((s) => s.fullSearch);
  const selectCommit = useAppStore((s) => s.selectCommit);
  const loadMore = useAppStore((s) => s.loadMore);
  const runFullSearch = useAppStore((s) => s.runFullSearch);
  const matches = useSearchMatches();
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [scroll, setScroll] = useState<{ index: number; nonce: number } | null>(null);

  const full = fullSearch?.status === 'ready' && fullSearch.result ? fullSearch.result : null;
  const rows: CommitSummary[] = full ? full.commits : matches ? history.commits.filter((c) => matches.has(c.id)) : history.commits;
  const filtered = full !== null || matches !== null;
  const headId = head?.target ?? null;
  const headRefName = head?.kind === 'branch' ? head.refName : null;
  const rowOf = (id: string | null) => (id === null ? -1 : filtered ? rows.findIndex((c) => c.id === id) : history.index.get(id) ?? -1);

  // A focus request scrolls its commit into view (centred when it was outside).
  useEffect(() => {
    if (!focusRequest) return;
    const index = rowOf(focusRequest.id);
    if (index >= 0) setScroll({ index, nonce: focusRequest.nonce });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusRequest]);

  const onSelect = (id: string, menu: MouseEvent | null) => {
    selectCommit(id);
    if (menu) {
      menu.preventDefault();
      if (flows.commitMenuItems) openContextMenu(menu.clientX, menu.clientY, flows.commitMenuItems(id));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isMenuKey(e)) {
      const row = e.currentTarget.querySelector('[aria-current="true"]');
      if (!row || !selectedId || !flows.commitMenuItems) return;
      e.preventDefault();
      return openContextMenuBelow(row, flows.commitMenuItems(selectedId));
    }
    const next = historyKeyTarget(e.key, rowOf(selectedId), rows.length);
    if (next === null) return;
    e.preventDefault();
    const id = rows[next].id;
    selectCommit(id);
    // The focus request scrolls the list (and centres the graph when it is shown next).
    appStore.setState((s) => ({ focusRequest: { id, nonce: (s.focusRequest?.nonce ?? 0) + 1 } }));
  };

  const blank = searchText.trim() === '';
  const matchCount = matches?.size ?? 0;
  return (
    <div className="flex h-full flex-col">
      {!blank && (
        <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line px-3 py-1.5 text-[12px] text-fg-muted">
          {full && fullSearch ? (
            <span>
              <span className="font-medium text-fg">Full history:</span> {formatCount(full.commits.length, 'match', 'matches')} for “{fullSearch.text}”
              {full.truncated ? ' (first results only)' : ''}
            </span>
          ) : (
            <>
              <span>
                <span className="font-medium text-fg">Loaded history only:</span> {formatCount(matchCount, 'match', 'matches')} in {formatCount(history.commits.length, 'loaded commit')}
                {history.nextCursor ? ' — older commits have not been searched' : ''}
              </span>
              <button
                type="button"
                disabled={fullSearch?.status === 'loading'}
                onClick={() => void runFullSearch()}
                className="rounded border border-line-strong px-2 py-0.5 text-fg hover:bg-hover disabled:opacity-50"
              >
                {fullSearch?.status === 'loading' ? 'Searching…' : 'Search full history'}
              </button>
            </>
          )}
          {fullSearch?.status === 'error' && fullSearch.error && (
            <div className="w-full">
              <ErrorBox error={fullSearch.error} compact />
            </div>
          )}
        </div>
      )}
      <div ref={box} className="min-h-0 flex-1">
        {rows.length === 0 ? (
          status === 'loading' ? (
            <div className="flex h-full items-center justify-center">
              <Spinner label="Loading history…" />
            </div>
          ) : !blank ? (
            <EmptyState title="No matching commits" text={full ? undefined : 'Press Enter to search the full history.'} />
          ) : (
            <EmptyState title="No commits yet" />
          )
        ) : (
          <VirtualList
            count={rows.length}
            rowHeight={HISTORY_ROW}
            role="list"
            label="Commits"
            scrollRequest={scroll}
            onKeyDown={onKeyDown}
            onNearEnd={filtered ? undefined : () => void loadMore()}
            renderRow={(i) => {
              const c = rows[i];
              const row = history.index.get(c.id);
              return (
                <Row
                  commit={c}
                  lane={row === undefined ? null : history.layout.lanes[row]}
                  refs={refsByCommit.get(c.id)}
                  headId={headId}
                  headRefName={headRefName}
                  selected={c.id === selectedId}
                  width={width}
                  onSelect={onSelect}
                />
              );
            }}
          />
        )}
      </div>
      {loadingMore && !filtered && (
        <div className="shrink-0 border-t border-line px-3 py-1">
          <Spinner label="Loading older commits…" />
        </div>
      )}
    </div>
  );
}
