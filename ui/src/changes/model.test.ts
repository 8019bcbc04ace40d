import { describe, expect, it } from 'vitest';
import type { ChangedFile, CommitDetail, DiffLine, FileDiff, StatusEntry } from '../api/types';
import { diffBody, diffDescription, lineCount, modeChange, splitRows } from './diffModel';
import {
  CommitDetailsCache,
  bannerText,
  changeRows,
  commitPaths,
  commitProblem,
  commitSummary,
  currentWorktreeTarget,
  diffKey,
  includedRows,
  splitPath,
} from './model';

const p = (display: string) => ({ display });
function entry(path: string, extra: Partial<StatusEntry> = {}): StatusEntry {
  return { path: p(path), kind: 'tracked', index: 'unmodified', worktree: 'modified', isSubmodule: false, ...extra };
}

describe('change rows', () => {
  const entries: StatusEntry[] = [
    entry('new.txt', { kind: 'untracked', index: 'unknown', worktree: 'unknown' }),
    entry('staged-add.txt', { index: 'added', worktree: 'modified' }),
    entry('moved.txt', { index: 'renamed', worktree: 'unmodified', origPath: p('old.txt') }),
    entry('both.txt', { index: 'modified', worktree: 'deleted' }),
    entry('index-only.txt', { index: 'typeChanged', worktree: 'unmodified' }),
    entry('c.txt', { kind: 'conflicted', index: 'unmerged', worktree: 'unmerged' }),
    entry('ignored.log', { kind: 'ignored' }),
  ];

  it('lists untracked and tracked entries with the kind shown and the diff to ask for', () => {
    expect(changeRows(entries).map((r) => `${r.entry.path.display}:${r.change}:${r.diff}`)).toEqual([
      'new.txt:added:untracked',
      'staged-add.txt:added:changes',
      'moved.txt:renamed:changes',
      'both.txt:deleted:changes',
      'index-only.txt:typeChanged:changes',
    ]);
  });

  it('commits a rename with its old path, and every row while an operation is stopped', () => {
    const rows = changeRows(entries);
    const excluded = new Set([rows[0].key, rows[3].key, rows[4].key]);
    const included = includedRows(rows, excluded, false);
    expect(commitPaths(included).map((x) => x.display)).toEqual(['staged-add.txt', 'moved.txt', 'old.txt']);
    expect(includedRows(rows, excluded, true)).toHaveLength(5);
  });

  it.each([
    ['  ', 0, false, 3, 3, 'Enter a commit message'],
    ['msg', 1, false, 3, 3, 'Resolve conflicts first'],
    ['msg', 0, false, 0, 0, 'No changes'],
    ['msg', 0, false, 3, 0, 'No files selected'],
    ['msg', 0, true, 3, 0, null],
    ['msg', 0, false, 3, 1, null],
  ] as const)('message %j, %i conflicted, amend %s, %i rows, %i included: %s', (message, conflicted, amend, rows, included, problem) => {
    expect(commitProblem(message, conflicted, amend, rows, included)).toBe(problem);
  });

  it('summarises the form', () => {
    expect(commitSummary(false, 'abcdef0123', 1, 1)).toBe('1 of 1 file');
    expect(commitSummary(false, 'abcdef0123', 2, 5)).toBe('2 of 5 files');
    expect(commitSummary(true, 'abcdef0123', 0, 5)).toBe('Replaces abcdef01 (message only)');
    expect(commitSummary(true, 'abcdef0123', 2, 5)).toBe('Replaces abcdef01 + 2 files');
  });

  it.each([
    ['merge', true, 'Merge is in progress. Resolve conflicts, then commit.', true, false],
    ['merge', false, 'Merge is in progress. Commit to finish.', true, false],
    ['rebase', true, 'Rebase is in progress. Resolve conflicts, then continue.', true, true],
    ['cherryPick', false, 'Cherry-pick is in progress.', true, true],
    ['applyMailbox', false, 'git am is in progress. Finish it in a terminal.', false, false],
    ['bisect', true, 'Bisect is in progress. Finish it in a terminal.', false, false],
  ] as const)('banner of %s (conflicts %s)', (operation, conflicts, text, abort, cont) => {
    expect(bannerText(operation, conflicts)).toEqual({ text, abort, continue: cont });
  });

  it('keeps a working-tree diff target on its file, retargets it, or closes it', () => {
    const rows = changeRows(entries);
    const target = { type: 'worktree' as const, entry: rows[3].entry, kind: 'changes' as const };
    expect(currentWorktreeTarget(target, rows, [])).toBe(target);
    const changed = { ...target, entry: { ...target.entry, worktree: 'modified' as const } };
    expect(currentWorktreeTarget(changed, rows, [])).toEqual(target);
    const conflicted = entries[5];
    expect(currentWorktreeTarget({ type: 'worktree', entry: entry('c.txt'), kind: 'changes' }, rows, [conflicted])).toEqual({ type: 'worktree', entry: conflicted, kind: 'unstaged' });
    expect(currentWorktreeTarget({ type: 'worktree', entry: entry('gone.txt'), kind: 'changes' }, rows, [])).toBeNull();
  });

  it('keys diffs by what they compare', () => {
    const file = { path: p('a.txt') } as ChangedFile;
    expect(diffKey({ type: 'commit', commitId: 'c1', parentId: null, file })).toBe('c:c1::txt:a.txt');
    expect(diffKey({ type: 'worktree', entry: entry('a.txt'), kind: 'staged' })).toBe('w:staged:txt:a.txt');
    expect(diffKey({ type: 'worktree', entry: { ...entry('x'), path: { display: '\uFFFD', rawHex: 'ff' } }, kind: 'staged' })).toBe('w:staged:hex:ff');
    expect(splitPath('src/app/main.ts')).toEqual(['src/app/', 'main.ts']);
    expect(splitPath('vendor/')).toEqual(['', 'vendor/']);
  });

  it('keeps at most 200 commit details, dropping the first inserted', () => {
    const cache = new CommitDetailsCache(2);
    const d = (id: string) => ({ id }) as CommitDetail;
    cache.set('a', d('a'));
    cache.set('b', d('b'));
    cache.get('a');
    cache.set('c', d('c'));
    expect([cache.get('a'), cache.get('b')?.id, cache.get('c')?.id]).toEqual([undefined, 'b', 'c']);
  });
});

