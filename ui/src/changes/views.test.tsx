// Behaviour of the Changes view, commit form, inspector and diff panel on the page-wide store,
// with the backend's methods replaced by spies.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { backend } from '../api/backend';
import type { CommitDetail, FileDiff, RepositoryState, StatusEntry } from '../api/types';
import { appStore } from '../stores/app';
import { DialogHost } from '../widgets/dialogs';
import { deferred, listing, state } from '../test/fakeApi';
import { ChangesView } from './ChangesView';
import { DiffPanel } from './DiffPanel';
import { Inspector } from './Inspector';

const initial = appStore.getState();
const repo = { id: 'r1', path: '/src/demo', name: 'demo', lastOpenedAt: 1_700_000_000, exists: true, trusted: true };
type Spy = ReturnType<typeof vi.fn>;
const api = backend as unknown as Record<keyof typeof backend, Spy>;

function entry(path: string, extra: Partial<StatusEntry> = {}): StatusEntry {
  return { path: { display: path }, kind: 'tracked', index: 'unmodified', worktree: 'modified', isSubmodule: false, ...extra };
}

function withEntries(entries: StatusEntry[], extra: Partial<RepositoryState> = {}): RepositoryState {
  return { ...state('c1'), status: { entries, upstream: null }, ...extra };
}

