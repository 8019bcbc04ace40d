// The Changes view: the banner of a Git operation stopped in progress, the conflicted files, the
// changed files with the choice of what goes into the next commit, and the commit form.
import { useEffect, useLayoutEffect, useRef } from 'react';
import type { StatusEntry } from '../api/types';
import { useAppStore } from '../stores/app';
import { EmptyState, StatusLetter } from '../widgets/basics';
import { VirtualList } from '../widgets/VirtualList';
import { formatCount } from '../widgets/format';
import { CommitForm } from './CommitForm';
import { abortStoppedOperation, continueStoppedOperation, markResolved } from './flows';
import { bannerText, changeRows, conflictedEntries, currentWorktreeTarget, includedRows, pathKey, type ChangeRow } from './model';

export const CHANGE_ROW = 28;

export function OperationBanner({ conflicts }: { conflicts: boolean }) {
  const operation = useAppStore((s) => s.repoState?.operation ?? null);
  const busy = useAppStore((s) => s.operation !== null);
  if (!operation) return null;
  const banner = bannerText(operation, conflicts);
  const button = 'rounded border border-warn/60 px-2 py-0.5 text-fg hover:bg-warn-bg disabled:opacity-50';
  return (
    <div role="status" className="flex shrink-0 items-center gap-3 border-b border-warn/40 bg-warn-bg px-3 py-2 text-warn">
      <span className="min-w-0 flex-1">{banner.text}</span>
      {banner.abort && (
        <button type="button" className={button} disabled={busy} onClick={() => void abortStoppedOperation()}>
          Abort
        </button>
      )}
      {banner.continue && (
        <button
          type="button"
          className={button}
          disabled={busy || conflicts}
          title={conflicts ? 'Resolve conflicts first' : undefined}
          onClick={() => void continueStoppedOperation()}
        >
          Continue
        </button>
      )}
    </div>
  );
}

