// Opening the open repository's pages on GitHub; a failure to open becomes AppStore's operation error.
import { backend } from '../api/backend';
import { normalizeError } from '../api/errors';
import type { RefEntry } from '../api/types';
import { flows } from '../flows/registry';
import type { AppStoreState } from '../stores/appStore';
import { confirmDialog } from '../widgets/dialogs';
import { formatCount, shortId } from '../widgets/format';
import { appStore } from '../stores/app';
import { commitPage, comparePage, pickGitHubRemote, repositoryPage, type GitHubRemote } from './github';

/** The GitHub remote of the open repository (by the current branch's upstream); null while remotes load. */
export function currentGitHubRemote(s: Pick<AppStoreState, 'remotes' | 'refs' | 'repoState'>): GitHubRemote | null {
  if (!s.remotes) return null;
  const head = s.repoState?.head;
  const branch = head?.kind === 'branch' ? s.refs?.refs.find((r) => r.name === head.refName) : undefined;
  return pickGitHubRemote(s.remotes, branch?.upstream ?? null);
}

export async function openGitHubPage(url: string): Promise<void> {
  try {
    await backend.openGitHubPage(url);
  } catch (e) {
    appStore.setState({ operationError: normalizeError(e) });
  }
}

export function openRepositoryPage(): void {
  const remote = currentGitHubRemote(appStore.getState());
  if (remote) void openGitHubPage(repositoryPage(remote));
}

function currentBranchRef(s: Pick<AppStoreState, 'refs' | 'repoState'>): RefEntry | null {
  const head = s.repoState?.head;
  if (head?.kind !== 'branch') return null;
  return s.refs?.refs.find((r) => r.name === head.refName) ?? null;
}

/** The branch's name on the GitHub remote: its upstream there, unless that is gone. */
export function nameOnRemote(ref: RefEntry, remote: string): string | null {
  const prefix = `refs/remotes/${remote}/`;
  return ref.upstream?.startsWith(prefix) && !ref.upstreamGone ? ref.upstream.slice(prefix.length) : null;
}

/** The remote's default branch from refs/remotes/{remote}/HEAD, when that points into the remote. */
export function defaultBranch(refs: RefEntry[], remote: string): string | null {
  const prefix = `refs/remotes/${remote}/`;
  const head = refs.find((r) => r.name === `${prefix}HEAD`);
  return head?.symrefTarget?.startsWith(prefix) ? head.symrefTarget.slice(prefix.length) : null;
}

export function canCreatePullRequestIn(s: Pick<AppStoreState, 'remotes' | 'refs' | 'repoState'>, ref: RefEntry | null = currentBranchRef(s)): boolean {
  const remote = currentGitHubRemote(s);
  if (!remote || !ref || ref.kind !== 'localBranch') return false;
  const n = nameOnRemote(ref, remote.remote) ?? ref.shortName;
  const base = defaultBranch(s.refs?.refs ?? [], remote.remote);
  return base !== null ? n !== base : n !== 'main' && n !== 'master';
}

export function canCreatePullRequest(ref?: RefEntry): boolean {
  return canCreatePullRequestIn(appStore.getState(), ref);
}

/**
 * Opens GitHub's compare page for a branch, pushing it first when it is the current branch and
 * has commits the remote lacks (after a confirmation when it already has an upstream there).
 */
export async function createPullRequest(ref?: RefEntry): Promise<void> {
  const s = appStore.getState();
  const remote = currentGitHubRemote(s);
  const branch = ref ?? currentBranchRef(s);
  if (!remote || !branch) return;
  const up = nameOnRemote(branch, remote.remote);
  const ahead = branch.ahead ?? 0;
  if (up !== null && ahead === 0) return openGitHubPage(comparePage(remote, up));
  const current = s.repoState?.head.kind === 'branch' && s.repoState.head.refName === branch.name;
  const push = flows.pushCurrentBranch;
  if (!current || !push) return s.showNotice(`Push ${branch.shortName} first.`);
  if (up !== null) {
    const ok = await confirmDialog({
      title: `Push ${formatCount(ahead, 'commit')} first?`,
      message: `${branch.shortName} has commits that are not on ${remote.remote} yet.`,
      confirmLabel: 'Push',
    });
    if (!ok) return;
  }
  await push();
  const after = appStore.getState();
  const head = after.repoState?.head;
  if (head?.kind !== 'branch' || head.refName !== branch.name) return;
  const again = currentGitHubRemote(after);
  const pushed = currentBranchRef(after);
  if (!again || !pushed) return;
  const name = nameOnRemote(pushed, again.remote);
  if (name === null || (pushed.ahead ?? 0) !== 0) return;
  await openGitHubPage(comparePage(again, name));
}

/** Opens the commit's page, unless the core knows it only on other remotes than the GitHub one. */
export async function viewCommitOnGitHub(commitId: string): Promise<void> {
  const s = appStore.getState();
  const remote = currentGitHubRemote(s);
  if (!remote || !s.repo) return;
  let publishedIn: string[] | null = null;
  try {
    publishedIn = await backend.getCommitPublishedIn(s.repo.id, commitId);
  } catch {
    publishedIn = null;
  }
  if (publishedIn && !publishedIn.some((r) => r.startsWith(`${remote.remote}/`))) {
    return s.showNotice(`${shortId(commitId)} is not on ${remote.remote} yet.`);
  }
  await openGitHubPage(commitPage(remote, commitId));
}
