import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackendApi } from '../api/backend';
import type { ActivityEntry } from '../api/types';
import { commit, deferred, entry, fakeApi, listing, type FakeApi } from '../test/fakeApi';
import { buildRefsByCommit, createAppStore, type AppStore } from './appStore';

let api: FakeApi;
let clock: number;
let store: AppStore;

function makeStore(pickFolder: () => Promise<string | null> = async () => null) {
  store = createAppStore(api as unknown as BackendApi, { now: () => clock, pickFolder });
  return store;
}

beforeEach(() => {
  api = fakeApi();
  clock = 1_000_000;
  localStorage.clear();
  makeStore();
});

afterEach(() => {
  vi.useRealTimers();
});

async function openDemo(path = '/repos/demo') {
  await store.getState().openPath(path);
  return store.getState().repo!;
}

describe('start-up gate', () => {
  it('gives up after four silent tries with the timeout error', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.getGitInfo.mockReturnValue(new Promise(() => {}));
    const done = store.getState().init();
    await vi.advanceTimersByTimeAsync(15_999);
    expect(store.getState().git.status).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    await done;
    const { git } = store.getState();
    expect(git.status).toBe('error');
    expect(git.error).toEqual({
      kind: 'timeout',
      message: "The app's backend did not answer.",
      recovery: ['Try again. If it keeps happening, quit and reopen the app.'],
    });
    expect(api.getGitInfo).toHaveBeenCalledTimes(4);
    expect(warn).toHaveBeenCalledWith('get_git_info: no answer after 4000 ms (attempt 1 of 4)');
    warn.mockRestore();
  });

  it('ignores an answer that arrives after its try timed out and takes the next try', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const late = deferred<never>();
    api.getGitInfo.mockReturnValueOnce(late.promise);
    const done = store.getState().init();
    await vi.advanceTimersByTimeAsync(4000);
    late.reject({ kind: 'gitNotFound', message: 'late' });
    await done;
    expect(store.getState().git.status).toBe('ready');
    expect(store.getState().git.info?.versionText).toBe('2.45.2');
  });

  it('shows a quick failure at once without retrying', async () => {
    api.getGitInfo.mockRejectedValue({ kind: 'gitNotFound', message: 'Git is not installed.' });
    await store.getState().init();
    expect(store.getState().git).toMatchObject({ status: 'error', error: { kind: 'gitNotFound' } });
    expect(api.getGitInfo).toHaveBeenCalledTimes(1);
    expect(api.listRepositories).not.toHaveBeenCalled();
  });

  it('reopens the last repository only when it is listed and its folder exists', async () => {
    localStorage.setItem('tsl.lastRepository', 'b');
    api.listRepositories.mockResolvedValue([entry('a'), entry('b')]);
    await store.getState().init();
    expect(api.openRepository).toHaveBeenCalledWith('/repos/b');

    api = fakeApi();
    makeStore();
    api.listRepositories.mockResolvedValue([entry('b', { exists: false })]);
    await store.getState().init();
    expect(api.openRepository).not.toHaveBeenCalled();
    expect(store.getState().repo).toBeNull();
  });
});

