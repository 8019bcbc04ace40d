// The flows that the frame's buttons, menus and shortcuts start but that belong to other views
// (operation dialogs, palette, GitHub, About). Each view registers its flows here when it is
// built; a control whose flow is not registered is not shown.

export interface Flows {
  openPalette?: (mode?: 'all' | 'branches') => void;
  fetchAll?: () => void;
  pullCurrentBranch?: () => void;
  /** Resolves when the push (and the refresh after it) has finished. */
  pushCurrentBranch?: () => void | Promise<void>;
  newBranchDialog?: (commitId: string) => void;
  switchToBranch?: (name: string) => void;
  openPublishDialog?: () => void;
  createPullRequest?: () => void;
  canCreatePullRequest?: () => boolean;
  openRepositoryPage?: () => void;
  hasGitHubRemote?: () => boolean;
  openAbout?: (tab: 'privacy' | 'licenses') => void;
  branchMenuItems?: (ref: import('../api/types').RefEntry) => import('../widgets/ContextMenu').MenuItem[];
  commitMenuItems?: (commitId: string) => import('../widgets/ContextMenu').MenuItem[];
}

export const flows: Flows = {};
