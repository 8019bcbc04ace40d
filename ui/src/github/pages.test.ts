import { afterEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../api/backend';
import type { RefEntry } from '../api/types';
import { flows } from '../flows/registry';
import { appStore } from '../stores/app';
import { entry, listing, state } from '../test/fakeApi';
import { canCreatePullRequestIn, createPullRequest, viewCommitOnGitHub } from './pages';

const remotes = [{ name: 'origin', url: 'git@github.com:ada/tools.git' }];

function branch(name: string, extra: Partial<RefEntry> = {}): RefEntry {
  return { name: `refs/heads/${name}`, shortName: name, kind: 'localBranch', objectId: 'c1', targetId: 'c1', isAnnotatedTag: false, upstreamGone: false, ...extra };
}

function setRepo(ref: RefEntry, more: RefEntry[] = []) {
  const refs = listing('r1');
  refs.refs = [ref, ...more];
  const repoState = state();
  repoState.head = { kind: 'branch', refName: ref.name, shortName: ref.shortName, target: 'c1' };
  appStore.setState({ repo: entry('tools'), remotes, refs, repoState, notice: null, operationError: null });
}

afterEach(() => {
  vi.restoreAllMocks();
  delete flows.pushCurrentBranch;
});

describe('pull requests', () => {
  it('offers none for the default branch, known or guessed', () => {
    const originHead: RefEntry = { ...branch('x'), name: 'refs/remotes/origin/HEAD', shortName: 'origin/HEAD', kind: 'remoteBranch', symrefTarget: 'refs/remotes/origin/trunk' };
    setRepo(branch('main'));
    expect(canCreatePullRequestIn(appStore.getState())).toBe(false);
    setRepo(branch('main'), [originHead]);
    expect(canCreatePullRequestIn(appStore.getState())).toBe(true);
    setRepo(branch('topic', { upstream: 'refs/remotes/origin/trunk' }), [originHead]);
    expect(canCreatePullRequestIn(appStore.getState())).toBe(false);
    setRepo(branch('topic'));
    expect(canCreatePullRequestIn(appStore.getState())).toBe(true);
  });

  it('opens the compare page of a pushed branch, and pushes a branch without upstream first', async () => {
    const open = vi.spyOn(backend, 'openGitHubPage').mockResolvedValue(null);
    setRepo(branch('feature/x', { upstream: 'refs/remotes/origin/feature/x', ahead: 0 }));
    await createPullRequest();
    expect(open).toHaveBeenLastCalledWith('https://github.com/ada/tools/compare/feature/x?expand=1');

    setRepo(branch('topic'));
    await createPullRequest();
    expect(appStore.getState().notice).toBe('Push topic first.');
    flows.pushCurrentBranch = async () => setRepo(branch('topic', { upstream: 'refs/remotes/origin/topic', ahead: 0 }));
    await createPullRequest();
    expect(open).toHaveBeenLastCalledWith('https://github.com/ada/tools/compare/topic?expand=1');
  });

  it('a commit known only on another remote is not opened; a failing lookup opens it', async () => {
    const open = vi.spyOn(backend, 'openGitHubPage').mockResolvedValue(null);
    const published = vi.spyOn(backend, 'getCommitPublishedIn').mockResolvedValueOnce(['fork/main']);
    setRepo(branch('main'));
    const id = 'a'.repeat(40);
    await viewCommitOnGitHub(id);
    expect(appStore.getState().notice).toBe('aaaaaaaa is not on origin yet.');
    expect(open).not.toHaveBeenCalled();
    published.mockRejectedValueOnce({ kind: 'git', message: 'x' });
    await viewCommitOnGitHub(id);
    expect(open).toHaveBeenCalledWith(`https://github.com/ada/tools/commit/${id}`);
    open.mockRejectedValueOnce({ kind: 'invalidInput', message: 'Not a GitHub page.' });
    published.mockResolvedValueOnce(['origin/main']);
    await viewCommitOnGitHub(id);
    expect(appStore.getState().operationError?.message).toBe('Not a GitHub page.');
  });
});