function ConflictedSection({ entries }: { entries: StatusEntry[] }) {
  const busy = useAppStore((s) => s.operation !== null);
  const setDiffTarget = useAppStore((s) => s.setDiffTarget);
  return (
    <section aria-label="Conflicted" className="flex max-h-[40%] shrink-0 flex-col border-b border-line">
      <div className="flex shrink-0 items-center gap-2 px-3 py-1.5">
        <h2 className="font-semibold text-warn">Conflicted</h2>
        <span className="min-w-0 flex-1 truncate text-fg-muted">
          {formatCount(entries.length, 'file')} · Both sides changed these files. Resolve them in your editor.
        </span>
        <button type="button" disabled={busy} onClick={() => void markResolved(entries)} className="shrink-0 rounded border border-line-strong px-2 py-0.5 hover:bg-hover disabled:opacity-50">
          Mark all resolved
        </button>
      </div>
      <ul className="min-h-0 overflow-y-auto">
        {entries.map((e) => (
          <li key={pathKey(e.path)} className="group flex h-7 items-center gap-2 px-3 hover:bg-hover">
            <button type="button" onClick={() => setDiffTarget({ type: 'worktree', entry: e, kind: 'unstaged' })} className="flex min-w-0 flex-1 items-center gap-2 text-left">
              <StatusLetter kind="unmerged" />
              <span className="selectable truncate">{e.path.display}</span>
              {e.conflict && <span className="shrink-0 text-[12px] text-warn">{e.conflict}</span>}
            </button>
            <button
              type="button"
              aria-label={`Mark ${e.path.display} resolved`}
              disabled={busy}
              onClick={() => void markResolved([e])}
              className="shrink-0 rounded border border-line-strong px-2 py-0.5 text-[12px] opacity-0 hover:bg-active focus:opacity-100 group-hover:opacity-100 disabled:opacity-40"
            >
              Mark resolved
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function IncludeAll({ rows, included, disabled }: { rows: ChangeRow[]; included: number; disabled: boolean }) {
  const setIncluded = useAppStore((s) => s.setIncluded);
  const box = useRef<HTMLInputElement>(null);
  const all = included === rows.length;
  const some = included > 0 && !all;
  useLayoutEffect(() => {
    if (box.current) box.current.indeterminate = some;
  }, [some]);
  const label = all ? 'Exclude all' : 'Include all';
  return (
    <input
      ref={box}
      type="checkbox"
      checked={all}
      aria-checked={some ? 'mixed' : all}
      aria-label={label}
      title={label}
      disabled={disabled}
      onChange={() => setIncluded(rows.map((r) => r.key), !all)}
      className="accent-(--accent)"
    />
  );
}

function ChangeRowView({ row, included, disabled, shown }: { row: ChangeRow; included: boolean; disabled: boolean; shown: boolean }) {
  const setIncluded = useAppStore((s) => s.setIncluded);
  const setDiffTarget = useAppStore((s) => s.setDiffTarget);
  const { entry } = row;
  const path = entry.path.display;
  // An excluded row is dimmed, all but its status letter, which stays readable.
  const dim = included ? '' : 'opacity-60';
  return (
    <div className={`flex h-full items-center gap-2 px-3 ${shown ? 'bg-accent-soft' : 'hover:bg-hover'}`}>
      <input
        type="checkbox"
        checked={included}
        disabled={disabled}
        aria-label={`Include ${path} in the commit`}
        onChange={(e) => setIncluded([row.key], e.target.checked)}
        className={`accent-(--accent) ${dim}`}
      />
      <button type="button" onClick={() => setDiffTarget({ type: 'worktree', entry, kind: row.diff })} className="flex min-w-0 flex-1 items-center gap-2 text-left">
        <StatusLetter kind={row.change} />
        <span className={`selectable min-w-0 truncate ${dim}`}>
          {entry.origPath && <span className="text-fg-muted">{entry.origPath.display} → </span>}
          {path}
        </span>
        {entry.isSubmodule && <span className={`shrink-0 rounded ${dim} bg-hover px-1 text-[11px] text-fg-muted`}>submodule</span>}
        {entry.kind === 'untracked' && path.endsWith('/') && <span className={`shrink-0 rounded ${dim} bg-hover px-1 text-[11px] text-fg-muted`}>folder</span>}
      </button>
    </div>
  );
}

export function ChangesView() {
  const repoState = useAppStore((s) => s.repoState);
  const excluded = useAppStore((s) => s.excludedFiles);
  const busy = useAppStore((s) => s.operation !== null);
  const diffTarget = useAppStore((s) => s.diffTarget);
  const setDiffTarget = useAppStore((s) => s.setDiffTarget);

  const status = repoState?.status ?? null;
  const entries = status?.entries ?? [];
  const rows = changeRows(entries);
  const conflicted = conflictedEntries(entries);
  const stopped = repoState?.operation != null;

  // The diff of a working-tree file follows the file's status, and closes when it is clean.
  useEffect(() => {
    if (!status || diffTarget?.type !== 'worktree') return;
    const next = currentWorktreeTarget(diffTarget, rows, conflicted);
    if (next !== diffTarget) setDiffTarget(next);
  });

  if (!repoState) return <EmptyState title="Loading…" />;
  if (!status) return <EmptyState title="Bare repository" />;

  const included = includedRows(rows, excluded, stopped);
  const includedKeys = new Set(included.map((r) => r.key));
  const checkboxesOff = busy || stopped;
  const shownKey = diffTarget?.type === 'worktree' ? pathKey(diffTarget.entry.path) : null;
  // Beside a tall diff panel the parts may not all fit: the view then scrolls, keeping a few
  // rows of the file list, instead of drawing over the panel below it.
  return (
    <div className="flex h-full flex-col overflow-y-auto bg-surface">
      {stopped && <OperationBanner conflicts={conflicted.length > 0} />}
      {conflicted.length > 0 && <ConflictedSection entries={conflicted} />}
      {rows.length === 0 && conflicted.length === 0 ? (
        <div className="min-h-0 flex-1">
          <EmptyState title="No changes" />
        </div>
      ) : rows.length > 0 ? (
        <section aria-label="Changed files" className="flex min-h-[88px] flex-1 flex-col">
          <div className="flex shrink-0 items-center gap-2 border-b border-line px-3 py-1.5">
            <IncludeAll rows={rows} included={included.length} disabled={checkboxesOff} />
            <h2 className="font-semibold">
              {rows.length.toLocaleString()} changed file{rows.length > 1 ? 's' : ''}
            </h2>
          </div>
          <div className="min-h-0 flex-1">
            <VirtualList
              count={rows.length}
              rowHeight={CHANGE_ROW}
              role="list"
              label="Changed files"
              renderRow={(i) => <ChangeRowView row={rows[i]} included={includedKeys.has(rows[i].key)} disabled={checkboxesOff} shown={rows[i].key === shownKey} />}
            />
          </div>
        </section>
      ) : (
        <div className="min-h-0 flex-1" />
      )}
      <CommitForm rows={rows} included={included} conflicted={conflicted.length} />
    </div>
  );
}
