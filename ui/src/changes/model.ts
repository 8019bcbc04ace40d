// The working-tree model of the Changes view and the commit form: which rows are listed, which go
// into the next commit and with which paths, what the form says, and the keys that identify a
// diff. Pure functions over the records the core sends.
import type { ChangeKind, CommitDetail, DiffKind, InProgressOperation, RepoPath, RepositoryState, StatusEntry } from '../api/types';
import { fileKey, type DiffTarget } from '../stores/appStore';
import { formatCount, shortId } from '../widgets/format';
import { operationLabels } from '../views/StatusBar';

export interface ChangeRow {
  key: string;
  entry: StatusEntry;
  change: ChangeKind;
  diff: DiffKind;
}

/** The key of a path: its raw bytes when it has them, else its text. */
export const pathKey = (path: RepoPath) => fileKey(path);

const indexSide: ChangeKind[] = ['added', 'renamed', 'copied'];

/** One row per untracked or tracked entry, in entry order. */
export function changeRows(entries: readonly StatusEntry[]): ChangeRow[] {
  const rows: ChangeRow[] = [];
  for (const entry of entries) {
    if (entry.kind === 'untracked') rows.push({ key: pathKey(entry.path), entry, change: 'added', diff: 'untracked' });
    else if (entry.kind === 'tracked') {
      const change = indexSide.includes(entry.index) || entry.worktree === 'unmodified' ? entry.index : entry.worktree;
      rows.push({ key: pathKey(entry.path), entry, change, diff: 'changes' });
    }
  }
  return rows;
}

export const conflictedEntries = (entries: readonly StatusEntry[]) => entries.filter((e) => e.kind === 'conflicted');

/** Every row while a Git operation is stopped in progress, else the rows not excluded. */
export function includedRows(rows: readonly ChangeRow[], excluded: ReadonlySet<string>, stopped: boolean): ChangeRow[] {
  return stopped ? [...rows] : rows.filter((r) => !excluded.has(r.key));
}

/** The paths a commit of these rows names: each path, and the source of a rename or copy. */
export function commitPaths(rows: readonly ChangeRow[]): RepoPath[] {
  const out: RepoPath[] = [];
  for (const r of rows) {
    out.push(r.entry.path);
    if (r.entry.origPath) out.push(r.entry.origPath);
  }
  return out;
}

/** Why the form cannot commit, or null. */
export function commitProblem(message: string, conflicted: number, amend: boolean, rows: number, included: number): string | null {
  if (message.trim() === '') return 'Enter a commit message';
  if (conflicted > 0) return 'Resolve conflicts first';
  if (!amend && included === 0) return rows === 0 ? 'No changes' : 'No files selected';
  return null;
}

/** The form's summary line. */
export function commitSummary(amend: boolean, headId: string | null, included: number, rows: number): string {
  if (amend && headId) return `Replaces ${shortId(headId)}${included > 0 ? ` + ${formatCount(included, 'file')}` : ' (message only)'}`;
  return `${included} of ${formatCount(rows, 'file')}`;
}

export function submitLabel(amend: boolean, state: RepositoryState | null): string {
  if (amend) return 'Amend';
  if (state?.head.kind === 'branch') return `Commit to ${state.head.shortName}`;
  return 'Commit';
}

export { operationLabels };

/** The text of the banner of a stopped operation and which buttons it offers. */
export function bannerText(operation: InProgressOperation, conflicts: boolean): { text: string; abort: boolean; continue: boolean } {
  const label = operationLabels[operation];
  if (operation === 'applyMailbox' || operation === 'bisect') return { text: `${label} is in progress. Finish it in a terminal.`, abort: false, continue: false };
  const merge = operation === 'merge';
  const next = conflicts ? `Resolve conflicts, then ${merge ? 'commit.' : 'continue.'}` : merge ? 'Commit to finish.' : '';
  return { text: `${label} is in progress.${next ? ` ${next}` : ''}`, abort: true, continue: !merge };
}

/** The key that identifies what the diff panel shows. */
export function diffKey(target: DiffTarget): string {
  if (target.type === 'commit') return `c:${target.commitId}:${target.parentId ?? ''}:${pathKey(target.file.path)}`;
  return `w:${target.kind}:${pathKey(target.entry.path)}`;
}

const sameEntry = (a: StatusEntry, b: StatusEntry) => JSON.stringify(a) === JSON.stringify(b);

/**
 * A working-tree diff target brought up to date with the listed files: the row with its path
 * (entry and kind), else the conflicted entry with kind `unstaged`, else null (no longer changed).
 * Returns the same target when nothing differs.
 */
export function currentWorktreeTarget(target: Extract<DiffTarget, { type: 'worktree' }>, rows: readonly ChangeRow[], conflicted: readonly StatusEntry[]): DiffTarget | null {
  const key = pathKey(target.entry.path);
  const row = rows.find((r) => r.key === key);
  if (row) return sameEntry(row.entry, target.entry) && row.diff === target.kind ? target : { type: 'worktree', entry: row.entry, kind: row.diff };
  const entry = conflicted.find((e) => pathKey(e.path) === key);
  if (entry) return sameEntry(entry, target.entry) && target.kind === 'unstaged' ? target : { type: 'worktree', entry, kind: 'unstaged' };
  return null;
}

/** "src/app/" and "main.ts" of a path, for rows that show the folder faint. */
export function splitPath(display: string): [string, string] {
  const cut = display.lastIndexOf('/', display.endsWith('/') ? display.length - 2 : display.length);
  return cut < 0 ? ['', display] : [display.slice(0, cut + 1), display.slice(cut + 1)];
}

/**
 * The page-wide cache of commit details, keyed by repository, commit and compared parent; at most
 * 200 entries, the oldest inserted dropped first (a hit does not refresh an entry's age).
 */
export class CommitDetailsCache {
  private readonly map = new Map<string, CommitDetail>();
  constructor(private readonly limit = 200) {}

  static key(repositoryId: string, commitId: string, parentId: string | null): string {
    return `${repositoryId}:${commitId}:${parentId ?? ''}`;
  }

  get(key: string): CommitDetail | undefined {
    return this.map.get(key);
  }

  set(key: string, detail: CommitDetail): void {
    if (this.map.has(key)) return;
    if (this.map.size >= this.limit) this.map.delete(this.map.keys().next().value!);
    this.map.set(key, detail);
  }

  get size(): number {
    return this.map.size;
  }
}

export const commitDetailsCache = new CommitDetailsCache();