describe('opening and closing', () => {
  it('loads state, refs, remotes and the first history page, and remembers the repository', async () => {
    api.listCommits.mockResolvedValue({ commits: [commit('c2', ['c1']), commit('c1')], nextCursor: 'x:2' });
    const repo = await openDemo();
    const s = store.getState();
    expect(repo.id).toBe('demo');
    expect(s.repoState?.head).toMatchObject({ shortName: 'main' });
    expect(s.refs?.revision).toBe('r1');
    expect(s.refsByCommit.get('c1')?.map((r) => r.name)).toEqual(['refs/heads/main']);
    expect(s.history.commits.map((c) => c.id)).toEqual(['c2', 'c1']);
    expect(s.history.index.get('c1')).toBe(1);
    expect(s.history.layout.rows).toBe(2);
    expect(s.historyStatus).toBe('ready');
    expect(api.listCommits).toHaveBeenCalledWith('demo', null);
    expect(localStorage.getItem('tsl.lastRepository')).toBe('demo');

    store.getState().closeRepository();
    expect(store.getState().repo).toBeNull();
    expect(store.getState().historyStatus).toBe('idle');
    expect(localStorage.getItem('tsl.lastRepository')).toBeNull();
  });

  it('keeps the commit draft and excluded files only when the same repository is reopened', async () => {
    await openDemo();
    store.getState().setCommitDraft('half a message');
    store.getState().setIncluded(['txt:a.txt'], false);
    await openDemo();
    expect(store.getState().commitDraft).toBe('half a message');
    expect([...store.getState().excludedFiles]).toEqual(['txt:a.txt']);
    await openDemo('/repos/other');
    expect(store.getState().commitDraft).toBe('');
    expect(store.getState().excludedFiles.size).toBe(0);
  });

  it('keeps the open repository when another one fails to open', async () => {
    await openDemo();
    api.openRepository.mockRejectedValueOnce({ kind: 'notARepository', message: 'Not a repository.' });
    await store.getState().openPath('/tmp/nothing');
    expect(store.getState().repo?.id).toBe('demo');
    expect(store.getState().openError?.kind).toBe('notARepository');
    expect(store.getState().opening).toBe(false);
  });

  it('refuses to open or close while an operation runs, with a notice that goes away', async () => {
    vi.useFakeTimers();
    await openDemo();
    const op = deferred<null>();
    void store.getState().runOperation('Working…', () => op.promise);
    await store.getState().openPath('/repos/other');
    store.getState().closeRepository();
    expect(api.openRepository).toHaveBeenCalledTimes(1);
    expect(store.getState().repo?.id).toBe('demo');
    expect(store.getState().notice).toBe('Wait for the current operation to finish.');
    await vi.advanceTimersByTimeAsync(6000);
    expect(store.getState().notice).toBeNull();
    op.resolve(null);
  });

  it('forgets the open repository by closing it and listing again', async () => {
    await openDemo();
    api.forgetRepository.mockResolvedValue(null);
    api.listRepositories.mockResolvedValue([entry('x')]);
    await store.getState().forgetRepository('demo');
    expect(store.getState().repo).toBeNull();
    expect(store.getState().repositories.map((r) => r.id)).toEqual(['x']);
  });
});

describe('late answers', () => {
  it('drops the history and state of a repository that was replaced meanwhile', async () => {
    const slowHistory = deferred<{ commits: ReturnType<typeof commit>[]; nextCursor: null }>();
    const slowState = deferred<ReturnType<typeof import('../test/fakeApi').state>>();
    api.listCommits.mockReturnValueOnce(slowHistory.promise);
    api.getRepositoryState.mockReturnValueOnce(slowState.promise);
    const first = store.getState().openPath('/repos/first');
    await vi.waitFor(() => expect(api.getRepositoryState).toHaveBeenCalledTimes(1));
    api.listCommits.mockResolvedValue({ commits: [commit('b1')], nextCursor: null });
    await openDemo('/repos/second');
    slowHistory.resolve({ commits: [commit('a1')], nextCursor: null });
    slowState.reject({ kind: 'io', message: 'late failure' });
    await first;
    const s = store.getState();
    expect(s.repo?.id).toBe('second');
    expect(s.history.commits.map((c) => c.id)).toEqual(['b1']);
    expect(s.repoError).toBeNull();
    expect(s.refreshing).toBe(false);
  });

  it('drops a history page that arrives after the history was reloaded', async () => {
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c3', ['c2'])], nextCursor: 'x:1' });
    await openDemo();
    const page = deferred<{ commits: ReturnType<typeof commit>[]; nextCursor: null }>();
    api.listCommits.mockReturnValueOnce(page.promise);
    const more = store.getState().loadMore();
    api.listCommits.mockResolvedValue({ commits: [commit('n1')], nextCursor: null });
    api.listRefs.mockResolvedValue(listing('r2'));
    await store.getState().refresh();
    page.resolve({ commits: [commit('old')], nextCursor: null });
    await more;
    expect(store.getState().history.commits.map((c) => c.id)).toEqual(['n1']);
  });
});