beforeEach(() => {
  appStore.setState(initial, true);
  const methods = backend as unknown as Record<string, () => Promise<unknown>>;
  for (const name of Object.keys(methods)) {
    vi.spyOn(methods, name).mockImplementation(() => Promise.reject({ kind: 'internal', message: `${name} not set up` }));
  }
  api.getRepositoryState.mockResolvedValue(state());
  api.listRefs.mockResolvedValue(listing('r1'));
  api.listRemotes.mockResolvedValue([]);
  api.listActivity.mockResolvedValue([]);
  api.listCommits.mockResolvedValue({ commits: [], nextCursor: null });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('Changes view and commit form', () => {
  const entries = [
    entry('a.txt'),
    entry('new.txt', { kind: 'untracked', index: 'unknown', worktree: 'unknown' }),
    entry('moved.txt', { index: 'renamed', worktree: 'unmodified', origPath: { display: 'old.txt' } }),
  ];

  it('commits the included files with a rename\'s old path, then clears the form', async () => {
    appStore.setState({ repo, repoState: withEntries(entries), commitDraft: 'Work' });
    api.commitFiles.mockResolvedValue({ id: 'c2', replaced: null });
    render(<ChangesView />);
    expect(screen.getByRole('heading', { name: '3 changed files' })).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Include new.txt in the commit' }));
    const all = screen.getByRole('checkbox', { name: 'Include all' }) as HTMLInputElement;
    expect(all.indeterminate).toBe(true);
    expect(screen.getByText('2 of 3 files')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Commit to main' })));
    expect(api.commitFiles).toHaveBeenCalledWith('r1', 'Work', false, [{ display: 'a.txt' }, { display: 'moved.txt' }, { display: 'old.txt' }]);
    expect(appStore.getState()).toMatchObject({ commitDraft: '', amend: false });
  });

  it('keeps the message when the commit fails and shows why it cannot commit', async () => {
    appStore.setState({ repo, repoState: withEntries(entries), commitDraft: 'Work' });
    api.commitFiles.mockRejectedValue({ kind: 'operationFailed', message: 'The commit was not created.' });
    api.getRepositoryState.mockResolvedValue(withEntries(entries));
    render(<ChangesView />);
    const message = screen.getByRole('textbox', { name: 'Commit message' });
    await act(async () => fireEvent.keyDown(message, { key: 'Enter', ctrlKey: true }));
    expect(api.commitFiles).toHaveBeenCalledTimes(1);
    expect(appStore.getState().commitDraft).toBe('Work');
    expect(appStore.getState().operationError?.message).toBe('The commit was not created.');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Exclude all' }));
    expect((screen.getByRole('button', { name: 'Commit to main' }) as HTMLButtonElement).title).toBe('No files selected');
  });

  it('amends with the last message filled in and warns when the commit is already on a remote', async () => {
    appStore.setState({ repo, repoState: withEntries([]) });
    api.getCommitPublishedIn.mockResolvedValue(['origin/main', 'origin/dev']);
    api.getCommit.mockResolvedValue({ id: 'c1', message: 'Earlier message' } as CommitDetail);
    api.commitFiles.mockResolvedValue({ id: 'c3', replaced: 'c1' });
    render(<ChangesView />);
    await act(async () => fireEvent.click(screen.getByRole('checkbox', { name: 'Amend last commit' })));
    expect((screen.getByRole('textbox', { name: 'Commit message' }) as HTMLTextAreaElement).value).toBe('Earlier message');
    expect(screen.getByText('c1 is already on origin/main, origin/dev. Amending it will need a force push.')).toBeTruthy();
    expect(screen.getByText('Replaces c1 (message only)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Amend' })));
    expect(api.commitFiles).toHaveBeenCalledWith('r1', 'Earlier message', true, []);
  });

  it('during a stopped merge includes every file, fills Git\'s message and offers no Continue', async () => {
    appStore.setState({ repo, repoState: withEntries(entries, { operation: 'merge' }), excludedFiles: new Set(['txt:a.txt']) });
    api.getPreparedMessage.mockResolvedValue("Merge branch 'topic'");
    render(<ChangesView />);
    await waitFor(() => expect(appStore.getState().commitDraft).toBe("Merge branch 'topic'"));
    expect(screen.getByText('Merge is in progress. Commit to finish.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Continue' })).toBeNull();
    const a = screen.getByRole('checkbox', { name: 'Include a.txt in the commit' }) as HTMLInputElement;
    expect([a.checked, a.disabled]).toEqual([true, true]);
  });

  it('holds Continue of a rebase until the conflicts are resolved', () => {
    const conflicted = entry('c.txt', { kind: 'conflicted', index: 'unmerged', worktree: 'unmerged', conflict: 'UU' });
    appStore.setState({ repo, repoState: withEntries([conflicted], { operation: 'rebase' }) });
    render(<ChangesView />);
    const cont = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    expect([cont.disabled, cont.title]).toEqual([true, 'Resolve conflicts first']);
    expect(screen.getByText('1 file · Both sides changed these files. Resolve them in your editor.')).toBeTruthy();
  });

  it('asks before marking a file with conflict markers resolved, and stages on confirmation', async () => {
    const conflicted = entry('c.txt', { kind: 'conflicted', index: 'unmerged', worktree: 'unmerged' });
    appStore.setState({ repo, repoState: withEntries([conflicted], { operation: 'merge' }) });
    api.getFilesWithConflictMarkers.mockResolvedValue([{ display: 'c.txt' }]);
    api.stagePaths.mockResolvedValue(null);
    render(
      <>
        <ChangesView />
        <DialogHost />
      </>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mark c.txt resolved' })));
    let dialog = screen.getByRole('dialog', { name: 'Conflict markers are still there' });
    expect(within(dialog).getByText('c.txt still contains conflict markers.')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' })));
    expect(api.stagePaths).not.toHaveBeenCalled();

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mark all resolved' })));
    dialog = screen.getByRole('dialog', { name: 'Conflict markers are still there' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Mark resolved anyway' })));
    expect(api.stagePaths).toHaveBeenCalledWith('r1', [{ display: 'c.txt' }]);
  });

  it('a stopped cherry-pick continues with "Continuing…", and aborts only after its confirmation', async () => {
    const stopped = withEntries([], { operation: 'cherryPick' });
    appStore.setState({ repo, repoState: stopped });
    api.getRepositoryState.mockResolvedValue(stopped);
    const continuing = deferred<null>();
    api.continueOperation.mockReturnValue(continuing.promise);
    render(
      <>
        <ChangesView />
        <DialogHost />
      </>,
    );
    expect(screen.getByRole('status').textContent).toContain('Cherry-pick is in progress.');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(appStore.getState().operation).toEqual({ label: 'Continuing…' });
    expect(api.continueOperation).toHaveBeenCalledWith('r1');
    await act(async () => continuing.resolve(null));

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Abort' })));
    const dialog = screen.getByRole('dialog', { name: 'Abort the cherry-pick?' });
    expect(within(dialog).getByText('Conflict resolutions so far are discarded.')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(api.abortOperation).not.toHaveBeenCalled();
    expect(appStore.getState().operation).toBeNull();
  });

  it('retargets an open diff when its file changes status and closes it when the file is clean', () => {
    const a = entry('a.txt');
    appStore.setState({ repo, repoState: withEntries([a]), diffTarget: { type: 'worktree', entry: a, kind: 'changes' } });
    const { rerender } = render(<ChangesView />);
    const staged = entry('a.txt', { index: 'modified', worktree: 'unmodified' });
    act(() => appStore.setState({ repoState: withEntries([staged]) }));
    rerender(<ChangesView />);
    expect(appStore.getState().diffTarget).toEqual({ type: 'worktree', entry: staged, kind: 'changes' });
    act(() => appStore.setState({ repoState: withEntries([]) }));
    rerender(<ChangesView />);
    expect(appStore.getState().diffTarget).toBeNull();
  });
});

function detail(extra: Partial<CommitDetail> = {}): CommitDetail {
  const person = { name: 'Ada', email: 'ada@example.com', time: 1_700_000_000 };
  return {
    id: 'm'.repeat(40),
    parents: ['a'.repeat(40), 'b'.repeat(40)],
    tree: 't',
    author: person,
    committer: person,
    message: 'Merge topic\n\nBody line one\nBody line two\n',
    comparedParent: 'a'.repeat(40),
    files: [{ path: { display: 'src/x.ts' }, status: 'modified', oldMode: '100644', newMode: '100644', additions: 3, deletions: 1, isBinary: false }],
    filesTruncated: false,
    ...extra,
  };
}

describe('inspector', () => {
  it('shows a merge commit, switches the compared parent and opens a file diff', async () => {
    const id = 'm'.repeat(40);
    appStore.setState({ repo: { ...repo, id: 'r-insp' }, selectedCommitId: id });
    api.getCommit.mockImplementation(async (_r: string, _c: string, parent: string | null) =>
      parent ? detail({ comparedParent: parent, files: [] }) : detail(),
    );
    render(<Inspector />);
    await screen.findByText('Merge topic');
    expect(screen.getByText('1 file')).toBeTruthy();
    expect(screen.getAllByText('+3')).toHaveLength(2);
    expect(screen.getByText('vs aaaaaaaa')).toBeTruthy();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy full commit id' })));
    expect(writeText).toHaveBeenCalledWith(id);
    expect(screen.getByText('Copied')).toBeTruthy();
    fireEvent.click(screen.getByText('x.ts'));
    expect(appStore.getState().diffTarget).toMatchObject({ type: 'commit', commitId: id, parentId: 'a'.repeat(40) });

    fireEvent.click(screen.getByRole('radio', { name: /Parent 2/ }));
    expect(appStore.getState()).toMatchObject({ compareParent: 'b'.repeat(40), diffTarget: null });
    await screen.findByText('No file changes');
    expect(screen.getByText('Identical to the selected parent.')).toBeTruthy();
    expect(api.getCommit).toHaveBeenLastCalledWith('r-insp', id, 'b'.repeat(40));
  });

  it('shows a failure with Try again, and drops an answer for a commit no longer selected', async () => {
    appStore.setState({ repo: { ...repo, id: 'r-fail' }, selectedCommitId: 'c'.repeat(40) });
    api.getCommit.mockRejectedValueOnce({ kind: 'gitFailed', message: 'Git failed.' });
    render(<Inspector />);
    await screen.findByText('Git failed.');
    const late = deferred<CommitDetail>();
    api.getCommit.mockReturnValueOnce(late.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    act(() => appStore.getState().selectCommit(null));
    await act(async () => late.resolve(detail({ id: 'c'.repeat(40) })));
    expect(screen.getByText('No commit selected')).toBeTruthy();
  });
});

describe('diff panel', () => {
  const file = { path: { display: 'big.bin' }, status: 'modified' as const, oldMode: '100644', newMode: '100644', additions: null, deletions: null, isBinary: true };
  const diff = (extra: Partial<FileDiff>): FileDiff => ({ hunks: [], isBinary: false, isCombined: false, tooLarge: false, truncated: false, ...extra });

  it('shows the notice of a too-large diff and keeps the chosen layout', async () => {
    localStorage.removeItem('tsl.diffMode');
    appStore.setState({ repo, diffTarget: { type: 'commit', commitId: 'c'.repeat(40), parentId: null, file } });
    api.getCommitDiff.mockResolvedValue(diff({ tooLarge: true }));
    render(<DiffPanel />);
    await screen.findByText('Diff too large to display');
    expect(screen.getByText('Over 2 MB.')).toBeTruthy();
    expect(screen.getByText('new in cccccccc')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Side by side' }));
    expect(localStorage.getItem('tsl.diffMode')).toBe('split');
  });

  it('reads a working-tree diff again after a refresh and drops a late answer for another file', async () => {
    const a = entry('a.txt');
    appStore.setState({ repo, lastRefreshedAt: 1, diffTarget: { type: 'worktree', entry: a, kind: 'changes' } });
    const line = { kind: 'add' as const, oldNumber: null, newNumber: 1, text: 'hello', noNewline: true };
    api.getWorktreeDiff.mockResolvedValue(diff({ hunks: [{ oldStart: 0, oldLines: 0, newStart: 1, newLines: 1, section: 'fn', lines: [line] }] }));
    render(<DiffPanel />);
    await screen.findByText('hello');
    expect(screen.getByText('@@ -0,0 +1,1 @@')).toBeTruthy();
    expect(screen.getByText(/no newline at end of file/)).toBeTruthy();
    await act(async () => appStore.setState({ lastRefreshedAt: 2 }));
    expect(api.getWorktreeDiff).toHaveBeenCalledTimes(2);

    const late = deferred<FileDiff>();
    api.getWorktreeDiff.mockReturnValueOnce(late.promise);
    api.getWorktreeDiff.mockResolvedValueOnce(diff({ isBinary: true }));
    await act(async () => appStore.setState({ diffTarget: { type: 'worktree', entry: entry('b.txt'), kind: 'changes' } }));
    await act(async () => appStore.setState({ diffTarget: { type: 'worktree', entry: entry('c.txt'), kind: 'changes' } }));
    await screen.findByText('Binary file');
    await act(async () => late.resolve(diff({ tooLarge: true })));
    expect(screen.queryByText('Diff too large to display')).toBeNull();
  });
});
