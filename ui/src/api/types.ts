// Records the core sends to the page and the argument records the page builds, in their JSON form.

export interface GitVersion {
  major: number;
  minor: number;
  patch: number;
}

export interface GitInfo {
  versionText: string;
  version: GitVersion;
  executable: string;
  minimumVersion: string;
}

export interface RepositoryInfo {
  root: string;
  name: string;
  isBare: boolean;
  isLinkedWorktree: boolean;
  objectFormat: string;
}

export interface RepositoryEntry {
  id: string;
  path: string;
  name: string;
  lastOpenedAt: number;
  exists: boolean;
  trusted: boolean;
  info?: RepositoryInfo;
}

/** A path inside a repository; handed back to the core exactly as it came. */
export interface RepoPath {
  display: string;
  rawHex?: string;
}

export type ChangeKind =
  | 'unmodified'
  | 'modified'
  | 'added'
  | 'deleted'
  | 'renamed'
  | 'copied'
  | 'typeChanged'
  | 'unmerged'
  | 'unknown';

export interface StatusEntry {
  path: RepoPath;
  origPath?: RepoPath;
  kind: 'tracked' | 'conflicted' | 'untracked' | 'ignored';
  index: ChangeKind;
  worktree: ChangeKind;
  conflict?: string;
  isSubmodule: boolean;
}

export interface UpstreamStatus {
  name: string;
  ahead: number | null;
  behind: number | null;
}

export interface StatusReport {
  entries: StatusEntry[];
  upstream: UpstreamStatus | null;
}

export type HeadState =
  | { kind: 'branch'; refName: string; shortName: string; target: string | null }
  | { kind: 'detached'; target: string };

export type InProgressOperation = 'merge' | 'rebase' | 'applyMailbox' | 'cherryPick' | 'revert' | 'bisect';

export interface RepositoryState {
  head: HeadState;
  operation: InProgressOperation | null;
  isShallow: boolean;
  isBare: boolean;
  status: StatusReport | null;
}

export type RefKind = 'localBranch' | 'remoteBranch' | 'tag' | 'other';

export interface RefEntry {
  name: string;
  shortName: string;
  kind: RefKind;
  objectId: string;
  targetId: string | null;
  isAnnotatedTag: boolean;
  symrefTarget?: string;
  upstream?: string;
  ahead?: number;
  behind?: number;
  upstreamGone: boolean;
}

export interface StashEntry {
  index: number;
  commitId: string;
  message: string;
  time: number;
}

export interface WorktreeEntry {
  path: string;
  head?: string | null;
  branch?: string | null;
  isBare: boolean;
  isDetached: boolean;
  isLocked: boolean;
  isPrunable: boolean;
  isCurrent: boolean;
}

export interface RefListing {
  refs: RefEntry[];
  stashes: StashEntry[];
  worktrees: WorktreeEntry[];
  revision: string;
}

export interface CommitSummary {
  id: string;
  parents: string[];
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerTime: number;
  subject: string;
  isShallowBoundary: boolean;
}

export interface CommitPage {
  commits: CommitSummary[];
  nextCursor: string | null;
}

export interface CommitSearchResult {
  commits: CommitSummary[];
  truncated: boolean;
}

export interface RemoteEntry {
  name: string;
  url: string;
}

export interface RepositoryProgram {
  source: string;
  name: string;
  purpose: string;
}

export interface RefChange {
  name: string;
  before: string | null;
  after: string | null;
}

export interface ActivityEntry {
  id: string;
  repositoryId: string;
  kind: string;
  summary: string;
  startedAt: number;
  finishedAt: number;
  outcome: 'succeeded' | 'stopped' | 'failed';
  message: string | null;
  refChanges: RefChange[];
  checkpointId: string | null;
}

export interface Checkpoint {
  id: string;
  repositoryId?: string;
  reason: string;
  refName: string;
  target: string;
  createdAt: number;
  current: string | null;
  available?: boolean;
}

export interface RestorePlan {
  checkpoint: Checkpoint;
  blocked: string | null;
  checkedOut: boolean;
  leaving: { id: string; subject: string }[];
  leavingTotal: number;
}

export type RestoreTarget = { kind: 'inPlace'; expected: string | null } | { kind: 'newBranch'; name: string };

