// The diff panel's line model: the rows of the inline view, the pairs of the side-by-side view,
// and the texts of the header and the notices. Pure functions over a FileDiff.
import type { DiffHunk, DiffKind, DiffLine, FileDiff } from '../api/types';
import type { DiffTarget } from '../stores/appStore';
import { shortId } from '../widgets/format';

export type DiffMode = 'inline' | 'split';

export type InlineRow = { type: 'hunk'; hunk: DiffHunk } | { type: 'line'; line: DiffLine };

export type SplitRow = { type: 'hunk'; hunk: DiffHunk } | { type: 'pair'; left: DiffLine | null; right: DiffLine | null };

export const hunkHeader = (h: DiffHunk) => `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`;

export function inlineRows(diff: FileDiff): InlineRow[] {
  const rows: InlineRow[] = [];
  for (const hunk of diff.hunks) {
    rows.push({ type: 'hunk', hunk });
    for (const line of hunk.lines) rows.push({ type: 'line', line });
  }
  return rows;
}

/**
 * Side-by-side pairs per hunk: deleted lines queue on the left and added ones on the right; a
 * deleted line while added lines are queued, a context line and the hunk's end flush the queues,
 * pairing them by position; a context line is then a pair of itself.
 */
export function splitRows(diff: FileDiff): SplitRow[] {
  const rows: SplitRow[] = [];
  for (const hunk of diff.hunks) {
    rows.push({ type: 'hunk', hunk });
    let left: DiffLine[] = [];
    let right: DiffLine[] = [];
    const flush = () => {
      const n = Math.max(left.length, right.length);
      for (let i = 0; i < n; i++) rows.push({ type: 'pair', left: left[i] ?? null, right: right[i] ?? null });
      left = [];
      right = [];
    };
    for (const line of hunk.lines) {
      if (line.kind === 'delete') {
        if (right.length > 0) flush();
        left.push(line);
      } else if (line.kind === 'add') {
        right.push(line);
      } else {
        flush();
        rows.push({ type: 'pair', left: line, right: line });
      }
    }
    flush();
  }
  return rows;
}

/** The number of lines held in the hunks (the count behind "showing the first {n} lines only"). */
export const lineCount = (diff: FileDiff) => diff.hunks.reduce((n, h) => n + h.lines.length, 0);

/** The longest line in characters, for the inline view's width. */
export const longestLine = (diff: FileDiff) => diff.hunks.reduce((n, h) => h.lines.reduce((m, l) => Math.max(m, l.text.length), n), 0);

const modeNames: Record<string, string> = {
  '120000': 'symbolic link',
  '160000': 'submodule',
  '100755': 'executable file',
  '100644': 'regular file',
};

export const modeName = (mode: string) => modeNames[mode] ?? mode;

export type DiffBody =
  | { kind: 'notice'; title: string; text?: string }
  | { kind: 'lines' };

/** What the body shows for a loaded diff (errors and loading come first, from the caller). */
export function diffBody(diff: FileDiff, renamed: boolean): DiffBody {
  if (diff.tooLarge) return { kind: 'notice', title: 'Diff too large to display', text: 'Over 2 MB.' };
  if (diff.isCombined) return { kind: 'notice', title: 'Conflicted file', text: 'Open it in your editor to resolve.' };
  if (diff.isBinary) return { kind: 'notice', title: 'Binary file' };
  if (diff.hunks.length === 0) {
    if (diff.oldMode !== undefined && diff.newMode !== undefined && diff.oldMode !== diff.newMode) {
      return { kind: 'notice', title: 'No content changes', text: `Mode changed: ${modeName(diff.oldMode)} → ${modeName(diff.newMode)}` };
    }
    return { kind: 'notice', title: 'No content changes', text: renamed ? 'Renamed only.' : undefined };
  }
  return { kind: 'lines' };
}

const worktreeDescriptions: Record<DiffKind, string> = {
  staged: 'Staged: HEAD → index',
  unstaged: 'Unstaged: index → working tree',
  changes: 'Last commit → working tree',
  untracked: 'Untracked file',
};

/** The old path of a renamed file as the target knows it (commit file, or a staged/combined entry). */
export function targetOldPath(target: DiffTarget) {
  if (target.type === 'commit') return target.file.oldPath ?? null;
  return target.kind === 'staged' || target.kind === 'changes' ? target.entry.origPath ?? null : null;
}

export const targetPath = (target: DiffTarget) => (target.type === 'commit' ? target.file.path : target.entry.path);

/** The header's description of what is compared. */
export function diffDescription(target: DiffTarget): string {
  if (target.type === 'worktree') return worktreeDescriptions[target.kind];
  return target.parentId ? `${shortId(target.parentId)} → ${shortId(target.commitId)}` : `new in ${shortId(target.commitId)}`;
}

/** "mode {old} → {new}" when both modes are known, differ and the diff has hunks. */
export function modeChange(diff: FileDiff): string | null {
  if (diff.oldMode === undefined || diff.newMode === undefined || diff.oldMode === diff.newMode || diff.hunks.length === 0) return null;
  return `mode ${diff.oldMode} → ${diff.newMode}`;
}
