// Fetch, pull and push from the page: pull asks how to reconcile diverged branches, push refuses
// a diverged branch, asks for a remote when there is no upstream, and offers pull or a force push
// (after showing what it removes) when the remote rejects it.
import { backend } from '../api/backend';
import type { AppError } from '../api/errors';
import type { PullMode, PullResult, RemoteEntry } from '../api/types';
import { appStore } from '../stores/app';
import { CommitLines, headBranch, readOrReport } from './common';
import { shortcutLabel } from '../stores/shortcuts';
import { choiceDialog, confirmDialog, promptDialog } from '../widgets/dialogs';
import { formatCount, shortId } from '../widgets/format';

const pullNotices: Record<PullResult['outcome'], (upstream: string) => string> = {
  upToDate: (u) => `Already up to date with ${u}.`,
  fastForwarded: (u) => `Fast-forwarded to ${u}.`,
  merged: (u) => `Merged ${u}.`,
  rebased: (u) => `Rebased onto ${u}.`,
  conflicts: (u) => `Conflicts while pulling ${u}.`,
};

export async function fetchAll(): Promise<void> {
  const app = appStore.getState();
  if (!app.repo) return;
  const done = await app.runOperation('Fetching…', async (id) => (await backend.fetch(id, null, false), true));
  if (done) appStore.getState().showNotice('Fetched.');
}

function showPullResult(result: PullResult | undefined): void {
  if (!result) return;
  const app = appStore.getState();
  if (result.outcome === 'conflicts') app.setView('changes');
  app.showNotice(pullNotices[result.outcome](result.upstream));
}

export async function pullCurrentBranch(): Promise<void> {
  const app = appStore.getState();
  if (!app.repo) return;
  let diverged: AppError | null = null;
  const result = await app.runOperation('Pulling…', (id) => backend.pull(id, 'fastForwardOnly'), {
    onError: (error) => error.kind === 'diverged' && ((diverged = error), true),
  });
  showPullResult(result);
  if (!diverged) return;
  const branch = headBranch();
  const mode = await choiceDialog({
    title: 'Branches have diverged',
    message: (diverged as AppError).message,
    choices: [
      { value: 'merge', label: 'Merge', description: 'Create a merge commit.' },
      { value: 'rebase', label: 'Rebase', description: `Rewrite ${branch ?? 'This branch'}'s local commits on top of the remote.` },
    ],
  });
  if (mode !== 'merge' && mode !== 'rebase') return;
  const label = mode === 'merge' ? 'Merging…' : 'Rebasing…';
  showPullResult(await appStore.getState().runOperation(label, (id) => backend.pull(id, mode as PullMode)));
}

async function disagreementChoice(text: string): Promise<void> {
  const answer = await choiceDialog({
    title: 'Your branch and the remote disagree',
    message: text,
    choices: [
      { value: 'pull', label: 'Pull…' },
      { value: 'force', label: 'Force push…', description: 'Shows what it removes first.' },
    ],
  });
  if (answer === 'pull') await pullCurrentBranch();
  else if (answer === 'force') await forcePushCurrentBranch();
}

export async function pushCurrentBranch(): Promise<void> {
  const app = appStore.getState();
  if (!app.repo) return;
  const upstream = app.repoState?.status?.upstream ?? null;
  const ahead = upstream?.ahead ?? 0;
  const behind = upstream?.behind ?? 0;
  if (upstream && ahead > 0 && behind > 0) {
    const branch = headBranch() ?? 'This branch';
    return disagreementChoice(
      `${branch} and ${upstream.name} have diverged: ${formatCount(ahead, 'commit')} only here, ${behind.toLocaleString()} only on the remote.`,
    );
  }
  let refusal: 'noUpstream' | 'rejected' | null = null;
  const result = await app.runOperation('Pushing…', (id) => backend.push(id, null), {
    onError: (error) => {
      if (error.kind === 'noUpstream') refusal = 'noUpstream';
      else if (error.kind === 'operationFailed' && error.message.includes('push was rejected')) refusal = 'rejected';
      return refusal !== null;
    },
  });
  if (result) {
    appStore.getState().showNotice(result.upToDate ? `${result.destination} is already up to date.` : `Pushed to ${result.destination}.`);
    return;
  }
  if (refusal === 'noUpstream') return pushWithUpstream();
  if (refusal === 'rejected') return disagreementChoice("Push rejected: the remote has commits you don't have.");
}

/** Answers null for a name the remote can take as a branch, else why not. */
export function remoteBranchProblem(name: string): string | null {
  const ok = name.length > 0 && !/[\s~^:?*[\\]/.test(name) && !name.startsWith('-') && !name.includes('..');
  return ok ? null : 'Invalid branch name';
}

export async function pushWithUpstream(): Promise<void> {
  const app = appStore.getState();
  const branch = headBranch();
  if (!app.repo || !branch) return;
  const remotes = await backend.listRemotes(app.repo.id).catch((): RemoteEntry[] => []);
  if (remotes.length === 0) return app.showNotice('No remotes configured.');
  const names = remotes.map((r) => r.name);
  const answer = await promptDialog({
    title: `Push ${branch}`,
    select: { label: 'Remote', options: names.map((n) => ({ value: n, label: n })), initial: names.includes('origin') ? 'origin' : names[0] },
    label: 'Branch name on the remote',
    initial: branch,
    confirmLabel: 'Push',
    check: async (name) => remoteBranchProblem(name),
  });
  if (!answer) return;
  const target = { remote: answer.selected ?? names[0], branch: answer.value };
  const result = await appStore.getState().runOperation('Pushing…', (id) => backend.push(id, target));
  if (result) appStore.getState().showNotice(`Pushed to ${result.destination} and set upstream.`);
}

export async function forcePushCurrentBranch(): Promise<void> {
  const app = appStore.getState();
  if (!app.repo || app.operation) return;
  const plan = await readOrReport((id) => backend.getForcePushPlan(id));
  if (!plan) return;
  const { branch, destination } = plan;
  const adding = plan.addingTotal > 0 ? `, adding ${formatCount(plan.addingTotal, 'commit')} to it` : '';
  const more = plan.droppingTotal > plan.dropping.length ? `…and ${plan.droppingTotal - plan.dropping.length} more` : null;
  const ok = await confirmDialog({
    title: `Force push ${branch} to ${destination}?`,
    message: (
      <div className="space-y-2">
        <p>{`This replaces ${destination} with your ${branch}${adding}.`}</p>
        {plan.droppingTotal > 0 ? (
          <div>
            <p>{`${plan.droppingTotal === 1 ? 'This commit' : `These ${plan.droppingTotal} commits`} will no longer be on ${destination}:`}</p>
            <CommitLines lines={plan.dropping.map((c) => `${shortId(c.id)} ${c.subject}`)} more={more} />
          </div>
        ) : (
          <p>{`No commits are removed from ${destination}.`}</p>
        )}
        <p>{`Uses --force-with-lease. Undo from ${shortcutLabel('K')} → Restore an earlier checkpoint.`}</p>
      </div>
    ),
    confirmLabel: 'Force push',
    danger: true,
  });
  if (!ok) return;
  const result = await appStore.getState().runOperation('Force pushing…', (id) => backend.forcePush(id, plan.remoteTip));
  if (result) appStore.getState().showNotice(`Force-pushed ${branch} to ${destination}.`);
}

