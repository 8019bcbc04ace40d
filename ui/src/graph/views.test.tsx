// The Graph view and the History list on the page-wide store (the canvas draws nothing in jsdom;
// these tests drive selection, camera controls, pointer picks and the list's search header).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { CommitSummary } from '../api/types';
import { appStore } from '../stores/app';
import { emptyHistory } from '../stores/appStore';
import { commit, listing, state } from '../test/fakeApi';
import { useGraphDrag } from './dragStore';
import { GraphView } from './GraphView';
import { HistoryList } from './HistoryList';

const initial = appStore.getState();
const repo = { id: 'r1', path: '/src/demo', name: 'demo', lastOpenedAt: 1_700_000_000, exists: true, trusted: false };

function load(commits: CommitSummary[], nextCursor: string | null = null) {
  const history = emptyHistory();
  commits.forEach((c, i) => history.index.set(c.id, i));
  history.commits.push(...commits);
  history.layout.append(commits);
  history.nextCursor = nextCursor;
  appStore.setState((s) => ({ repo, history, historyVersion: s.historyVersion + 1, historyStatus: 'ready', repoState: state('c0') }));
}

const three = () => [commit('c0', ['c1'], 'Third'), commit('c1', ['c2'], 'Second'), commit('c2', [], 'First')];

