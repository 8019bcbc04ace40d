// The branch and commit context menus of the sidebar, the graph, the History list and the
// inspector: which items are offered and when they are enabled. The items start the flows of
// the registry; an item whose flow is not registered is left out. Menus are built when they open.
//
//   openContextMenu(x, y, branchMenuItems(ref, liveMenuContext()));
import type { CommitSummary, RefEntry } from '../api/types';
import type { Flows } from '../flows/registry';
import type { AppStoreState, HistoryRecord } from '../stores/appStore';
import type { MenuItem } from '../widgets/ContextMenu';
import { shortId } from '../widgets/format';
import { isPlainRef } from '../stores/appStore';
import { repoFacts, type RepoFacts } from './facts';

/** How far the first-parent test walks before it gives up. */
export const FIRST_PARENT_STEPS = 300;

export const MERGE_CHERRY_PICK_HINT = 'Merge commits cannot be cherry-picked here.';

export interface MenuContext {
  app: Pick<AppStoreState, 'operation' | 'repoState' | 'refs' | 'refsByCommit' | 'history'>;
  flows: Flows;
  github: {
    hasRemote: () => boolean;
    canCreatePullRequest: (ref: RefEntry) => boolean;
    createPullRequest: (ref: RefEntry) => void;
    viewCommit: (commitId: string) => void;
  };
  copy: (text: string) => void;
}

type Action = Extract<MenuItem, { onSelect: () => void }>;

function item(label: string, onSelect: () => void, extra: Omit<Action, 'label' | 'onSelect'> = {}): Action {
  return { label, onSelect, ...extra };
}

/** The item when its flow is registered, else nothing. */
function flowItem<F>(flow: F | undefined, label: string, run: (flow: F) => void, extra: Omit<Action, 'label' | 'onSelect'> = {}): Action[] {
  return flow ? [item(label, () => run(flow), extra)] : [];
}

function loaded(history: HistoryRecord, id: string): CommitSummary | undefined {
  const at = history.index.get(id);
  return at === undefined ? undefined : history.commits[at];
}

/** Whether the tip reaches the commit by first parents through loaded single-parent commits. */
export function reachesByFirstParents(history: HistoryRecord, commitId: string, tip: string | null): boolean {
  let at = tip;
  for (let step = 0; at !== null && step < FIRST_PARENT_STEPS; step++) {
    if (at === commitId) return true;
    const c = loaded(history, at);
    if (!c || c.parents.length !== 1) return false;
    at = c.parents[0];
  }
  return false;
}

/** Merge and rebase between the current branch and a ref; nothing for the current branch itself. */
export function mergeRebaseItems(ref: RefEntry, ctx: MenuContext, facts: RepoFacts = repoFacts(ctx.app)): MenuItem[] {
  const { current, headRef } = facts;
  if (!current || ref.name === headRef || !isPlainRef(ref)) return [];
  const { previewMerge, previewRebase } = ctx.flows;
  const local = ref.kind === 'localBranch';
  const disabled = facts.busy || facts.stopped;
  const ours = `refs/heads/${current}`;
  return [
    ...flowItem(previewMerge, `Merge ${ref.shortName} into ${current}…`, (f) => f(ref.name), { disabled }),
    ...(local ? flowItem(previewMerge, `Merge ${current} into ${ref.shortName}…`, (f) => f(ours, ref.shortName), { disabled }) : []),
    ...flowItem(previewRebase, `Rebase ${current} onto ${ref.shortName}…`, (f) => f(ref.name), { disabled }),
    ...(local ? flowItem(previewRebase, `Rebase ${ref.shortName} onto ${current}…`, (f) => f(ours, ref.shortName), { disabled }) : []),
  ];
}

function newBranchItems(ref: RefEntry, ctx: MenuContext, facts: RepoFacts): MenuItem[] {
  const tip = ref.targetId;
  return tip ? flowItem(ctx.flows.newBranchDialog, 'New branch from here…', (f) => f(tip), { disabled: facts.busy }) : [];
}

