// Restoring and deleting checkpoints, and undoing the last operation: a restore moves the ref back
// in place (or recreates a deleted branch), or puts a new branch where the ref was.
import { backend } from '../api/backend';
import type { Checkpoint, RestorePlan } from '../api/types';
import { appStore } from '../stores/app';
import type { UndoOffer } from '../stores/appStore';
import { choiceDialog, confirmDialog, promptDialog } from '../widgets/dialogs';
import { formatCount, shortId } from '../widgets/format';
import { branchNameProblem, CommitLines, readOrReport } from './common';

/** How a checkpoint's ref reads: "detached HEAD", or the name without refs/heads/. */
export function checkpointRefLabel(refName: string): string {
  return refName === 'HEAD' ? 'detached HEAD' : refName.replace(/^refs\/heads\//, '');
}

const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

function restoreMessage(plan: RestorePlan, ref: string, gone: boolean) {
  const more = plan.leavingTotal - plan.leaving.length;
  return (
    <div className="space-y-2">
      <p>{`Checkpoint taken before: ${plan.checkpoint.reason}`}</p>
      {plan.blocked && <p className="text-warn">{plan.blocked}</p>}
      {plan.leavingTotal > 0 && (
        <div>
          <p>{`Removes ${formatCount(plan.leavingTotal, 'commit')} from ${ref} (kept in a new checkpoint):`}</p>
          <CommitLines lines={plan.leaving.map((c) => `${shortId(c.id)} ${c.subject}`)} more={more > 0 ? `…and ${formatCount(more, 'more commit')}` : null} />
        </div>
      )}
      {gone && <p>The branch no longer exists.</p>}
    </div>
  );
}

async function restoreToNewBranch(plan: RestorePlan, ref: string, at: string, gone: boolean): Promise<void> {
  const { checkpoint } = plan;
  const label = checkpoint.refName === 'HEAD' ? 'restored' : ref;
  const answer = await promptDialog({
    title: 'Restore to a new branch',
    message: `The new branch will point at ${at}, where ${ref} was before ${lowerFirst(checkpoint.reason)}.`,
    label: 'Branch name',
    initial: gone ? ref : `${label}-restored`,
    confirmLabel: 'Create branch',
    check: branchNameProblem,
  });
  if (!answer) return;
  const name = answer.value;
  const done = await appStore.getState().runOperation(`Creating ${name}…`, async (id) => {
    await backend.restoreCheckpoint(id, checkpoint.id, { kind: 'newBranch', name });
    return true;
  });
  if (done) appStore.getState().showNotice(`Created ${name} at ${at}.`);
}

export async function restoreCheckpointDialog(checkpoint: Checkpoint): Promise<void> {
  const plan = await readOrReport((id) => backend.getRestorePlan(id, checkpoint.id));
  if (!plan) return;
  const current = plan.checkpoint;
  const ref = checkpointRefLabel(current.refName);
  const at = shortId(current.target);
  const gone = current.current === null;
  const choices = [];
  if (!plan.blocked) {
    choices.push({
      value: 'inPlace',
      label: gone ? `Recreate ${ref} at ${at}` : `Move ${ref} back to ${at}`,
      description: plan.checkedOut ? 'Checks out the result. Stops if uncommitted changes would be overwritten.' : undefined,
    });
  }
  choices.push({ value: 'newBranch', label: 'Create a new branch here' });
  choices.push({ value: 'delete', label: 'Delete this checkpoint', description: 'Unreferenced commits may be garbage-collected.' });
  const answer = await choiceDialog({ title: `Restore ${ref} to ${at}?`, message: restoreMessage(plan, ref, gone), choices });
  if (answer === 'inPlace') {
    const done = await appStore.getState().runOperation(`Restoring ${ref}…`, async (id) => {
      await backend.restoreCheckpoint(id, current.id, { kind: 'inPlace', expected: current.current });
      return true;
    });
    if (done) appStore.getState().showNotice(`Restored ${ref} to ${at}.`);
  } else if (answer === 'newBranch') {
    await restoreToNewBranch(plan, ref, at, gone);
  } else if (answer === 'delete') {
    if (await deleteCheckpointDialog(current)) appStore.getState().showNotice('Checkpoint deleted.');
  }
}

export async function deleteCheckpointDialog(checkpoint: Checkpoint): Promise<boolean> {
  if (!appStore.getState().repo) return false;
  const ok = await confirmDialog({
    title: 'Delete this checkpoint?',
    message: `If nothing else references ${shortId(checkpoint.target)}, it may be garbage-collected.`,
    confirmLabel: 'Delete checkpoint',
    danger: true,
  });
  if (!ok) return false;
  const done = await appStore.getState().runOperation('Deleting checkpoint…', async (id) => {
    await backend.deleteCheckpoint(id, checkpoint.id);
    return true;
  });
  return done === true;
}

export async function undoLastOperation(undo: UndoOffer): Promise<void> {
  if (!appStore.getState().repo) return;
  appStore.getState().dismissUndo();
  const plan = await readOrReport((id) => backend.getRestorePlan(id, undo.checkpointId));
  if (!plan) return;
  if (plan.blocked) {
    appStore.setState({ operationError: { kind: 'operationFailed', message: `Could not undo: ${plan.blocked}` } });
    return;
  }
  const ref = checkpointRefLabel(plan.checkpoint.refName);
  const label = undo.kind === 'restore' ? `Redoing on ${ref}…` : `Undoing on ${ref}…`;
  await appStore.getState().runOperation(label, (id) =>
    backend.restoreCheckpoint(id, undo.checkpointId, { kind: 'inPlace', expected: plan.checkpoint.current }),
  );
  // A redo is a restore too, so undo detection would offer to redo it again; what it offers is
  // taking the redo back, which reads as an undo.
  const next = appStore.getState().undo;
  if (undo.kind === 'restore' && next?.kind === 'restore') appStore.setState({ undo: { ...next, kind: REDONE } });
}

/** The undo record's kind after a redo: undoing it is a plain undo. */
export const REDONE = 'redone';
