// The palette's command lists, one per mode, built from the stores' state when a mode opens:
// mode `all` (the repository commands in their fixed order, then the application commands and
// the branch commands), `branches`, `merge`, `rebase` and `checkpoints`. A command whose flow is
// not registered is left out.
//
//   const list = paletteCommands('all', liveCommandContext());
import type { Checkpoint, RefEntry } from '../api/types';
import type { Flows } from '../flows/registry';
import type { AppStoreState } from '../stores/appStore';
import { shortcutLabel } from '../stores/shortcuts';
import type { UpdateStoreState } from '../updates/updateStore';
import { changeRows } from '../changes/model';
import { checkpointRefLabel } from '../operations/checkpoints';
import { formatRelative, shortId } from '../widgets/format';
import { isPlainRef } from '../stores/appStore';
import { repoFacts, type RepoFacts } from './facts';
import type { PaletteMode } from './paletteStore';

export interface PaletteCommand {
  id: string;
  title: string;
  group: string;
  shortcut?: string;
  run: () => void;
}

export interface CommandContext {
  app: AppStoreState;
  flows: Flows;
  updates: Pick<UpdateStoreState, 'supported' | 'auto' | 'checkForUpdates' | 'setAutoUpdate'>;
  checkpoints: readonly Checkpoint[];
  openPalette: (mode: PaletteMode) => void;
  openCheckpointPalette: () => void;
  focusSearch: () => void;
  /** Shows the Changes view, then focuses the commit message field. */
  writeCommitMessage: () => void;
}

const refGroups: Record<RefEntry['kind'], string> = { localBranch: 'Branch', remoteBranch: 'Remote branch', tag: 'Tag', other: '' };

function command(id: string, title: string, group: string, run: () => void, shortcut?: string): PaletteCommand {
  return shortcut ? { id, title, group, shortcut, run } : { id, title, group, run };
}

/** The command when the condition holds and its flow is registered. */
function offer<F>(when: boolean, flow: F | undefined, make: (flow: F) => PaletteCommand): PaletteCommand[] {
  return when && flow ? [make(flow)] : [];
}

export function branchCommands(ctx: CommandContext, facts: RepoFacts = repoFacts(ctx.app)): PaletteCommand[] {
  if (facts.busy || facts.bare) return [];
  const refs = ctx.app.refs?.refs ?? [];
  const { switchToBranch, trackRemoteBranchDialog } = ctx.flows;
  const switches = refs
    .filter((r) => r.kind === 'localBranch' && r.name !== facts.headRef)
    .flatMap((r) => offer(true, switchToBranch, (f) => command(`switch:${r.name}`, `Switch to ${r.shortName}`, 'Branch', () => f(r.shortName))));
  const tracks = refs
    .filter((r) => r.kind === 'remoteBranch' && isPlainRef(r))
    .flatMap((r) => offer(true, trackRemoteBranchDialog, (f) => command(`track:${r.name}`, `Check out ${r.shortName} as a local branch…`, 'Remote branch', () => f(r))));
  return [...switches, ...tracks];
}

export function applicationCommands(ctx: CommandContext): PaletteCommand[] {
  const { openAbout } = ctx.flows;
  const { updates } = ctx;
  return [
    ...offer(true, openAbout, (f) => command('about', 'About Tessellary', 'Tessellary', () => f('privacy'))),
    ...offer(true, openAbout, (f) => command('privacy', 'Privacy', 'Tessellary', () => f('privacy'))),
    ...offer(true, openAbout, (f) => command('licenses', 'Third-party notices', 'Tessellary', () => f('licenses'))),
    ...(updates.supported
      ? [
          command('update:check', 'Check for updates…', 'Tessellary', () => void updates.checkForUpdates(true)),
          command('update:auto', updates.auto ? 'Stop checking for updates automatically' : 'Check for updates automatically', 'Tessellary', () =>
            updates.setAutoUpdate(!updates.auto),
          ),
        ]
      : []),
  ];
}

function openCommand(ctx: CommandContext): PaletteCommand {
  return command('open', 'Open repository…', 'Repository', () => void ctx.app.openWithDialog(), shortcutLabel('O'));
}

