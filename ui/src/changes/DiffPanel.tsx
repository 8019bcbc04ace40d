// The diff panel: one file's diff, inline or side by side, for a commit file or a working-tree
// file. A working-tree diff is read again after every refresh; late answers are dropped by key.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../api/backend';
import { normalizeError, type AppError } from '../api/errors';
import type { DiffHunk, DiffLine, FileDiff } from '../api/types';
import { useAppStore } from '../stores/app';
import type { DiffTarget } from '../stores/appStore';
import { readStorage, storageKeys, writeStorage } from '../stores/storage';
import { EmptyState, ErrorBox, Spinner } from '../widgets/basics';
import { Icon } from '../widgets/Icon';
import { VirtualList } from '../widgets/VirtualList';
import {
  diffBody,
  diffDescription,
  hunkHeader,
  inlineRows,
  lineCount,
  longestLine,
  modeChange,
  splitRows,
  targetOldPath,
  targetPath,
  type DiffMode,
} from './diffModel';
import { diffKey } from './model';

export const DIFF_ROW = 20;

export function storedDiffMode(): DiffMode {
  return readStorage(storageKeys.diffMode) === 'split' ? 'split' : 'inline';
}

function fetchDiff(repoId: string, target: DiffTarget): Promise<FileDiff> {
  if (target.type === 'commit') return backend.getCommitDiff(repoId, target.commitId, target.parentId, target.file.path, target.file.oldPath ?? null);
  return backend.getWorktreeDiff(repoId, target.entry.path, targetOldPath(target), target.kind);
}

let charWidth: number | null = null;
function monoCharWidth(): number {
  if (charWidth !== null) return charWidth;
  let w = 7.2;
  try {
    const ctx = document.createElement('canvas').getContext('2d');
    if (ctx) {
      ctx.font = '12px ui-monospace, "SF Mono", "JetBrains Mono", Menlo, Consolas, monospace';
      w = ctx.measureText('0'.repeat(100)).width / 100 || w;
    }
  } catch {
    // no canvas: keep the estimate
  }
  return (charWidth = w);
}

const lineBg = (l: DiffLine | null) => (!l ? 'bg-hover' : l.kind === 'add' ? 'bg-add-bg' : l.kind === 'delete' ? 'bg-del-bg' : '');
const gutterBg = (l: DiffLine) => (l.kind === 'add' ? 'bg-(--add-gutter)' : l.kind === 'delete' ? 'bg-(--del-gutter)' : '');
const marker = (l: DiffLine) => (l.kind === 'add' ? '+' : l.kind === 'delete' ? '-' : ' ');
const spoken = (l: DiffLine) => (l.kind === 'add' ? 'added: ' : l.kind === 'delete' ? 'removed: ' : '');

function LineTail({ line }: { line: DiffLine }) {
  return (
    <>
      {line.clipped && <span className="text-fg-faint"> … line shortened</span>}
      {line.noNewline && <span className="text-fg-faint"> ⏎̸ no newline at end of file</span>}
    </>
  );
}

function HunkRow({ row }: { row: { hunk: DiffHunk } }) {
  return (
    <div className="diff-code flex h-full items-center bg-accent-soft px-3 text-fg-muted">
      <span>{hunkHeader(row.hunk)}</span>
      {row.hunk.section && <span className="ml-2 text-fg-faint">{row.hunk.section}</span>}
    </div>
  );
}

function InlineView({ diff }: { diff: FileDiff }) {
  const rows = inlineRows(diff);
  const minWidth = Math.ceil((longestLine(diff) + 2) * monoCharWidth() + 120);
  return (
    <VirtualList
      count={rows.length}
      rowHeight={DIFF_ROW}
      role="list"
      label="File diff"
      minWidth={minWidth}
      renderRow={(i) => {
        const row = rows[i];
        if (row.type === 'hunk') return <HunkRow row={row} />;
        const l = row.line;
        return (
          <div className={`diff-code flex h-full items-center ${lineBg(l)}`}>
            <span className={`w-12 shrink-0 pr-2 text-right text-fg-faint ${gutterBg(l)}`}>{l.oldNumber ?? ''}</span>
            <span className={`w-12 shrink-0 pr-2 text-right text-fg-faint ${gutterBg(l)}`}>{l.newNumber ?? ''}</span>
            <span className="w-5 shrink-0 text-center text-fg-muted" aria-hidden="true">
              {marker(l)}
            </span>
            <span className="selectable">
              <span className="sr-only">{spoken(l)}</span>
              {l.text}
              <LineTail line={l} />
            </span>
          </div>
        );
      }}
    />
  );
}

function Half({ line, side }: { line: DiffLine | null; side: 'left' | 'right' }) {
  if (!line) return <div className="h-full min-w-0 flex-1 bg-hover" />;
  const number = side === 'left' ? line.oldNumber : line.newNumber;
  return (
    <div className={`diff-code flex h-full min-w-0 flex-1 items-center ${lineBg(line)}`}>
      <span className={`w-12 shrink-0 pr-2 text-right text-fg-faint ${gutterBg(line)}`}>{number ?? ''}</span>
      <span className="w-5 shrink-0 text-center text-fg-muted" aria-hidden="true">
        {marker(line)}
      </span>
      <span title={line.text.length > 80 ? line.text : undefined} className="selectable min-w-0 flex-1 truncate">
        <span className="sr-only">{spoken(line)}</span>
        {line.text}
        <LineTail line={line} />
      </span>
    </div>
  );
}