describe('refresh', () => {
  it('reloads the history only when the ref revision changed or the history had failed', async () => {
    await openDemo();
    expect(api.listCommits).toHaveBeenCalledTimes(1);
    const mapBefore = store.getState().refsByCommit;

    await store.getState().refresh();
    expect(api.listCommits).toHaveBeenCalledTimes(1);
    expect(store.getState().refsByCommit).toBe(mapBefore);

    api.listRefs.mockResolvedValue(listing('r2', 'c9'));
    await store.getState().refresh();
    expect(api.listCommits).toHaveBeenCalledTimes(2);
    expect(store.getState().refsByCommit.has('c9')).toBe(true);

    api.listCommits.mockRejectedValueOnce({ kind: 'gitFailed', message: 'log failed' });
    api.listRefs.mockResolvedValue(listing('r3'));
    await store.getState().refresh();
    expect(store.getState().historyStatus).toBe('error');
    await store.getState().refresh();
    expect(api.listCommits).toHaveBeenCalledTimes(4);
    expect(store.getState().historyStatus).toBe('ready');
  });

  it('keeps the last good state on failure, treats a failed remote listing as unknown, and ignores overlapping calls', async () => {
    api.listRemotes.mockResolvedValue([{ name: 'origin', url: 'https://example.com/x.git' }]);
    await openDemo();
    expect(store.getState().remotes).toHaveLength(1);

    api.listRemotes.mockRejectedValue('Command list_remotes not found');
    await store.getState().refresh();
    expect(store.getState().remotes).toBeNull();
    expect(store.getState().repoError).toBeNull();

    api.getRepositoryState.mockRejectedValueOnce({ kind: 'io', message: 'gone' });
    await store.getState().refresh();
    expect(store.getState().repoError?.message).toBe('gone');
    expect(store.getState().repoState?.head.kind).toBe('branch');

    const slow = deferred<ReturnType<typeof listing>>();
    api.listRefs.mockReturnValueOnce(slow.promise);
    const calls = api.getRepositoryState.mock.calls.length;
    const a = store.getState().refresh();
    const b = store.getState().refresh();
    slow.resolve(listing('r1'));
    await Promise.all([a, b]);
    expect(api.getRepositoryState.mock.calls.length).toBe(calls + 1);
  });

  it('reloads from the first page when the core no longer has the listing, and stops paging on other errors', async () => {
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c2', ['c1'])], nextCursor: 'x:1' });
    await openDemo();
    api.listCommits.mockRejectedValueOnce({ kind: 'staleCursor', message: 'stale' });
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c2', ['c1']), commit('c1')], nextCursor: 'y:2' });
    await store.getState().loadMore();
    expect(api.listCommits).toHaveBeenLastCalledWith('demo', null);
    expect(store.getState().history.commits).toHaveLength(2);
    expect(store.getState().historyError).toBeNull();

    api.listCommits.mockRejectedValueOnce({ kind: 'gitFailed', message: 'broken' });
    await store.getState().loadMore();
    expect(store.getState().historyError?.message).toBe('broken');
    const calls = api.listCommits.mock.calls.length;
    await store.getState().loadMore();
    expect(api.listCommits.mock.calls.length).toBe(calls);
  });

  it('reveals a commit by loading pages until it is there', async () => {
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c3', ['c2'])], nextCursor: 'x:1' });
    await openDemo();
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c2', ['c1'])], nextCursor: 'x:2' });
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c1')], nextCursor: null });
    store.getState().setView('changes');
    await store.getState().revealCommit('c1');
    const s = store.getState();
    expect(s.history.index.has('c1')).toBe(true);
    expect(s.selectedCommitId).toBe('c1');
    expect(s.view).toBe('graph');
    expect(s.focusRequest).toEqual({ id: 'c1', nonce: 2 });
  });

  it('waits for a page already loading and goes on to the page that holds the commit', async () => {
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c3', ['c2'])], nextCursor: 'x:1' });
    await openDemo();
    const page2 = deferred<{ commits: ReturnType<typeof commit>[]; nextCursor: string | null }>();
    api.listCommits.mockReturnValueOnce(page2.promise);
    api.listCommits.mockResolvedValueOnce({ commits: [commit('c1')], nextCursor: null });
    const paging = store.getState().loadMore();
    const revealing = store.getState().revealCommit('c1');
    expect(store.getState().focusRequest).toEqual({ id: 'c1', nonce: 1 });
    page2.resolve({ commits: [commit('c2', ['c1'])], nextCursor: 'x:2' });
    await Promise.all([paging, revealing]);
    expect(api.listCommits.mock.calls.map((c) => c[1])).toEqual([null, 'x:1', 'x:2']);
    expect(store.getState().history.index.has('c1')).toBe(true);
    expect(store.getState().focusRequest).toEqual({ id: 'c1', nonce: 2 });
  });
});

