// The palette's and the menus' view of the live stores: the contexts their builders read when a
// mode or a menu opens.
import { flows } from '../flows/registry';
import { appStore } from '../stores/app';
import { focusSearchField } from '../stores/shortcuts';
import { updateStore } from '../updates/updates';
import { copyText } from '../changes/Inspector';
import { canCreatePullRequest, createPullRequest, currentGitHubRemote, viewCommitOnGitHub } from '../github/pages';
import type { CommandContext } from './commands';
import type { MenuContext } from './menus';
import { openCheckpointPalette, openPalette, usePalette } from './paletteStore';

/** How long the Changes view gets to mount before its commit message field is focused. */
const COMMIT_FIELD_DELAY_MS = 50;

function writeCommitMessage(): void {
  appStore.getState().setView('changes');
  setTimeout(() => document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Commit message"]')?.focus(), COMMIT_FIELD_DELAY_MS);
}

export function liveCommandContext(): CommandContext {
  return {
    app: appStore.getState(),
    flows,
    updates: updateStore.getState(),
    checkpoints: usePalette.getState().checkpoints,
    openPalette,
    openCheckpointPalette: () => void openCheckpointPalette(),
    focusSearch: focusSearchField,
    writeCommitMessage,
  };
}

export function liveMenuContext(): MenuContext {
  return {
    app: appStore.getState(),
    flows,
    github: {
      hasRemote: () => currentGitHubRemote(appStore.getState()) !== null,
      canCreatePullRequest: (ref) => canCreatePullRequest(ref),
      createPullRequest: (ref) => void createPullRequest(ref),
      viewCommit: (id) => void viewCommitOnGitHub(id),
    },
    copy: (text) => void copyText(text),
  };
}
