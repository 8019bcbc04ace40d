// BackendApi: one awaitable method per core command, named by the camelCase form of the command's
// name, taking its arguments positionally. This is the only place that knows command names. Every
// failure arrives as an AppError record (see invoke.ts).
import { shellBridge } from './bridge';
import { invokeCommand } from './invoke';
import type {
  Account,
  ActivityEntry,
  Checkpoint,
  CommitDetail,
  CommitPage,
  CommitResult,
  CommitSearchResult,
  DiffKind,
  ExecuteResult,
  FileDiff,
  ForcePushPlan,
  GitInfo,
  GitOperation,
  Preview,
  PublishRequest,
  PublishResult,
  PullMode,
  PullResult,
  PushResult,
  PushTarget,
  RefListing,
  RemoteEntry,
  RepoPath,
  RepositoryEntry,
  RepositoryProgram,
  RepositoryState,
  RestorePlan,
  RestoreTarget,
  SignInPoll,
  SignInStart,
  UpdateAvailable,
  UpdateSettings,
} from './types';

const call = invokeCommand;

export const backend = {
  updateSettings: (): Promise<UpdateSettings> =>
    shellBridge() ? call('update_settings') : Promise.resolve({ available: false, currentVersion: 'dev' }),
  takeStartupNotices: (): Promise<string[]> =>
    shellBridge() ? call('take_startup_notices') : Promise.resolve([]),
  checkForUpdate: () => call<UpdateAvailable | null>('check_for_update'),
  installUpdate: (version: string) => call<'restartLater'>('install_update', { version }),
  getGitInfo: () => call<GitInfo>('get_git_info'),
  openRepository: (path: string) => call<RepositoryEntry>('open_repository', { path }),
  listRepositories: () => call<RepositoryEntry[]>('list_repositories'),
  forgetRepository: (repositoryId: string) => call<null>('forget_repository', { repositoryId }),
  getRepositoryState: (repositoryId: string) => call<RepositoryState>('get_repository_state', { repositoryId }),
  listRefs: (repositoryId: string) => call<RefListing>('list_refs', { repositoryId }),
  listCommits: (repositoryId: string, cursor: string | null) =>
    call<CommitPage>('list_commits', { repositoryId, cursor }),
  searchCommits: (repositoryId: string, text: string) =>
    call<CommitSearchResult>('search_commits', { repositoryId, text }),
  getCommit: (repositoryId: string, objectId: string, parentId: string | null) =>
    call<CommitDetail>('get_commit', { repositoryId, objectId, parentId }),
  getCommitDiff: (repositoryId: string, objectId: string, parentId: string | null, path: RepoPath, oldPath: RepoPath | null) =>
    call<FileDiff>('get_commit_diff', { repositoryId, objectId, parentId, path, oldPath }),
  getWorktreeDiff: (repositoryId: string, path: RepoPath, oldPath: RepoPath | null, kind: DiffKind) =>
    call<FileDiff>('get_worktree_diff', { repositoryId, path, oldPath, kind }),
  getRepositoryPrograms: (repositoryId: string) =>
    call<RepositoryProgram[]>('get_repository_programs', { repositoryId }),
  setRepositoryTrust: (repositoryId: string, trusted: boolean) =>
    call<null>('set_repository_trust', { repositoryId, trusted }),
  stagePaths: (repositoryId: string, paths: RepoPath[]) => call<null>('stage_paths', { repositoryId, paths }),
  commitFiles: (repositoryId: string, message: string, amend: boolean, paths: RepoPath[]) =>
    call<CommitResult>('commit_files', { repositoryId, message, amend, paths }),
  getCommitPublishedIn: (repositoryId: string, objectId: string) =>
    call<string[]>('get_commit_published_in', { repositoryId, objectId }),
  getBranchNameProblem: (repositoryId: string, name: string) =>
    call<string | null>('get_branch_name_problem', { repositoryId, name }),
  createBranch: (repositoryId: string, name: string, startId: string, switchTo: boolean) =>
    call<null>('create_branch', { repositoryId, name, startId, switch: switchTo }),
  switchBranch: (repositoryId: string, name: string) => call<null>('switch_branch', { repositoryId, name }),
  checkoutCommit: (repositoryId: string, objectId: string) =>
    call<null>('checkout_commit', { repositoryId, objectId }),
  trackRemoteBranch: (repositoryId: string, remoteRef: string, name: string) =>
    call<null>('track_remote_branch', { repositoryId, remoteRef, name }),
  renameBranch: (repositoryId: string, oldName: string, newName: string) =>
    call<null>('rename_branch', { repositoryId, oldName, newName }),
  deleteBranch: (repositoryId: string, name: string) => call<null>('delete_branch', { repositoryId, name }),
  getRepositoryFingerprint: (repositoryId: string) =>
    call<string>('get_repository_fingerprint', { repositoryId }),
  getPreparedMessage: (repositoryId: string) => call<string | null>('get_prepared_message', { repositoryId }),
  listRemotes: (repositoryId: string) => call<RemoteEntry[]>('list_remotes', { repositoryId }),
  fetch: (repositoryId: string, remote: string | null, prune: boolean) =>
    call<null>('fetch', { repositoryId, remote, prune }),
  pull: (repositoryId: string, mode: PullMode) => call<PullResult>('pull', { repositoryId, mode }),
  push: (repositoryId: string, target: PushTarget | null) => call<PushResult>('push', { repositoryId, target }),
  githubAccount: () => call<Account | null>('github_account'),
  githubStartSignIn: () => call<SignInStart>('github_start_sign_in'),
  githubPollSignIn: (deviceCode: string) => call<SignInPoll>('github_poll_sign_in', { deviceCode }),
  githubSignOut: () => call<null>('github_sign_out'),
  githubOrganizations: () => call<string[]>('github_organizations'),
  publishRepository: (repositoryId: string, request: PublishRequest) =>
    call<PublishResult>('publish_repository', { repositoryId, request }),
  openGitHubPage: (url: string) => call<null>('open_github_page', { url }),
  getForcePushPlan: (repositoryId: string) => call<ForcePushPlan>('get_force_push_plan', { repositoryId }),
  forcePush: (repositoryId: string, expected: string | null) => call<PushResult>('force_push', { repositoryId, expected }),
  abortOperation: (repositoryId: string) => call<null>('abort_operation', { repositoryId }),
  continueOperation: (repositoryId: string) => call<null>('continue_operation', { repositoryId }),
  getFilesWithConflictMarkers: (repositoryId: string, paths: RepoPath[]) =>
    call<RepoPath[]>('get_files_with_conflict_markers', { repositoryId, paths }),
  listActivity: (repositoryId: string, limit?: number) =>
    call<ActivityEntry[]>('list_activity', { repositoryId, limit }),
  listCheckpoints: (repositoryId: string) => call<Checkpoint[]>('list_checkpoints', { repositoryId }),
  getRestorePlan: (repositoryId: string, checkpointId: string) =>
    call<RestorePlan>('get_restore_plan', { repositoryId, checkpointId }),
  restoreCheckpoint: (repositoryId: string, checkpointId: string, target: RestoreTarget) =>
    call<null>('restore_checkpoint', { repositoryId, checkpointId, target }),
  deleteCheckpoint: (repositoryId: string, checkpointId: string) =>
    call<null>('delete_checkpoint', { repositoryId, checkpointId }),
  previewOperation: (repositoryId: string, operation: GitOperation) =>
    call<Preview>('preview_operation', { repositoryId, operation }),
  executeOperation: (repositoryId: string, previewId: string) =>
    call<ExecuteResult>('execute_operation', { repositoryId, previewId }),
};

export type BackendApi = typeof backend;

/**
 * The system folder picker (inside the shell); resolves the chosen path, or null when the user
 * cancelled, the answer is not a single path, or the page runs outside the shell.
 */
export async function pickRepositoryFolder(): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  const answer = await bridge.invoke('plugin:dialog|open', {
    options: { directory: true, multiple: false, title: 'Open repository' },
  });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}