export interface CommitResult {
  id: string;
  replaced: unknown;
}

export type GitOperation =
  | { kind: 'merge'; source: string; target: string; noFastForward: boolean }
  | { kind: 'rebase'; branch: string; onto: string }
  | { kind: 'cherryPick'; commits: string[]; target: string }
  | { kind: 'squash'; branch: string; base: string; message: string };

export interface ProposedCommit {
  id: string;
  parents: string[];
  subject: string;
  state: 'existing' | 'created' | 'conflicted' | 'pending';
}

export interface ProposedGraph {
  commits: ProposedCommit[];
  created: ProposedCommit[];
  refMoves: { name: string; from: string; to: string }[];
  abandoned: string[];
  truncated: boolean;
}

export interface PreviewConflict {
  kind: string;
  paths: string[];
  message: string;
  commit?: string;
}

export interface PreviewFileChange {
  path: string;
  status: string;
  oldPath?: string;
}

export interface Preview {
  id: string;
  title: string;
  confidence: 'exact' | 'sandboxVerified' | 'structural' | 'unsupported';
  executable: boolean;
  affectedRefs: string[];
  blockers: string[];
  warnings: string[];
  proposedGraph: ProposedGraph | null;
  conflicts: PreviewConflict[] | null;
  rewrittenCommits: string[];
  mergeBase: string | null;
  mayRequireNonFastForwardPush: boolean;
  dropped: { id: string; subject: string; reason: string }[];
  changedFiles: PreviewFileChange[] | null;
  changedFilesTotal: number;
}

// What execute_operation answers: the operation ran to its end, or stopped with conflicts.
export type ExecuteResult = 'completed' | 'conflicts';

export type PullMode = 'fastForwardOnly' | 'merge' | 'rebase';

export interface PullResult {
  outcome: 'upToDate' | 'fastForwarded' | 'merged' | 'rebased' | 'conflicts';
  upstream: string;
}

export interface PushTarget {
  remote: string;
  branch: string;
}

export interface PushResult {
  destination: string;
  upToDate: boolean;
}

export interface ForcePushPlan {
  branch: string;
  destination: string;
  remoteTip: string | null;
  dropping: { id: string; subject: string }[];
  droppingTotal: number;
  addingTotal: number;
}

export interface Account {
  login: string;
  name?: string | null;
}

export interface SignInStart {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  interval: number;
  expiresIn: number;
}

export type SignInPoll =
  | { status: 'pending' }
  | { status: 'slowDown'; interval: number }
  | { status: 'complete'; account: Account }
  | { status: 'expired' }
  | { status: 'denied' };

export interface PublishRequest {
  name: string;
  description: string;
  private: boolean;
  organization: string | null;
}

export interface PublishResult {
  fullName: string;
  htmlUrl: string;
  cloneUrl: string;
}

export interface UpdateSettings {
  available: boolean;
  currentVersion: string;
}

export interface UpdateAvailable {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export type DiffKind = 'staged' | 'unstaged' | 'changes' | 'untracked';

export interface DiffLine {
  kind: 'context' | 'add' | 'delete';
  oldNumber: number | null;
  newNumber: number | null;
  text: string;
  noNewline?: boolean;
  clipped?: boolean;
}

export interface DiffHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  section: string;
  lines: DiffLine[];
}

/** One file's diff: numbered hunks and what a viewer must know about the file. */
export interface FileDiff {
  hunks: DiffHunk[];
  isBinary: boolean;
  isCombined: boolean;
  tooLarge: boolean;
  truncated: boolean;
  oldMode?: string;
  newMode?: string;
}

export interface Signature {
  name: string;
  email: string;
  time: number;
}

export interface ChangedFile {
  path: RepoPath;
  oldPath?: RepoPath;
  status: ChangeKind;
  similarity?: number;
  oldMode: string;
  newMode: string;
  additions: number | null;
  deletions: number | null;
  isBinary: boolean;
}

/** A commit's details with its changed files against the compared parent. */
export interface CommitDetail {
  id: string;
  parents: string[];
  tree: string;
  author: Signature;
  committer: Signature;
  message: string;
  comparedParent: string | null;
  files: ChangedFile[];
  filesTruncated: boolean;
}