function SplitView({ diff }: { diff: FileDiff }) {
  const rows = splitRows(diff);
  return (
    <VirtualList
      count={rows.length}
      rowHeight={DIFF_ROW}
      role="list"
      label="File diff, side by side"
      renderRow={(i) => {
        const row = rows[i];
        if (row.type === 'hunk') return <HunkRow row={row} />;
        return (
          <div className="flex h-full">
            <Half line={row.left} side="left" />
            <div className="w-px shrink-0 bg-line" />
            <Half line={row.right} side="right" />
          </div>
        );
      }}
    />
  );
}

type Loaded = { key: string; diff: FileDiff | null; error: AppError | null };

export function DiffPanel() {
  const target = useAppStore((s) => s.diffTarget);
  const repoId = useAppStore((s) => s.repo?.id ?? null);
  const lastRefreshedAt = useAppStore((s) => s.lastRefreshedAt);
  const setDiffTarget = useAppStore((s) => s.setDiffTarget);
  const [mode, setMode] = useState<DiffMode>(storedDiffMode);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const key = target ? diffKey(target) : null;
  const current = useRef(key);
  current.current = key;
  const targetRef = useRef(target);
  targetRef.current = target;
  const refreshTick = target?.type === 'worktree' ? lastRefreshedAt : null;
  const panel = useRef<HTMLElement>(null);
  const opener = useRef<HTMLElement | null>(null);

  // The control that showed this diff (a file row) gets the focus back when the panel closes.
  useEffect(() => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body && !panel.current?.contains(focused)) opener.current = focused;
  }, [key]);

  useEffect(() => {
    const t = targetRef.current;
    if (!key || !repoId || !t) return;
    fetchDiff(repoId, t).then(
      (diff) => current.current === key && setLoaded({ key, diff, error: null }),
      (e) => current.current === key && setLoaded({ key, diff: null, error: normalizeError(e) }),
    );
  }, [key, repoId, refreshTick]);

  if (!target) return null;
  const mine = loaded && loaded.key === key ? loaded : null;
  const oldPath = targetOldPath(target);
  const path = targetPath(target);
  const description = diffDescription(target);
  const diff = mine?.diff ?? null;
  const modes = diff ? modeChange(diff) : null;
  const choose = (m: DiffMode) => {
    setMode(m);
    writeStorage(storageKeys.diffMode, m);
  };

  let body;
  if (mine?.error) {
    body = (
      <div className="p-3">
        <ErrorBox error={mine.error} compact />
      </div>
    );
  } else if (!diff) {
    body = (
      <div className="flex h-full items-center justify-center">
        <Spinner label="Loading diff…" />
      </div>
    );
  } else {
    const shown = diffBody(diff, oldPath !== null);
    body = shown.kind === 'notice' ? <EmptyState title={shown.title} text={shown.text} /> : mode === 'split' ? <SplitView diff={diff} /> : <InlineView diff={diff} />;
  }
  const close = () => {
    const back = opener.current;
    setDiffTarget(null);
    if (back?.isConnected) back.focus({ preventScroll: true });
  };
  const toggle = (m: DiffMode, label: string) => (
    <button type="button" aria-pressed={mode === m} onClick={() => choose(m)} className={`rounded px-2 py-0.5 ${mode === m ? 'bg-active text-fg' : 'text-fg-muted hover:text-fg'}`}>
      {label}
    </button>
  );
  return (
    <section ref={panel} aria-label="Diff" className="flex h-full flex-col bg-surface">
      <div className="flex shrink-0 items-center gap-3 border-b border-line px-3 py-1.5">
        {/* In a narrow centre the description gives way first, so the file's name stays readable. */}
        <div className="selectable min-w-0 truncate font-mono text-[12px]">
          {oldPath && <span className="text-fg-muted">{oldPath.display} → </span>}
          <span className="font-medium">{path.display}</span>
        </div>
        <span title={description} className="min-w-0 flex-1 basis-0 truncate text-right text-[12px] text-fg-faint">
          {description}
        </span>
        {modes && <span className="shrink-0 text-[12px] text-warn">{modes}</span>}
        {diff?.truncated && <span className="shrink-0 text-[12px] text-warn">showing the first {lineCount(diff).toLocaleString()} lines only</span>}
        <div role="group" aria-label="Diff layout" className="flex shrink-0 rounded-md bg-bg p-0.5 text-[12px]">
          {toggle('inline', 'Inline')}
          {toggle('split', 'Side by side')}
        </div>
        <button type="button" aria-label="Close diff" title="Close diff" onClick={close} className="shrink-0 rounded p-1 text-fg-muted hover:bg-hover">
          <Icon name="close" />
        </button>
      </div>
      <div className="min-h-0 flex-1">{body}</div>
    </section>
  );
}
