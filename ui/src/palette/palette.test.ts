import { describe, expect, it, vi } from 'vitest';
import type { Checkpoint, CommitSummary, RefEntry, RepositoryState, StatusEntry } from '../api/types';
import type { Flows } from '../flows/registry';
import { appStore } from '../stores/app';
import { emptyHistory, type AppStoreState } from '../stores/appStore';
import { commit, entry } from '../test/fakeApi';
import type { MenuItem } from '../widgets/ContextMenu';
import { paletteCommands, type CommandContext } from './commands';
import { fuzzyFilter, fuzzyScore } from './fuzzy';
import { branchMenuItems, commitMenuItems, type MenuContext } from './menus';

function ref(name: string, target: string | null, extra: Partial<RefEntry> = {}): RefEntry {
  const kind = name.startsWith('refs/heads/') ? 'localBranch' : name.startsWith('refs/remotes/') ? 'remoteBranch' : name.startsWith('refs/tags/') ? 'tag' : 'other';
  const shortName = name.replace(/^refs\/(heads|remotes|tags)\//, '');
  return { name, shortName, kind, objectId: target ?? '', targetId: target, isAnnotatedTag: false, upstreamGone: false, ...extra };
}

function headOn(branch: string, target: string | null, extra: Partial<RepositoryState> = {}): RepositoryState {
  return {
    head: { kind: 'branch', refName: `refs/heads/${branch}`, shortName: branch, target },
    operation: null,
    isShallow: false,
    isBare: false,
    status: { entries: [], upstream: null },
    ...extra,
  };
}

function untracked(display: string): StatusEntry {
  return { kind: 'untracked', path: { display }, index: 'unmodified', worktree: 'unmodified', isSubmodule: false };
}

function historyOf(commits: CommitSummary[]) {
  const history = emptyHistory();
  commits.forEach((c, i) => history.index.set(c.id, i));
  history.commits.push(...commits);
  return history;
}

// main: m3 (HEAD) → m2 → m1; topic: t2 → t1 → m2; merge commit x with parents m3 and t2 on "merged".
const commits = [commit('x', ['m3', 't2']), commit('m3', ['m2']), commit('t2', ['t1']), commit('t1', ['m2']), commit('m2', ['m1']), commit('m1')];
const refs = [
  ref('refs/heads/main', 'm3', { upstream: 'refs/remotes/origin/main' }),
  ref('refs/heads/topic', 't2'),
  ref('refs/heads/merged', 'x'),
  ref('refs/remotes/origin/HEAD', 'm3', { symrefTarget: 'refs/remotes/origin/main' }),
  ref('refs/remotes/origin/main', 'm3'),
  ref('refs/tags/v1', 'm1'),
];

function app(extra: Partial<AppStoreState> = {}): AppStoreState {
  const listing = { revision: 'r', refs, stashes: [], worktrees: [] };
  const byCommit = new Map<string, RefEntry[]>();
  for (const r of refs) if (r.targetId && !r.symrefTarget) byCommit.set(r.targetId, [...(byCommit.get(r.targetId) ?? []), r]);
  return {
    ...appStore.getState(),
    repo: entry('demo', { trusted: true }),
    repoState: headOn('main', 'm3'),
    refs: listing,
    refsByCommit: byCommit,
    remotes: [{ name: 'origin', url: 'https://example.com/demo.git' }],
    history: historyOf(commits),
    undo: { checkpointId: 'cp1', summary: 'Merge topic', kind: 'merge' },
    ...extra,
  } as AppStoreState;
}

/** Every flow registered, each a spy. */
function allFlows(): Required<Flows> {
  const names: (keyof Flows)[] = [
    'openPalette', 'closePalette', 'openPreview', 'previewMerge', 'previewRebase', 'previewCherryPick', 'previewSquash',
    'fetchAll', 'pullCurrentBranch', 'pushCurrentBranch', 'forcePushCurrentBranch', 'newBranchDialog', 'switchToBranch',
    'checkoutCommitDialog', 'trackRemoteBranchDialog', 'renameBranchDialog', 'deleteBranchDialog', 'restoreCheckpointDialog',
    'deleteCheckpointDialog', 'undoLastOperation', 'openPublishDialog', 'createPullRequest', 'openRepositoryPage', 'openAbout',
    'branchMenuItems', 'commitMenuItems',
  ];
  const f = Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as Required<Flows>;
  f.canCreatePullRequest = () => true;
  f.hasGitHubRemote = () => true;
  return f;
}

function commandContext(state: AppStoreState, extra: Partial<CommandContext> = {}): CommandContext {
  return {
    app: state,
    flows: allFlows(),
    updates: { supported: true, auto: true, checkForUpdates: vi.fn(), setAutoUpdate: vi.fn() },
    checkpoints: [],
    openPalette: vi.fn(),
    openCheckpointPalette: vi.fn(),
    focusSearch: vi.fn(),
    writeCommitMessage: vi.fn(),
    ...extra,
  };
}

function menuContext(state: AppStoreState, flows: Flows = allFlows()): MenuContext {
  return {
    app: state,
    flows,
    github: { hasRemote: () => false, canCreatePullRequest: () => false, createPullRequest: vi.fn(), viewCommit: vi.fn() },
    copy: vi.fn(),
  };
}

const ids = (mode: Parameters<typeof paletteCommands>[0], ctx: CommandContext) => paletteCommands(mode, ctx).map((c) => c.id);
const labels = (items: MenuItem[]) => items.map((i) => (i.separator ? '—' : i.heading !== undefined ? `# ${i.heading}` : i.label));
type Action = Extract<MenuItem, { onSelect: () => void }>;
const find = (items: MenuItem[], label: string) => items.find((i): i is Action => i.label === label);

describe('fuzzyScore', () => {
  it.each([
    ['fa', 'Fetch all remotes Remote', 1 + 4 + 1 + 4 - 0.24],
    ['FA ', 'Fetch all remotes Remote', 9.76],
    ['f a', 'Fetch all remotes Remote', 9.76],
    ['rem', 'Fetch all remotes Remote', 5 + 4 + 4 + 10 - 0.24],
    ['ab', 'ab', 1 + 4 + 1 + 3 + 0 - 0.02],
    ['ac', 'abc', 1 + 4 + 1 - 0.03],
    ...['/', '.', '_', '-', ':', ' '].map((sep) => ['b', `a${sep}b`, 1 + 4 - 0.03] as [string, string, number]),
    ['   ', 'anything', 0],
  ])('%j in %j scores %d', (query, text, score) => {
    expect(fuzzyScore(query, text)).toBeCloseTo(score, 9);
  });

  it('drops a text that lacks a character or has them out of order', () => {
    expect(fuzzyScore('fz', 'Fetch all remotes')).toBeNull();
    expect(fuzzyScore('af', 'fa')).toBeNull();
    expect(fuzzyScore('aa', 'a')).toBeNull();
  });
});

describe('fuzzyFilter', () => {
  it('sorts by score, keeps the list order among equal scores and drops non-matches', () => {
    const items = ['xbx first', 'b second', 'xbx third', 'none', 'b fourth'];
    expect(fuzzyFilter(items, 'b', (s) => s.split(' ')[0])).toEqual(['b second', 'b fourth', 'xbx first', 'xbx third']);
    expect(fuzzyFilter(items, '', (s) => s)).toEqual(items);
  });

  it('keeps at most 60 items, the best ones', () => {
    const items = Array.from({ length: 100 }, (_, i) => (i === 99 ? 'switch' : `item ${i} with s`));
    const shown = fuzzyFilter(items, 's', (s) => s);
    expect(shown).toHaveLength(60);
    expect(shown[0]).toBe('switch');
    expect(shown[1]).toBe('item 0 with s');
  });
});

describe('palette commands of mode all', () => {
  it('lists every command in order for a repository with a remote, a trusted HEAD branch and an undo offer', () => {
    const state = app({ repoState: headOn('main', 'm3', { status: { entries: [untracked('new.txt')], upstream: null } }) });
    expect(ids('all', commandContext(state))).toEqual([
      'view:graph', 'view:history', 'view:changes', 'github:view', 'github:pr', 'fetch', 'pull', 'push', 'force-push', 'branch:new',
      'undo', 'checkpoints', 'merge', 'rebase', 'branch:switch', 'exclude:all', 'commit', 'head', 'search', 'refresh', 'open', 'theme',
      'untrust', 'about', 'privacy', 'licenses', 'update:check', 'update:auto',
      'switch:refs/heads/topic', 'switch:refs/heads/merged', 'track:refs/remotes/origin/main',
    ]);
    const byId = new Map(paletteCommands('all', commandContext(state)).map((c) => [c.id, c]));
    expect(byId.get('undo')!.title).toBe('Undo: Merge topic');
    expect(byId.get('merge')!.title).toBe('Merge into main…');
    expect(byId.get('rebase')!.title).toBe('Rebase main onto…');
    expect(byId.get('fetch')!.shortcut).toBe('Ctrl+Shift+F');
    expect(byId.get('branch:switch')!.shortcut).toBe('Ctrl+B');
    expect(byId.get('track:refs/remotes/origin/main')!.title).toBe('Check out origin/main as a local branch…');
    expect(byId.get('update:auto')!.title).toBe('Stop checking for updates automatically');
  });

  it('offers only opening a repository and the application commands with no repository open', () => {
    const ctx = commandContext(app({ repo: null }), { updates: { supported: false, auto: true, checkForUpdates: vi.fn(), setAutoUpdate: vi.fn() } });
    expect(ids('all', ctx)).toEqual(['open', 'about', 'privacy', 'licenses']);
    expect(paletteCommands('all', ctx)[0]).toMatchObject({ title: 'Open repository…', group: 'Repository', shortcut: 'Ctrl+O' });
  });

  it('leaves out what needs a working tree in a bare repository', () => {
    const state = app({ repoState: headOn('main', 'm3', { isBare: true, status: null }), remotes: [], undo: null });
    expect(ids('all', commandContext(state, { flows: { ...allFlows(), hasGitHubRemote: () => false } }))).toEqual([
      'view:graph', 'view:history', 'branch:new', 'head', 'search', 'refresh', 'open', 'theme', 'untrust',
      'about', 'privacy', 'licenses', 'update:check', 'update:auto',
    ]);
  });

  it('offers no pull, push, merge, rebase or pull request while Git is stopped in an operation', () => {
    const state = app({ repoState: headOn('main', 'm3', { operation: 'merge' }), undo: null });
    const list = ids('all', commandContext(state));
    expect(list).toEqual(expect.arrayContaining(['fetch', 'branch:new', 'checkpoints', 'branch:switch', 'switch:refs/heads/topic']));
    for (const id of ['pull', 'push', 'force-push', 'merge', 'rebase', 'github:pr']) expect(list).not.toContain(id);
  });

  it('offers nothing that starts an operation while one runs', () => {
    const list = ids('all', commandContext(app({ operation: { label: 'Fetching…' } })));
    expect(list.slice(0, 6)).toEqual(['view:graph', 'view:history', 'view:changes', 'github:view', 'branch:switch', 'commit']);
    for (const id of ['fetch', 'pull', 'push', 'branch:new', 'undo', 'checkpoints', 'merge', 'github:pr', 'switch:refs/heads/topic']) expect(list).not.toContain(id);
  });

  it('offers publishing to a repository without remotes, and the include command once a file is excluded', () => {
    const entries = [untracked('a.txt'), untracked('b.txt')];
    const state = app({
      remotes: [],
      repoState: headOn('main', 'm3', { status: { entries, upstream: null } }),
      excludedFiles: new Set(['txt:a.txt', 'txt:b.txt']),
    });
    const ctx = commandContext(state, { flows: { ...allFlows(), hasGitHubRemote: () => false } });
    const list = ids('all', ctx);
    expect(list.slice(0, 4)).toEqual(['view:graph', 'view:history', 'view:changes', 'publish']);
    expect(list).toContain('include:all');
    expect(list).not.toContain('exclude:all');
  });
});

describe('palette commands of the narrower modes', () => {
  it('lists refs to merge without the current branch or a remote HEAD, and previews the chosen one', () => {
    const ctx = commandContext(app());
    const list = paletteCommands('merge', ctx);
    expect(list.map((c) => [c.id, c.title, c.group])).toEqual([
      ['merge:refs/heads/topic', 'topic', 'Branch'],
      ['merge:refs/heads/merged', 'merged', 'Branch'],
      ['merge:refs/remotes/origin/main', 'origin/main', 'Remote branch'],
      ['merge:refs/tags/v1', 'v1', 'Tag'],
    ]);
    list[0].run();
    expect(ctx.flows.previewMerge).toHaveBeenCalledWith('refs/heads/topic');
    paletteCommands('rebase', ctx)[3].run();
    expect(ctx.flows.previewRebase).toHaveBeenCalledWith('refs/tags/v1');
  });

  it('names each checkpoint by its reason, ref and target, aged by its creation time', () => {
    const cp = (id: string, refName: string): Checkpoint => ({ id, reason: 'Before rebase', refName, target: 'abcdef0123456789', createdAt: Date.now() - 3 * 3_600_000, current: null });
    const ctx = commandContext(app(), { checkpoints: [cp('1', 'refs/heads/topic'), cp('2', 'HEAD')] });
    const list = paletteCommands('checkpoints', ctx);
    expect(list.map((c) => [c.id, c.title, c.group])).toEqual([
      ['checkpoint:1', 'Before rebase (topic was at abcdef01)', '3 hours ago'],
      ['checkpoint:2', 'Before rebase (detached HEAD was at abcdef01)', '3 hours ago'],
    ]);
    list[1].run();
    expect(ctx.flows.restoreCheckpointDialog).toHaveBeenCalledWith(ctx.checkpoints[1]);
  });

  it('lists the branch commands alone in mode branches, and none while busy', () => {
    expect(ids('branches', commandContext(app()))).toEqual(['switch:refs/heads/topic', 'switch:refs/heads/merged', 'track:refs/remotes/origin/main']);
    expect(ids('branches', commandContext(app({ operation: { label: 'x' } })))).toEqual([]);
  });
});

describe('branch menu', () => {
  it('offers switching, merging and rebasing both ways, renaming and deleting another local branch', () => {
    const ctx = menuContext(app());
    const items = branchMenuItems(refs[1], ctx);
    expect(labels(items)).toEqual([
      '# topic', 'Switch to branch', 'New branch from here…', 'Merge topic into main…', 'Merge main into topic…',
      'Rebase main onto topic…', 'Rebase topic onto main…', 'Rename…', '—', 'Delete…',
    ]);
    find(items, 'Merge main into topic…')!.onSelect();
    expect(ctx.flows.previewMerge).toHaveBeenCalledWith('refs/heads/main', 'topic');
    find(items, 'Rebase topic onto main…')!.onSelect();
    expect(ctx.flows.previewRebase).toHaveBeenCalledWith('refs/heads/main', 'topic');
    expect(find(items, 'Delete…')).toMatchObject({ danger: true, disabled: false });
  });

  it('marks the checked-out branch and refuses to delete it; disables operations while stopped', () => {
    const items = branchMenuItems(refs[0], menuContext(app()));
    expect(labels(items)).toEqual(['# main', 'Checked out', 'New branch from here…', 'Rename…', '—', 'Delete…']);
    expect(find(items, 'Checked out')!.disabled).toBe(true);
    expect(find(items, 'Delete…')).toMatchObject({ disabled: true, hint: 'Checked out' });
    const stopped = branchMenuItems(refs[1], menuContext(app({ repoState: headOn('main', 'm3', { operation: 'rebase' }) })));
    expect(find(stopped, 'Merge topic into main…')!.disabled).toBe(true);
    expect(find(stopped, 'Switch to branch')!.disabled).toBe(false);
  });

  it('gives a remote HEAD nothing and a tag only its merge and rebase items, or nothing without a current branch', () => {
    expect(branchMenuItems(refs[3], menuContext(app()))).toEqual([]);
    expect(labels(branchMenuItems(refs[5], menuContext(app())))).toEqual(['# v1', 'Merge v1 into main…', 'Rebase main onto v1…']);
    const detached = app({ repoState: { ...headOn('main', 'm3'), head: { kind: 'detached', target: 'm3' } } });
    expect(branchMenuItems(refs[5], menuContext(detached))).toEqual([]);
    expect(labels(branchMenuItems(refs[4], menuContext(detached)))).toEqual(['# origin/main', 'Check out as local branch…', 'New branch from here…']);
  });
});

describe('commit menu', () => {
  it("of HEAD's commit offers no cherry-pick or rebase and disables checking it out", () => {
    const ctx = menuContext(app());
    const items = commitMenuItems('m3', ctx);
    expect(labels(items)).toEqual([
      '# Commit m3', 'New branch here…', 'Check out commit (detached)…', 'Copy commit id',
      '—', '# main', 'Checked out', 'New branch from here…', 'Rename…', '—', 'Delete…',
      '—', '# origin/main', 'Check out as local branch…', 'New branch from here…', 'Merge origin/main into main…', 'Rebase main onto origin/main…',
    ]);
    expect(find(items, 'Check out commit (detached)…')!.disabled).toBe(true);
    find(items, 'Copy commit id')!.onSelect();
    expect(ctx.copy).toHaveBeenCalledWith('m3');
  });

  it('of a merge commit offers no squash and disables cherry-pick with the hint', () => {
    const items = commitMenuItems('x', menuContext(app()));
    expect(find(items, 'Cherry-pick onto main…')).toMatchObject({ disabled: true, hint: 'Merge commits cannot be cherry-picked here.' });
    expect(find(items, 'Rebase main onto x…')!.disabled).toBe(false);
    expect(labels(items).some((l) => l?.startsWith('Squash'))).toBe(false);
  });

  it('offers squashing to the tips that reach the commit by first parents, other branches only off HEAD', () => {
    const ctx = menuContext(app());
    // m2 is reached from main (HEAD) and from topic: only the current branch is offered.
    expect(labels(commitOperationLabels('m2', ctx))).toEqual(['Cherry-pick onto main…', 'Rebase main onto m2…', 'Squash from here to the tip of main…']);
    // t1 is on topic only; the merge commit x blocks the way from "merged".
    const items = commitMenuItems('t1', ctx);
    expect(labels(items).filter((l) => l?.startsWith('Squash'))).toEqual(['Squash from here to the tip of topic…']);
    find(items, 'Squash from here to the tip of topic…')!.onSelect();
    expect(ctx.flows.previewSquash).toHaveBeenCalledWith('t1', 'topic', 't2');
    find(items, 'Cherry-pick onto main…')!.onSelect();
    expect(ctx.flows.previewCherryPick).toHaveBeenCalledWith(['t1']);
  });

  it('disables every operation while one runs and leaves out items whose flow is not registered', () => {
    const busy = commitMenuItems('t1', menuContext(app({ operation: { label: 'Pushing…' } })));
    const actions = busy.filter((i): i is Action => i.label !== undefined && i.label !== 'Copy commit id');
    expect(actions).toHaveLength(5);
    expect(actions.every((i) => i.disabled)).toBe(true);
    expect(labels(commitMenuItems('t1', menuContext(app(), {})))).toEqual(['# Commit t1', 'Copy commit id']);
  });
});

function commitOperationLabels(id: string, ctx: MenuContext): MenuItem[] {
  const items = commitMenuItems(id, ctx);
  const start = items.findIndex((i) => i.separator) + 1;
  const end = items.findIndex((i, k) => k >= start && i.separator);
  return items.slice(start, end < 0 ? undefined : end);
}
