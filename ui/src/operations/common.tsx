// Pieces the operation flows share: the branch HEAD is on, reading calls whose failure becomes the
// operation error, the branch-name check of the branch dialogs, and the scrolling commit list.
import { backend } from '../api/backend';
import { normalizeError } from '../api/errors';
import { appStore } from '../stores/app';

/** The short name of the branch HEAD is on (with or without a commit), else null. */
export function headBranch(): string | null {
  const head = appStore.getState().repoState?.head;
  return head?.kind === 'branch' ? head.shortName : null;
}

/** Awaits a reading call a flow makes before its operation; a failure is shown as the operation error. */
export async function readOrReport<T>(read: (repositoryId: string) => Promise<T>): Promise<T | null> {
  const repo = appStore.getState().repo;
  if (!repo) return null;
  try {
    return await read(repo.id);
  } catch (e) {
    if (appStore.getState().repo?.id === repo.id) appStore.setState({ operationError: normalizeError(e) });
    return null;
  }
}

/** Why a name cannot be a branch of the open repository, or null (also without a repository). */
export async function branchNameProblem(name: string): Promise<string | null> {
  const repo = appStore.getState().repo;
  if (!repo) return null;
  return backend.getBranchNameProblem(repo.id, name);
}

/** A short scrolling list of commits ("{short id} {subject}"), with a last "…and N more" line. */
export function CommitLines({ lines, more }: { lines: string[]; more: string | null }) {
  return (
    <ul tabIndex={0} aria-label="Commits" className="focus-inset selectable mt-1 max-h-40 overflow-auto rounded border border-line bg-surface px-2 py-1 font-mono text-[12px]">
      {lines.map((line, i) => (
        <li key={i} className="truncate">
          {line}
        </li>
      ))}
      {more && <li className="text-fg-faint">{more}</li>}
    </ul>
  );
}
