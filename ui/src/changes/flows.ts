// The flows of a Git operation stopped in progress: marking conflicted files resolved (after a
// check for leftover conflict markers), aborting and continuing. Changes go through runOperation.
import { backend } from '../api/backend';
import type { RepoPath, StatusEntry } from '../api/types';
import { appStore } from '../stores/app';
import { confirmDialog } from '../widgets/dialogs';
import { formatCount } from '../widgets/format';

/** The confirmation text when files still hold conflict markers. */
export function markersMessage(found: readonly RepoPath[]): string {
  const one = found.length === 1;
  return `${one ? found[0].display : formatCount(found.length, 'file')} still ${one ? 'contains' : 'contain'} conflict markers.`;
}

export async function markResolved(entries: readonly StatusEntry[]): Promise<void> {
  const store = appStore.getState();
  const repo = store.repo;
  if (!repo || entries.length === 0) return;
  const paths = entries.map((e) => e.path);
  const found = await backend.getFilesWithConflictMarkers(repo.id, paths).catch((): RepoPath[] => []);
  if (found.length > 0) {
    const go = await confirmDialog({
      title: 'Conflict markers are still there',
      message: markersMessage(found),
      confirmLabel: 'Mark resolved anyway',
      danger: true,
    });
    if (!go) return;
  }
  const label = entries.length === 1 ? 'Marking resolved…' : `Marking ${entries.length.toLocaleString()} files resolved…`;
  await appStore.getState().runOperation(label, (id) => backend.stagePaths(id, paths));
}

const operationWords: Record<string, string> = { cherryPick: 'cherry-pick' };

export async function abortStoppedOperation(): Promise<void> {
  const operation = appStore.getState().repoState?.operation;
  if (!operation) return;
  const go = await confirmDialog({
    title: `Abort the ${operationWords[operation] ?? operation}?`,
    message: 'Conflict resolutions so far are discarded.',
    confirmLabel: 'Abort',
    danger: true,
  });
  if (!go) return;
  await appStore.getState().runOperation('Aborting…', (id) => backend.abortOperation(id));
}

export async function continueStoppedOperation(): Promise<void> {
  await appStore.getState().runOperation('Continuing…', (id) => backend.continueOperation(id));
}
