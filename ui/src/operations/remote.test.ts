import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../api/backend';
import { appStore } from '../stores/app';
import { entry, state } from '../test/fakeApi';
import { useDialogs } from '../widgets/dialogs';
import { pushCurrentBranch, remoteBranchProblem } from './remote';

describe('push', () => {
  beforeEach(() => {
    const repoState = state('c1');
    repoState.status = { entries: [], upstream: { name: 'origin/main', ahead: 2, behind: 1 } };
    appStore.setState({ repo: entry('demo'), repoState, operation: null, notice: null });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    useDialogs.setState({ open: null });
  });

  it('sends nothing for a branch both ahead and behind, and asks how to reconcile', async () => {
    const push = vi.spyOn(backend, 'push');
    const flow = pushCurrentBranch();
    const open = useDialogs.getState().open;
    expect(open?.type).toBe('choice');
    expect(open?.type === 'choice' && open.request).toMatchObject({
      title: 'Your branch and the remote disagree',
      message: 'main and origin/main have diverged: 2 commits only here, 1 only on the remote.',
      choices: [{ value: 'pull' }, { value: 'force' }],
    });
    if (open?.type === 'choice') open.answer(null);
    await flow;
    expect(push).not.toHaveBeenCalled();
  });

  it('ends with a notice when a branch without upstream has no remote to go to', async () => {
    appStore.setState({ repoState: state('c1') });
    vi.spyOn(backend, 'push').mockRejectedValue({ kind: 'noUpstream', message: 'No upstream.' });
    vi.spyOn(backend, 'listRemotes').mockResolvedValue([]);
    await pushCurrentBranch();
    expect(appStore.getState().notice).toBe('No remotes configured.');
    expect(appStore.getState().operationError).toBeNull();
  });

  it('accepts only names a remote can take as a branch', () => {
    for (const good of ['main', 'feature/x', 'a.b']) expect(remoteBranchProblem(good)).toBeNull();
    for (const bad of ['', 'a b', '-x', 'a..b', 'a~1', 'a^', 'a:b', 'a?', 'a*', 'a[b', 'a\\b']) expect(remoteBranchProblem(bad)).toBe('Invalid branch name');
  });
});