describe('runOperation', () => {
  it('runs one operation at a time for the whole page', async () => {
    await openDemo();
    const first = deferred<string>();
    const run1 = vi.fn(() => first.promise);
    const run2 = vi.fn(async () => 'second');
    const p1 = store.getState().runOperation('First…', run1);
    expect(store.getState().operation).toEqual({ label: 'First…' });
    expect(await store.getState().runOperation('Second…', run2)).toBeUndefined();
    expect(run2).not.toHaveBeenCalled();
    first.resolve('done');
    expect(await p1).toBe('done');
    expect(run1).toHaveBeenCalledWith('demo');
    expect(store.getState().operation).toBeNull();
  });

  it('shows a failure unless the flow handles it, and refreshes afterwards either way', async () => {
    await openDemo();
    const refreshes = api.getRepositoryState.mock.calls.length;
    await store.getState().runOperation('Pushing…', async () => {
      throw { kind: 'operationFailed', message: 'The remote rejected the push.' };
    });
    expect(store.getState().operationError?.message).toBe('The remote rejected the push.');
    expect(api.getRepositoryState.mock.calls.length).toBe(refreshes + 1);

    const onError = vi.fn(() => true);
    await store.getState().runOperation('Pulling…', () => Promise.reject({ kind: 'diverged', message: 'x' }), { onError });
    expect(onError).toHaveBeenCalledWith({ kind: 'diverged', message: 'x' });
    expect(store.getState().operationError).toBeNull();

    await store.getState().runOperation('Odd…', () => Promise.reject('command x missing required key y'));
    expect(store.getState().operationError).toMatchObject({ kind: 'internal', detail: 'command x missing required key y' });
  });

  it('asks for trust with the repository programs and retries once trusted', async () => {
    await openDemo();
    const programs = [{ source: 'hook', name: 'pre-commit', purpose: 'runs before a commit' }];
    api.getRepositoryPrograms.mockResolvedValue(programs);
    api.setRepositoryTrust.mockResolvedValue(null);
    const run = vi.fn().mockRejectedValueOnce({ kind: 'trustRequired', message: 'Trust needed.' }).mockResolvedValue('ok');
    await store.getState().runOperation('Committing…', run);
    const prompt = store.getState().trustPrompt!;
    expect(prompt).toMatchObject({ label: 'Committing…', programs });
    expect(store.getState().operationError).toBeNull();

    await store.getState().answerTrustPrompt(true);
    expect(api.setRepositoryTrust).toHaveBeenCalledWith('demo', true);
    expect(store.getState().repo?.trusted).toBe(true);
    expect(run).toHaveBeenCalledTimes(2);
    expect(store.getState().trustPrompt).toBeNull();
  });

  it('ignores the failure of an operation whose repository was closed meanwhile', async () => {
    await openDemo();
    const op = deferred<never>();
    const p = store.getState().runOperation('Fetching…', () => op.promise);
    store.setState({ operation: null });
    store.getState().closeRepository();
    op.reject({ kind: 'operationFailed', message: 'late' });
    await p;
    expect(store.getState().operationError).toBeNull();
  });

  const activity = (over: Partial<ActivityEntry>): ActivityEntry => ({
    id: 'a1', repositoryId: 'demo', kind: 'commit', summary: 'Committed: x', startedAt: 1_000_000, finishedAt: 1_000_010,
    outcome: 'succeeded', message: null, refChanges: [], checkpointId: 'cp1', ...over,
  });

  it.each([
    ['a succeeded operation with a checkpoint', activity({}), { checkpointId: 'cp1', summary: 'Committed: x', kind: 'commit' }],
    ['a failed operation', activity({ outcome: 'failed' }), null],
    ['a stopped operation', activity({ outcome: 'stopped' }), null],
    ['an operation without checkpoint', activity({ checkpointId: null }), null],
    ['a force push', activity({ kind: 'forcePush' }), null],
    ['an entry from before the operation (nothing recorded)', activity({ startedAt: 1_000_000 - 2001 }), 'previous'],
    ['an entry just inside the 2 s window', activity({ startedAt: 1_000_000 - 2000, summary: 'Switched to x' }), { checkpointId: 'cp1', summary: 'Switched to x', kind: 'commit' }],
  ])('undo detection after %s', async (_, newest, expected) => {
    await openDemo();
    const previous = { checkpointId: 'old', summary: 'Earlier', kind: 'switch' };
    store.setState({ undo: previous });
    api.listActivity.mockResolvedValue([newest]);
    await store.getState().runOperation('Working…', async () => null);
    expect(api.listActivity).toHaveBeenCalledWith('demo', 1);
    expect(store.getState().undo).toEqual(expected === 'previous' ? previous : expected);
  });

  it('keeps the undo offer when the activity listing fails or is empty', async () => {
    await openDemo();
    const previous = { checkpointId: 'old', summary: 'Earlier', kind: 'switch' };
    store.setState({ undo: previous });
    api.listActivity.mockRejectedValueOnce({ kind: 'storage', message: 'db' });
    await store.getState().runOperation('Staging…', async () => null);
    expect(store.getState().undo).toEqual(previous);
  });
});