function repositoryCommands(ctx: CommandContext, facts: RepoFacts): PaletteCommand[] {
  const { app, flows } = ctx;
  const { busy, bare, stopped, current, headId } = facts;
  const remoteOk = !busy && !bare;
  const pullOk = remoteOk && current !== null && !stopped;
  const branchRef = app.refs?.refs.find((r) => r.name === facts.headRef);
  const github = flows.hasGitHubRemote?.() ?? false;
  const rows = changeRows(app.repoState?.status?.entries ?? []);
  const changesOk = !bare && !stopped && rows.length > 0;
  const someExcluded = rows.some((r) => app.excludedFiles.has(r.key));
  const someIncluded = rows.some((r) => !app.excludedFiles.has(r.key));
  const keys = rows.map((r) => r.key);
  const branchOk = current !== null && !busy && !stopped && !bare;
  const undo = app.undo;
  return [
    command('view:graph', 'Show graph', 'View', () => app.setView('graph'), shortcutLabel('1')),
    command('view:history', 'Show history', 'View', () => app.setView('history'), shortcutLabel('2')),
    ...(bare ? [] : [command('view:changes', 'Show changes', 'View', () => app.setView('changes'), shortcutLabel('3'))]),
    ...offer(remoteOk && app.remotes !== null && app.remotes.length === 0 && current !== null, flows.openPublishDialog, (f) =>
      command('publish', 'Publish repository to GitHub…', 'Remote', f),
    ),
    ...offer(github, flows.openRepositoryPage, (f) => command('github:view', 'View on GitHub', 'Remote', f)),
    ...offer(github && !busy && !stopped && (flows.canCreatePullRequest?.() ?? false), flows.createPullRequest, (f) =>
      command('github:pr', 'Create pull request on GitHub', 'Remote', f),
    ),
    ...offer(remoteOk, flows.fetchAll, (f) => command('fetch', 'Fetch all remotes', 'Remote', () => void f(), shortcutLabel('F', true))),
    ...offer(pullOk, flows.pullCurrentBranch, (f) => command('pull', 'Pull', 'Remote', () => void f(), shortcutLabel('L', true))),
    ...offer(pullOk, flows.pushCurrentBranch, (f) => command('push', 'Push', 'Remote', () => void f(), shortcutLabel('U', true))),
    ...offer(pullOk && !!branchRef?.upstream, flows.forcePushCurrentBranch, (f) => command('force-push', 'Force push…', 'Remote', () => void f())),
    ...offer(headId !== null && !busy, flows.newBranchDialog, (f) => command('branch:new', 'New branch from HEAD…', 'Branch', () => f(headId!), shortcutLabel('N', true))),
    ...offer(undo !== null && !busy, flows.undoLastOperation, (f) =>
      command('undo', `${undo!.kind === 'restore' ? 'Redo' : 'Undo'}: ${undo!.summary}`, 'Recovery', () => void f(undo!)),
    ),
    ...offer(remoteOk, flows.restoreCheckpointDialog, () => command('checkpoints', 'Restore an earlier checkpoint…', 'Recovery', ctx.openCheckpointPalette)),
    ...offer(branchOk, flows.previewMerge, () => command('merge', `Merge into ${current}…`, 'Branch', () => ctx.openPalette('merge'))),
    ...offer(branchOk, flows.previewRebase, () => command('rebase', `Rebase ${current} onto…`, 'Branch', () => ctx.openPalette('rebase'))),
    ...(bare ? [] : [command('branch:switch', 'Switch branch…', 'Branch', () => ctx.openPalette('branches'), shortcutLabel('B'))]),
    ...(changesOk && someExcluded ? [command('include:all', 'Include all files', 'Changes', () => app.setIncluded(keys, true))] : []),
    ...(changesOk && someIncluded ? [command('exclude:all', 'Exclude all files', 'Changes', () => app.setIncluded(keys, false))] : []),
    ...(bare ? [] : [command('commit', 'Write commit message', 'Changes', ctx.writeCommitMessage)]),
    ...(headId !== null
      ? [
          command('head', 'Show HEAD in graph', 'Navigate', () => {
            app.setView('graph');
            void app.revealCommit(headId);
          }),
        ]
      : []),
    command('search', 'Search commits', 'Navigate', ctx.focusSearch, shortcutLabel('F')),
    command('refresh', 'Refresh', 'Repository', () => void app.refresh(), shortcutLabel('R')),
    openCommand(ctx),
    app.theme === 'dark'
      ? command('theme', 'Switch to light theme', 'Appearance', () => app.setTheme('light'))
      : command('theme', 'Switch to dark theme', 'Appearance', () => app.setTheme('dark')),
    ...(app.repo?.trusted ? [command('untrust', 'Stop trusting this repository', 'Repository', () => void app.setRepositoryTrust(false))] : []),
  ];
}

function refCommands(mode: 'merge' | 'rebase', ctx: CommandContext, facts: RepoFacts): PaletteCommand[] {
  const flow = mode === 'merge' ? ctx.flows.previewMerge : ctx.flows.previewRebase;
  if (!flow) return [];
  return (ctx.app.refs?.refs ?? [])
    .filter((r) => r.name !== facts.headRef && isPlainRef(r))
    .map((r) => command(`${mode}:${r.name}`, r.shortName, refGroups[r.kind], () => flow(r.name)));
}

function checkpointCommands(ctx: CommandContext): PaletteCommand[] {
  const restore = ctx.flows.restoreCheckpointDialog;
  if (!restore) return [];
  return ctx.checkpoints.map((c) =>
    command(`checkpoint:${c.id}`, `${c.reason} (${checkpointRefLabel(c.refName)} was at ${shortId(c.target)})`, formatRelative(c.createdAt / 1000), () => void restore(c)),
  );
}

export function paletteCommands(mode: PaletteMode, ctx: CommandContext): PaletteCommand[] {
  if (!ctx.app.repo) return mode === 'all' ? [openCommand(ctx), ...applicationCommands(ctx)] : [];
  const facts = repoFacts(ctx.app);
  if (mode === 'branches') return branchCommands(ctx, facts);
  if (mode === 'merge' || mode === 'rebase') return refCommands(mode, ctx, facts);
  if (mode === 'checkpoints') return checkpointCommands(ctx);
  return [...repositoryCommands(ctx, facts), ...applicationCommands(ctx), ...branchCommands(ctx, facts)];
}
