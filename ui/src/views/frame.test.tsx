import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { RefEntry, RefListing, RepositoryState } from '../api/types';
import { appStore } from '../stores/app';
import { flows } from '../flows/registry';
import { ContextMenuHost } from '../widgets/ContextMenu';
import { Header } from './Header';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';

const initial = appStore.getState();
const repo = { id: 'r1', path: '/src/demo', name: 'demo', lastOpenedAt: 1_700_000_000, exists: true, trusted: false };

function branch(name: string, target: string | null = 'c1'): RefEntry {
  return { name: `refs/heads/${name}`, shortName: name, kind: 'localBranch', objectId: target ?? '', targetId: target, isAnnotatedTag: false, upstreamGone: false };
}

function listing(refs: RefEntry[]): RefListing {
  return { revision: 'r', refs, stashes: [], worktrees: [] };
}

function repoState(head: RepositoryState['head'], extra: Partial<RepositoryState> = {}): RepositoryState {
  return { head, operation: null, isShallow: false, isBare: false, status: { entries: [], upstream: null }, ...extra };
}

beforeEach(() => {
  appStore.setState(initial, true);
});

afterEach(() => {
  cleanup();
  for (const key of Object.keys(flows)) delete (flows as Record<string, unknown>)[key];
});

describe('header', () => {
  it('lists the other repositories in its menu, a missing one disabled, the open one left out', () => {
    appStore.setState({
      repo,
      repositories: [repo, { ...repo, id: 'r2', name: 'other', path: '/src/other' }, { ...repo, id: 'r3', name: 'lost', path: '/src/lost', exists: false }],
    });
    render(<Header />);
    fireEvent.click(screen.getByRole('button', { name: /demo/ }));
    const menu = screen.getByRole('menu');
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual([
      'other/src/other',
      'lost/src/lost (folder not found)',
      'Open repository…Ctrl+O',
      'Close repository',
    ]);
    expect((items[1] as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows an unborn branch as having no commits and leaves the HEAD items out of its menu', () => {
    flows.newBranchDialog = () => {};
    appStore.setState({ repo, repoState: repoState({ kind: 'branch', refName: 'refs/heads/main', shortName: 'main', target: null }), refs: listing([branch('main', null)]) });
    render(
      <>
        <Header />
        <ContextMenuHost />
      </>,
    );
    const switcher = screen.getByTitle('main');
    expect(switcher.textContent).toContain('no commits yet');
    fireEvent.click(switcher);
    const menu = screen.getByRole('menu');
    expect(menu.textContent).toContain('✓ main');
    expect(menu.textContent).not.toContain('New branch from HEAD…');
    expect(menu.textContent).not.toContain('Show HEAD in graph');
  });

  it('offers publishing without remotes and the sync buttons when the listing failed', () => {
    Object.assign(flows, { openPublishDialog: () => {}, fetchAll: () => {}, pullCurrentBranch: () => {}, pushCurrentBranch: () => {} });
    const head = { kind: 'branch' as const, refName: 'refs/heads/main', shortName: 'main', target: 'c1' };
    appStore.setState({ repo, repoState: repoState(head), refs: listing([branch('main')]), remotes: [] });
    const { rerender } = render(<Header />);
    expect(screen.getByRole('button', { name: /Publish repository/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Fetch/ })).toBeNull();

    appStore.setState({ remotes: null });
    rerender(<Header />);
    expect(screen.queryByRole('button', { name: /Publish repository/ })).toBeNull();
    expect(screen.getByTitle('Fetch all remotes')).toBeTruthy();
    expect(screen.getByTitle('No upstream branch')).toBeTruthy();
    expect(screen.getByTitle('Push and set upstream')).toBeTruthy();
  });
});

describe('sidebar', () => {
  it('shows the first 200 of 250 branches and then 1,000 more per press, the first new row taking the focus', () => {
    const refs = Array.from({ length: 250 }, (_, i) => branch(`b${String(i).padStart(3, '0')}`));
    appStore.setState({ repo, repoState: repoState({ kind: 'branch', refName: 'refs/heads/b000', shortName: 'b000', target: 'c1' }), refs: listing(refs) });
    render(<Sidebar />);
    expect(screen.getByText('b199')).toBeTruthy();
    expect(screen.queryByText('b200')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show more (50 hidden)' }));
    expect(screen.getByText('b249')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Show more/ })).toBeNull();
    // The link went away: the first row it showed has the focus.
    expect(document.activeElement?.textContent).toContain('b200');
  });

  it('counts working changes without ignored files and marks conflicts', () => {
    const entry = (kind: 'tracked' | 'conflicted' | 'untracked' | 'ignored', name: string) => ({
      path: { display: name }, kind, index: 'unmodified' as const, worktree: 'modified' as const, isSubmodule: false,
    });
    appStore.setState({
      repo,
      repoState: repoState(
        { kind: 'detached', target: 'c1' },
        { status: { entries: [entry('tracked', 'a'), entry('conflicted', 'b'), entry('untracked', 'c'), entry('ignored', 'd')], upstream: null } },
      ),
      refs: listing([branch('main')]),
    });
    render(<Sidebar />);
    const changes = screen.getByRole('button', { name: /Working changes/ });
    expect(changes.textContent).toBe('Working changes1 conflicted3');
  });
});

describe('status bar', () => {
  it('shows a gone upstream, a stopped operation and the history size', () => {
    appStore.setState({
      repo,
      repoState: repoState(
        { kind: 'branch', refName: 'refs/heads/main', shortName: 'main', target: 'c1' },
        { operation: 'cherryPick', isShallow: true, status: { entries: [], upstream: { name: 'origin/main', ahead: null, behind: null } } },
      ),
      historyStatus: 'ready',
    });
    const history = appStore.getState().history;
    history.commits.push({ id: 'c1', parents: [], authorName: '', authorEmail: '', authorTime: 0, committerTime: 0, subject: '', isShallowBoundary: false });
    history.nextCursor = 'x:1';
    render(<StatusBar />);
    const bar = screen.getByRole('contentinfo');
    expect(bar.textContent).toContain('Cherry-pick in progress');
    expect(bar.textContent).toContain('origin/main · gone');
    expect(bar.textContent).toContain('Shallow clone');
    expect(bar.textContent).toContain('1+ commits');
  });
});
