// The branch and commit dialogs: create, switch, check out a commit, track a remote branch,
// rename and delete. Each asks what it needs, then runs one core command through runOperation.
import { backend } from '../api/backend';
import type { RefEntry } from '../api/types';
import { appStore } from '../stores/app';
import { confirmDialog, promptDialog } from '../widgets/dialogs';
import { shortId } from '../widgets/format';
import { branchNameProblem } from './common';

const run = <T>(label: string, call: (repositoryId: string) => Promise<T>) => appStore.getState().runOperation(label, call);
const hasRepo = () => appStore.getState().repo !== null;

export async function newBranchDialog(startId: string): Promise<void> {
  if (!hasRepo()) return;
  const answer = await promptDialog({
    title: 'New branch',
    message: `At ${shortId(startId)}`,
    label: 'Branch name',
    confirmLabel: 'Create branch',
    check: branchNameProblem,
    option: { label: 'Switch to the new branch', initial: true },
  });
  if (!answer) return;
  await run(`Creating ${answer.value}…`, (id) => backend.createBranch(id, answer.value, startId, answer.option));
}

export async function switchToBranch(name: string): Promise<void> {
  if (!hasRepo()) return;
  await run(`Switching to ${name}…`, (id) => backend.switchBranch(id, name));
}

export async function checkoutCommitDialog(commitId: string): Promise<void> {
  if (!hasRepo()) return;
  const short = shortId(commitId);
  const ok = await confirmDialog({ title: `Check out ${short}?`, message: 'HEAD will be detached.', confirmLabel: 'Check out' });
  if (!ok) return;
  await run(`Checking out ${short}…`, (id) => backend.checkoutCommit(id, commitId));
}

export async function trackRemoteBranchDialog(ref: RefEntry): Promise<void> {
  if (!hasRepo()) return;
  const slash = ref.shortName.indexOf('/');
  const answer = await promptDialog({
    title: 'Check out remote branch',
    message: `Tracks ${ref.shortName}`,
    label: 'Local branch name',
    initial: slash >= 0 ? ref.shortName.slice(slash + 1) : ref.shortName,
    confirmLabel: 'Create and switch',
    check: branchNameProblem,
  });
  if (!answer) return;
  await run(`Checking out ${ref.shortName}…`, (id) => backend.trackRemoteBranch(id, ref.name, answer.value));
}

export async function renameBranchDialog(name: string): Promise<void> {
  if (!hasRepo()) return;
  const answer = await promptDialog({
    title: `Rename ${name}`,
    label: 'New name',
    initial: name,
    confirmLabel: 'Rename',
    check: async (value) => (value === name ? 'Enter a different name.' : branchNameProblem(value)),
  });
  if (!answer) return;
  await run(`Renaming ${name}…`, (id) => backend.renameBranch(id, name, answer.value));
}

export async function deleteBranchDialog(ref: RefEntry): Promise<void> {
  if (!hasRepo()) return;
  const ok = await confirmDialog({
    title: `Delete ${ref.shortName}?`,
    message: 'Branches with unmerged commits are not deleted.',
    confirmLabel: 'Delete branch',
    danger: true,
  });
  if (!ok) return;
  await run(`Deleting ${ref.shortName}…`, (id) => backend.deleteBranch(id, ref.shortName));
}