const sizes = { clientWidth: 800, clientHeight: 400 };
const saved: Record<string, PropertyDescriptor | undefined> = {};
beforeAll(() => {
  for (const [name, value] of Object.entries(sizes)) {
    saved[name] = Object.getOwnPropertyDescriptor(HTMLElement.prototype, name);
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
  }
});
afterAll(() => {
  for (const name of Object.keys(sizes)) {
    if (saved[name]) Object.defineProperty(HTMLElement.prototype, name, saved[name]);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
});

beforeEach(() => {
  appStore.setState(initial, true);
  useGraphDrag.setState({ repoId: 'r1', offsets: new Map(), picked: new Set(), version: 0 });
});
afterEach(cleanup);

describe('graph view', () => {
  it('names the loaded commits and moves the selection with the arrow keys', () => {
    load(three());
    render(<GraphView />);
    const canvas = screen.getByRole('application');
    expect(canvas.getAttribute('aria-label')).toMatch(/^Commit graph with 3 loaded commits\. Arrow keys move/);
    fireEvent.keyDown(canvas, { key: 'ArrowRight' });
    expect(appStore.getState().selectedCommitId).toBe('c0');
    fireEvent.keyDown(canvas, { key: 'ArrowLeft' });
    fireEvent.keyDown(canvas, { key: 'ArrowLeft' });
    expect(appStore.getState().selectedCommitId).toBe('c2');
    expect(screen.getByText('Selected commit c2: First')).toBeTruthy();
    fireEvent.keyDown(canvas, { key: 'Escape' });
    expect(appStore.getState().selectedCommitId).toBeNull();
  });

  it('zooms by steps and fits, and offers Reset layout only after a drag', () => {
    load(three());
    render(<GraphView />);
    expect(screen.getByLabelText('Zoom 100 percent')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Zoom in (+)'));
    fireEvent.click(screen.getByTitle('Zoom in (+)'));
    expect(screen.getByLabelText('Zoom 125 percent')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('application'), { key: '0' });
    expect(screen.getByLabelText('Zoom 100 percent')).toBeTruthy();
    expect(screen.queryByTitle('Put moved commits back')).toBeNull();
    act(() => useGraphDrag.setState({ offsets: new Map([['c1', { dx: 0, dy: 30 }]]), version: 1 }));
    fireEvent.click(screen.getByTitle('Put moved commits back'));
    expect(useGraphDrag.getState().offsets.size).toBe(0);
  });

  it('selects the commit under a click, toggles picks with Shift and clears on empty space', () => {
    load(three());
    render(<GraphView />);
    const canvas = screen.getByRole('application');
    // Three rows fit: the oldest 50 px from the left edge, one column (46 px) apart, lane 0 in the middle.
    const click = (x: number, shift = false) => {
      fireEvent.pointerDown(canvas, { button: 0, clientX: x, clientY: 200, shiftKey: shift, pointerId: 1 });
      fireEvent.pointerUp(canvas, { button: 0, clientX: x, clientY: 200, shiftKey: shift, pointerId: 1 });
    };
    click(142);
    expect(appStore.getState().selectedCommitId).toBe('c0');
    click(96, true);
    click(50, true);
    expect([...useGraphDrag.getState().picked].sort()).toEqual(['c1', 'c2']);
    click(400);
    expect(appStore.getState().selectedCommitId).toBeNull();
    expect(useGraphDrag.getState().picked.size).toBe(0);
  });

  it('keeps the selected commit in place on screen when the history is reloaded', () => {
    const many = (top: CommitSummary[]) => [...top, ...Array.from({ length: 30 }, (_, i) => commit(`c${i}`, i < 29 ? [`c${i + 1}`] : []))];
    load(many([]));
    render(<GraphView />);
    const canvas = screen.getByRole('application');
    fireEvent.keyDown(canvas, { key: 'ArrowRight' });
    fireEvent.keyDown(canvas, { key: 'ArrowLeft' });
    expect(appStore.getState().selectedCommitId).toBe('c1');
    // A new commit on top becomes HEAD; c1 moves one row down the history but not on screen.
    act(() => {
      load(many([commit('n', ['c0'])]));
      appStore.setState({ repoState: state('n'), selectedCommitId: 'c1' });
    });
    const click = (x: number) => {
      fireEvent.pointerDown(canvas, { button: 0, clientX: x, clientY: 200, pointerId: 1 });
      fireEvent.pointerUp(canvas, { button: 0, clientX: x, clientY: 200, pointerId: 1 });
    };
    // HEAD was centred at 70 % of 800 px: c0 stays at 560, c1 at 514.
    click(560);
    expect(appStore.getState().selectedCommitId).toBe('c0');
  });

  const clickAt = (canvas: HTMLElement, x: number, y: number) => {
    fireEvent.pointerDown(canvas, { button: 0, clientX: x, clientY: y, pointerId: 1 });
    fireEvent.pointerUp(canvas, { button: 0, clientX: x, clientY: y, pointerId: 1 });
  };

  it('places the first camera on HEAD when the state comes after the first page', () => {
    load(Array.from({ length: 30 }, (_, i) => commit(`c${i}`, i < 29 ? [`c${i + 1}`] : [])));
    appStore.setState({ repoState: null, refreshing: true });
    render(<GraphView />);
    act(() => appStore.setState({ repoState: state('c20'), refreshing: false }));
    // HEAD at 70 % of 800 px, its one lane in the middle.
    clickAt(screen.getByRole('application'), 560, 200);
    expect(appStore.getState().selectedCommitId).toBe('c20');
  });

  it('shows a short history whole again after a reload whose anchor is gone', () => {
    // HEAD was the merge m of main (a4) and topic (t2, t1); Undo removed it. Git lists the topic
    // commits before a4 while m is there, and a4 first once it is gone: a4 moves three rows.
    const base = [commit('c3', ['c2']), commit('c2', ['root']), commit('root', [], 'Root')];
    const [t2, t1, a4] = [commit('t2', ['t1']), commit('t1', ['c2']), commit('a4', ['c3'], 'Main four')];
    load([commit('m', ['a4', 't2'], 'Merge'), t2, t1, a4, ...base]);
    appStore.setState({ repoState: state('m') });
    render(<GraphView />);
    // The state with HEAD back on a4 comes first, then the history without the merge.
    act(() => appStore.setState({ repoState: state('a4') }));
    act(() => {
      load([a4, t2, t1, ...base]);
      appStore.setState({ repoState: state('a4') });
    });
    // Shown whole: the root 50 px from the left edge, in lane 0 of two centred lanes.
    clickAt(screen.getByRole('application'), 50, 178);
    expect(appStore.getState().selectedCommitId).toBe('root');
  });

  it('shows the loading and empty states', () => {
    appStore.setState({ repo, historyStatus: 'loading' });
    const { rerender } = render(<GraphView />);
    expect(screen.getByText('Loading history…')).toBeTruthy();
    appStore.setState({ historyStatus: 'ready' });
    rerender(<GraphView />);
    expect(screen.getByText('No commits yet')).toBeTruthy();
  });
});

describe('history list', () => {
  it('filters the loaded commits by the search text and offers the full search', async () => {
    load(three(), 'cursor');
    appStore.setState({ refs: listing('r', 'c0'), searchText: 'second' });
    render(<HistoryList />);
    expect(await screen.findByText('Second')).toBeTruthy();
    expect(screen.queryByText('Third')).toBeNull();
    expect(screen.getByText(/1 match in 3 loaded commits — older commits have not been searched/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Search full history' })).toBeTruthy();

    act(() => appStore.setState({ searchText: 'nothing like it' }));
    expect(await screen.findByText('No matching commits')).toBeTruthy();
    expect(screen.getByText('Press Enter to search the full history.')).toBeTruthy();
  });

  it('shows a full-search result with commits not loaded, and moves with the keys', () => {
    load(three());
    const far = commit('zz', ['yy'], 'Far away');
    appStore.setState({ searchText: 'far', fullSearch: { text: 'far', status: 'ready', result: { commits: [far], truncated: true }, error: null } });
    const { rerender } = render(<HistoryList />);
    expect(screen.getByText(/1 match for “far” \(first results only\)/)).toBeTruthy();
    expect(screen.getByText('Far away')).toBeTruthy();

    appStore.setState({ searchText: '', fullSearch: null });
    rerender(<HistoryList />);
    const list = screen.getByRole('list', { name: 'Commits' });
    fireEvent.keyDown(list, { key: 'End' });
    expect(appStore.getState().selectedCommitId).toBe('c2');
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(appStore.getState()).toMatchObject({ selectedCommitId: 'c1', focusRequest: { id: 'c1' } });
    fireEvent.keyDown(list, { key: 'PageUp' });
    expect(appStore.getState().selectedCommitId).toBe('c0');
  });
});
