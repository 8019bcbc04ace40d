// The flows that the frame's buttons, menus and shortcuts start but that belong to other views
// (operation dialogs, palette, GitHub, About). Each view registers its flows here when it is
// built; a control whose flow is not registered is not shown.

type RefEntry = import('../api/types').RefEntry;
type Checkpoint = import('../api/types').Checkpoint;

export interface Flows {
  openPalette?: (mode?: 'all' | 'branches' | 'merge' | 'rebase' | 'checkpoints') => void;
  closePalette?: () => void;
  // Operation dialogs: previews, remote flows, branch and commit dialogs, checkpoints, undo.
  openPreview?: (operation: import('../api/types').GitOperation) => void;
  /** target: a short branch name; the current branch when left out. */
  previewMerge?: (source: string, target?: string) => void;
  previewRebase?: (onto: string, branch?: string) => void;
  previewCherryPick?: (commits: string[], target?: string) => void;
  /** from: the oldest commit to squash; tip: the branch's commit. */
  previewSquash?: (from: string, branch: string, tip: string) => void;
  fetchAll?: () => void | Promise<void>;
  pullCurrentBranch?: () => void | Promise<void>;
  /** Resolves when the push (and the refresh after it) has finished. */
  pushCurrentBranch?: () => void | Promise<void>;
  forcePushCurrentBranch?: () => void | Promise<void>;
  newBranchDialog?: (commitId: string) => void;
  switchToBranch?: (name: string) => void;
  checkoutCommitDialog?: (commitId: string) => void;
  trackRemoteBranchDialog?: (ref: RefEntry) => void;
  renameBranchDialog?: (name: string) => void;
  deleteBranchDialog?: (ref: RefEntry) => void;
  restoreCheckpointDialog?: (checkpoint: Checkpoint) => void | Promise<void>;
  /** Answers whether the checkpoint was deleted. */
  deleteCheckpointDialog?: (checkpoint: Checkpoint) => Promise<boolean>;
  undoLastOperation?: (undo: import('../stores/appStore').UndoOffer) => void | Promise<void>;
  openPublishDialog?: () => void;
  createPullRequest?: () => void;
  canCreatePullRequest?: () => boolean;
  openRepositoryPage?: () => void;
  hasGitHubRemote?: () => boolean;
  openAbout?: (tab: 'privacy' | 'licenses') => void;
  branchMenuItems?: (ref: RefEntry) => import('../widgets/ContextMenu').MenuItem[];
  commitMenuItems?: (commitId: string) => import('../widgets/ContextMenu').MenuItem[];
}

export const flows: Flows = {};
