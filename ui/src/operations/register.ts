// Registers the operation flows for the frame, menus and palette, and mounts the preview dialog,
// the undo toast and the trust prompt once in the root view.
import { flows } from '../flows/registry';
import { slots } from '../views/slots';
import { checkoutCommitDialog, deleteBranchDialog, newBranchDialog, renameBranchDialog, switchToBranch, trackRemoteBranchDialog } from './branches';
import { deleteCheckpointDialog, restoreCheckpointDialog, undoLastOperation } from './checkpoints';
import { openPreview, previewCherryPick, previewMerge, previewRebase, previewSquash } from './preview';
import { PreviewDialog } from './PreviewDialog';
import { fetchAll, forcePushCurrentBranch, pullCurrentBranch, pushCurrentBranch } from './remote';
import { TrustPrompt } from './TrustPrompt';
import { UndoToast } from './UndoToast';

Object.assign(flows, {
  openPreview,
  previewMerge,
  previewRebase,
  previewCherryPick,
  previewSquash,
  fetchAll,
  pullCurrentBranch,
  pushCurrentBranch,
  forcePushCurrentBranch,
  newBranchDialog: (commitId: string) => void newBranchDialog(commitId),
  switchToBranch: (name: string) => void switchToBranch(name),
  checkoutCommitDialog: (commitId: string) => void checkoutCommitDialog(commitId),
  trackRemoteBranchDialog: (ref) => void trackRemoteBranchDialog(ref),
  renameBranchDialog: (name: string) => void renameBranchDialog(name),
  deleteBranchDialog: (ref) => void deleteBranchDialog(ref),
  restoreCheckpointDialog,
  deleteCheckpointDialog,
  undoLastOperation,
} satisfies typeof flows);

slots.hosts.unshift(TrustPrompt);
slots.hosts.push(PreviewDialog, UndoToast);