describe('selection, search and storage', () => {
  it('selecting a commit clears a commit diff but keeps a working-tree diff', async () => {
    await openDemo();
    store.getState().setDiffTarget({ type: 'commit', commitId: 'c1', parentId: null, file: {} as never });
    store.getState().setCompareParent('p2');
    store.getState().selectCommit('c2');
    expect(store.getState()).toMatchObject({ selectedCommitId: 'c2', compareParent: null, diffTarget: null });
    const worktree = { type: 'worktree' as const, entry: {} as never, kind: 'unstaged' as const };
    store.getState().setDiffTarget(worktree);
    store.getState().selectCommit('c1');
    expect(store.getState().diffTarget).toBe(worktree);
  });

  it('drops a full search answer when the search text changed meanwhile', async () => {
    await openDemo();
    const answer = deferred<{ commits: never[]; truncated: boolean }>();
    api.searchCommits.mockReturnValueOnce(answer.promise);
    store.getState().setSearchText('  fix ');
    const search = store.getState().runFullSearch();
    expect(api.searchCommits).toHaveBeenCalledWith('demo', 'fix');
    store.getState().setSearchText('fix');
    expect(store.getState().fullSearch?.status).toBe('loading');
    store.getState().setSearchText('feature');
    expect(store.getState().fullSearch).toBeNull();
    answer.resolve({ commits: [], truncated: false });
    await search;
    expect(store.getState().fullSearch).toBeNull();
  });

  it('keeps the theme in storage and on the root element, falling back to the system preference', () => {
    store.getState().setTheme('light');
    expect(localStorage.getItem('tsl.theme')).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(makeStore().getState().theme).toBe('light');

    localStorage.setItem('tsl.theme', 'purple');
    const matchMedia = vi.fn((query: string) => ({ matches: query === '(prefers-color-scheme: light)' }));
    vi.stubGlobal('matchMedia', matchMedia);
    expect(makeStore().getState().theme).toBe('light');
    matchMedia.mockImplementation(() => ({ matches: false }));
    expect(makeStore().getState().theme).toBe('dark');
    vi.unstubAllGlobals();
  });

  it('opens the folder the picker answers and nothing when it is cancelled', async () => {
    const pick = vi.fn<() => Promise<string | null>>().mockResolvedValueOnce(null).mockResolvedValueOnce('/repos/picked');
    makeStore(pick);
    await store.getState().openWithDialog();
    expect(api.openRepository).not.toHaveBeenCalled();
    await store.getState().openWithDialog();
    expect(api.openRepository).toHaveBeenCalledWith('/repos/picked');
  });
});

describe('refsByCommit', () => {
  it('leaves out symbolic refs, refs of kind other and refs without a commit', () => {
    const map = buildRefsByCommit({
      revision: 'r',
      stashes: [],
      worktrees: [],
      refs: [
        { name: 'refs/heads/main', shortName: 'main', kind: 'localBranch', objectId: 'c1', targetId: 'c1', isAnnotatedTag: false, upstreamGone: false },
        { name: 'refs/remotes/origin/HEAD', shortName: 'origin/HEAD', kind: 'remoteBranch', objectId: 'c1', targetId: 'c1', isAnnotatedTag: false, symrefTarget: 'refs/remotes/origin/main', upstreamGone: false },
        { name: 'refs/remotes/origin/main', shortName: 'origin/main', kind: 'remoteBranch', objectId: 'c1', targetId: 'c1', isAnnotatedTag: false, upstreamGone: false },
        { name: 'refs/notes/commits', shortName: 'notes/commits', kind: 'other', objectId: 'c1', targetId: 'c1', isAnnotatedTag: false, upstreamGone: false },
        { name: 'refs/tags/blob', shortName: 'blob', kind: 'tag', objectId: 'b1', targetId: null, isAnnotatedTag: false, upstreamGone: false },
      ],
    });
    expect([...map.keys()]).toEqual(['c1']);
    expect(map.get('c1')!.map((r) => r.shortName)).toEqual(['main', 'origin/main']);
  });
});
