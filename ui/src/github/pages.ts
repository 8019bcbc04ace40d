// Opening the open repository's pages on GitHub; a failure to open becomes AppStore's operation error.
import { backend } from '../api/backend';
import { normalizeError } from '../api/errors';
import type { AppStoreState } from '../stores/appStore';
import { appStore } from '../stores/app';
import { pickGitHubRemote, repositoryPage, type GitHubRemote } from './github';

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