function localBranchItems(ref: RefEntry, ctx: MenuContext, facts: RepoFacts): MenuItem[] {
  const { flows } = ctx;
  const checkedOut = ref.name === facts.headRef;
  const { busy } = facts;
  return [
    { heading: ref.shortName },
    ...(checkedOut
      ? [item('Checked out', () => {}, { disabled: true })]
      : flowItem(flows.switchToBranch, 'Switch to branch', (f) => f(ref.shortName), { disabled: busy || facts.bare })),
    ...newBranchItems(ref, ctx, facts),
    ...mergeRebaseItems(ref, ctx, facts),
    ...(ctx.github.canCreatePullRequest(ref) ? [item('Create pull request', () => ctx.github.createPullRequest(ref), { disabled: busy })] : []),
    ...flowItem(flows.renameBranchDialog, 'Rename…', (f) => f(ref.shortName), { disabled: busy }),
    ...(flows.deleteBranchDialog
      ? [
          { separator: true } as const,
          item('Delete…', () => flows.deleteBranchDialog!(ref), { danger: true, disabled: checkedOut || busy, ...(checkedOut ? { hint: 'Checked out' } : {}) }),
        ]
      : []),
  ];
}

export function branchMenuItems(ref: RefEntry, ctx: MenuContext): MenuItem[] {
  const facts = repoFacts(ctx.app);
  if (ref.kind === 'localBranch') return localBranchItems(ref, ctx, facts);
  if (!isPlainRef(ref)) return [];
  const ops = mergeRebaseItems(ref, ctx, facts);
  if (ref.kind === 'tag') return ops.length > 0 ? [{ heading: ref.shortName }, ...ops] : [];
  return [
    { heading: ref.shortName },
    ...flowItem(ctx.flows.trackRemoteBranchDialog, 'Check out as local branch…', (f) => f(ref), { disabled: facts.busy || facts.bare }),
    ...newBranchItems(ref, ctx, facts),
    ...ops,
  ];
}

/** Cherry-pick, rebase onto and squash for a commit; nothing without a current branch. */
export function commitOperationItems(commitId: string, ctx: MenuContext, facts: RepoFacts = repoFacts(ctx.app)): MenuItem[] {
  const { current, headId } = facts;
  if (!current) return [];
  const { flows } = ctx;
  const { history } = ctx.app;
  const disabled = facts.busy || facts.stopped;
  const commit = loaded(history, commitId);
  const items: MenuItem[] = [];
  if (commitId !== headId) {
    const merge = commit !== undefined && commit.parents.length > 1;
    items.push(
      ...flowItem(flows.previewCherryPick, `Cherry-pick onto ${current}…`, (f) => f([commitId]), {
        disabled: disabled || commit?.parents.length !== 1,
        ...(merge ? { hint: MERGE_CHERRY_PICK_HINT } : {}),
      }),
      ...flowItem(flows.previewRebase, `Rebase ${current} onto ${shortId(commitId)}…`, (f) => f(commitId), { disabled }),
    );
  }
  if (commit?.parents.length !== 1 || !flows.previewSquash) return items;
  const headReaches = reachesByFirstParents(history, commitId, headId);
  for (const ref of ctx.app.refs?.refs ?? []) {
    const tip = ref.targetId;
    if (ref.kind !== 'localBranch' || !tip || tip === commitId) continue;
    if (ref.name !== facts.headRef && headReaches) continue;
    if (!reachesByFirstParents(history, commitId, tip)) continue;
    items.push(item(`Squash from here to the tip of ${ref.shortName}…`, () => flows.previewSquash!(commitId, ref.shortName, tip), { disabled }));
  }
  return items;
}

export function commitMenuItems(commitId: string, ctx: MenuContext): MenuItem[] {
  const facts = repoFacts(ctx.app);
  const { flows } = ctx;
  const items: MenuItem[] = [
    { heading: `Commit ${shortId(commitId)}` },
    ...flowItem(flows.newBranchDialog, 'New branch here…', (f) => f(commitId), { disabled: facts.busy }),
    ...flowItem(flows.checkoutCommitDialog, 'Check out commit (detached)…', (f) => f(commitId), {
      disabled: facts.busy || facts.bare || commitId === facts.headId,
    }),
    item('Copy commit id', () => ctx.copy(commitId)),
    ...(ctx.github.hasRemote() ? [item('View on GitHub', () => ctx.github.viewCommit(commitId))] : []),
  ];
  const ops = commitOperationItems(commitId, ctx, facts);
  if (ops.length > 0) items.push({ separator: true }, ...ops);
  for (const ref of ctx.app.refsByCommit.get(commitId) ?? []) {
    if (ref.kind !== 'localBranch' && ref.kind !== 'remoteBranch') continue;
    const own = branchMenuItems(ref, ctx).slice(1);
    if (own.length > 0) items.push({ separator: true }, { heading: ref.shortName }, ...own);
  }
  return items;
}