describe('diff line model', () => {
  const l = (kind: DiffLine['kind'], text: string): DiffLine => ({ kind, text, oldNumber: kind === 'add' ? null : 1, newNumber: kind === 'delete' ? null : 1 });
  const diff = (lines: DiffLine[], extra: Partial<FileDiff> = {}): FileDiff => ({
    hunks: lines.length ? [{ oldStart: 1, oldLines: 3, newStart: 1, newLines: 3, section: '', lines }] : [],
    isBinary: false,
    isCombined: false,
    tooLarge: false,
    truncated: false,
    ...extra,
  });

  it('pairs deleted and added lines side by side, flushing at context and at a delete after adds', () => {
    const rows = splitRows(diff([l('context', 'a'), l('delete', 'b'), l('delete', 'c'), l('add', 'B'), l('delete', 'd'), l('add', 'D'), l('add', 'E'), l('context', 'f')]));
    const text = (x: DiffLine | null) => x?.text ?? '·';
    expect(rows.map((r) => (r.type === 'hunk' ? '@@' : `${text(r.left)}|${text(r.right)}`))).toEqual(['@@', 'a|a', 'b|B', 'c|·', 'd|D', '·|E', 'f|f']);
    expect(lineCount(diff([l('add', 'x'), l('add', 'y')]))).toBe(2);
  });

  it.each([
    [{ tooLarge: true }, false, 'Diff too large to display', 'Over 2 MB.'],
    [{ isCombined: true }, false, 'Conflicted file', 'Open it in your editor to resolve.'],
    [{ isBinary: true }, false, 'Binary file', undefined],
    [{ oldMode: '100644', newMode: '100755' }, false, 'No content changes', 'Mode changed: regular file → executable file'],
    [{}, true, 'No content changes', 'Renamed only.'],
    [{ oldMode: '100644', newMode: '120000' }, true, 'No content changes', 'Mode changed: regular file → symbolic link'],
  ] as const)('a diff with %j (renamed %s) shows %s', (extra, renamed, title, text) => {
    expect(diffBody(diff([], extra), renamed)).toEqual({ kind: 'notice', title, text });
  });

  it('names the comparison and a mode change next to content', () => {
    expect(diffDescription({ type: 'commit', commitId: 'c'.repeat(40), parentId: 'p'.repeat(40), file: {} as ChangedFile })).toBe('pppppppp → cccccccc');
    expect(diffDescription({ type: 'commit', commitId: 'c'.repeat(40), parentId: null, file: {} as ChangedFile })).toBe('new in cccccccc');
    expect(diffDescription({ type: 'worktree', entry: entry('a'), kind: 'unstaged' })).toBe('Unstaged: index → working tree');
    expect(modeChange(diff([l('add', 'x')], { oldMode: '100644', newMode: '100755' }))).toBe('mode 100644 → 100755');
    expect(modeChange(diff([], { oldMode: '100644', newMode: '100755' }))).toBeNull();
  });
});
