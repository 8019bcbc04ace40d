// What the palette's commands and the context menus decide on, read once from AppStore's state:
// busy (an operation of the page runs), stopped (Git stopped in an operation), bare, HEAD's
// commit and branch, and the current branch (the branch HEAD is on, when it has a commit).
import type { AppStoreState } from '../stores/appStore';
import { currentBranch } from '../operations/previewStore';

export interface RepoFacts {
  busy: boolean;
  stopped: boolean;
  bare: boolean;
  /** HEAD's commit, or null on an unborn branch. */
  headId: string | null;
  /** The full name of the branch HEAD is on, or null when detached. */
  headRef: string | null;
  /** The short name of the branch HEAD is on when that branch has a commit, else null. */
  current: string | null;
}

export function repoFacts(s: Pick<AppStoreState, 'operation' | 'repoState'>): RepoFacts {
  const state = s.repoState;
  const head = state?.head ?? null;
  const headId = head?.target ?? null;
  const onBranch = head?.kind === 'branch' ? head : null;
  return {
    busy: s.operation !== null,
    stopped: (state?.operation ?? null) !== null,
    bare: state?.isBare ?? false,
    headId,
    headRef: onBranch?.refName ?? null,
    current: currentBranch(s),
  };
}
