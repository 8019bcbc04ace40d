import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackendApi } from '../api/backend';
import type { ExecuteResult, GitOperation, Preview, ProposedCommit, ProposedGraph, RefEntry } from '../api/types';
import { appStore } from '../stores/app';
import { createAppStore, emptyHistory, type AppStore } from '../stores/appStore';
import { commit, deferred, fakeApi, listing, type FakeApi } from '../test/fakeApi';
import { graphOrder, miniGraphNodes, squashMessage } from './miniGraph';
import { CHANGED_NOTE, createPreviewStore, squashOperation, STALE_NOTE } from './previewStore';
import { UNDO_TOAST_MS, UndoToast } from './UndoToast';

const node = (id: string, parents: string[], state: ProposedCommit['state'] = 'existing'): ProposedCommit => ({ id, parents, subject: `s ${id}`, state });
const branch = (name: string, target: string): RefEntry => ({
  name: `refs/heads/${name}`, shortName: name, kind: 'localBranch', objectId: target, targetId: target, isAnnotatedTag: false, upstreamGone: false,
});
const refsAt = (...refs: RefEntry[]) => {
  const map = new Map<string, RefEntry[]>();
  for (const r of refs) map.set(r.targetId!, [...(map.get(r.targetId!) ?? []), r]);
  return map;
};
const view = (nodes: { id: string; labels: string[]; moved: string[]; state: string }[]) =>
  nodes.map((n) => `${n.id}${n.state === 'existing' ? '' : `(${n.state})`}${n.labels.length ? ` [${n.labels.map((l) => (n.moved.includes(l) ? `*${l}` : l)).join(' ')}]` : ''}`);

describe('mini graph', () => {
  it('orders children before parents and keeps the list order between unrelated nodes', () => {
    const order = graphOrder([node('base', []), node('b', ['base']), node('m', ['a', 'b']), node('a', ['base']), node('x', [])]);
    expect(order.map((n) => n.id)).toEqual(['m', 'b', 'a', 'base', 'x']);
  });

  it('shows a merge commit created on the target with the target label moved onto it', () => {
    const graph: ProposedGraph = {
      commits: [node('t1', ['b0']), node('s1', ['b0']), node('b0', []), node('t1', ['b0'])],
      created: [node('preview:merge', ['t1', 's1'], 'conflicted')],
      refMoves: [{ name: 'refs/heads/main', from: 't1', to: 'preview:merge' }],
      abandoned: [],
      truncated: false,
    };
    const { before, after } = miniGraphNodes(graph, refsAt(branch('main', 't1'), branch('topic', 's1')));
    expect(view(before)).toEqual(['t1 [main]', 's1 [topic]', 'b0']);
    expect(view(after)).toEqual(['preview:merge(conflicted) [*main]', 't1', 's1 [topic]', 'b0']);
  });

  it('leaves out the abandoned commits of a rebase unless another ref still points at them', () => {
    const graph: ProposedGraph = {
      commits: [node('f2', ['f1']), node('f1', ['b0']), node('m1', ['b0']), node('b0', [])],
      created: [node('preview:2', ['preview:1'], 'created'), node('preview:1', ['m1'], 'created')],
      refMoves: [{ name: 'refs/heads/feature', from: 'f2', to: 'preview:2' }],
      abandoned: ['f2', 'f1'],
      truncated: false,
    };
    const tagged: RefEntry = { ...branch('v1', 'f1'), name: 'refs/tags/v1', kind: 'tag' };
    const { before, after } = miniGraphNodes(graph, refsAt(branch('main', 'm1'), tagged));
    expect(view(before)).toEqual(['f2 [feature]', 'f1 [v1]', 'm1 [main]', 'b0']);
    expect(view(after)).toEqual(['preview:2(created) [*feature]', 'preview:1(created)', 'f1 [v1]', 'm1 [main]', 'b0']);
  });

  it('replaces the squashed commits by one new commit, the branch label moved from a ref not listed', () => {
    const graph: ProposedGraph = {
      commits: [node('c3', ['c2']), node('c2', ['c1']), node('c1', ['b0']), node('b0', ['older'])],
      created: [node('preview:squash', ['b0'], 'created')],
      refMoves: [{ name: 'refs/heads/work', from: 'c3', to: 'preview:squash' }],
      abandoned: ['c3', 'c2', 'c1'],
      truncated: true,
    };
    const { before, after } = miniGraphNodes(graph, new Map());
    expect(view(before)).toEqual(['c3 [work]', 'c2', 'c1', 'b0']);
    expect(view(after)).toEqual(['preview:squash(created) [*work]', 'b0']);
  });
});

describe('squash message', () => {
  it('takes the oldest subject alone, or the oldest with the later ones as a list', () => {
    expect(squashMessage(['Only one'])).toBe('Only one');
    expect(squashMessage(['Third', 'Second', 'First'])).toBe('First\n\n* Second\n* Third');
  });

  it('walks first parents from the tip to the oldest squashed commit in the loaded history', () => {
    const history = emptyHistory();
    const commits = [commit('c3', ['m', 'x'], 'Polish'), commit('m', ['c1'], 'Merge side'), commit('x', ['c1'], 'Side'), commit('c1', ['b0'], 'Start work'), commit('b0', [], 'Base')];
    commits.forEach((c, i) => history.index.set(c.id, i));
    history.commits.push(...commits);
    expect(squashOperation(history, 'c1', 'work', 'c3')).toEqual({ kind: 'squash', branch: 'work', base: 'b0', message: 'Start work\n\n* Merge side\n* Polish' });
    expect(squashOperation(history, 'b0', 'work', 'c3')).toBeNull();
    expect(squashOperation(history, 'gone', 'work', 'c3')).toBeNull();
  });
});

function preview(id: string, extra: Partial<Preview> = {}): Preview {
  return {
    id, title: `Merge topic into main (${id})`, confidence: 'exact', executable: true, affectedRefs: ['refs/heads/main'], blockers: [], warnings: [],
    proposedGraph: null, conflicts: [], rewrittenCommits: [], mergeBase: null, mayRequireNonFastForwardPush: false, dropped: [], changedFiles: null, changedFilesTotal: 0,
    ...extra,
  };
}

describe('preview store', () => {
  let api: FakeApi;
  let app: AppStore;
  const merge: GitOperation = { kind: 'merge', source: 'topic', target: 'main', noFastForward: false };

  beforeEach(async () => {
    api = fakeApi();
    app = createAppStore(api as unknown as BackendApi);
    await app.getState().openPath('/repos/demo');
  });

  it('shows only the answer of the newest request, whichever answer arrives first', async () => {
    const previews = createPreviewStore(api as unknown as BackendApi, app);
    const first = deferred<Preview>();
    const second = deferred<Preview>();
    api.previewOperation.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    void previews.getState().requestPreview({ ...merge, noFastForward: true });
    void previews.getState().requestPreview({ ...merge, noFastForward: false });
    second.resolve(preview('p2'));
    await vi.waitFor(() => expect(previews.getState().preview?.id).toBe('p2'));
    first.resolve(preview('p1'));
    await new Promise((r) => setTimeout(r, 0));
    expect(previews.getState()).toMatchObject({ preview: { id: 'p2' }, loading: false, operation: { noFastForward: false } });

    // The other order, and a closed dialog drops what is still in flight.
    const third = deferred<Preview>();
    const fourth = deferred<Preview>();
    api.previewOperation.mockReturnValueOnce(third.promise).mockReturnValueOnce(fourth.promise);
    void previews.getState().requestPreview({ ...merge, noFastForward: true });
    const last = previews.getState().requestPreview({ ...merge, noFastForward: false });
    third.resolve(preview('p3'));
    fourth.resolve(preview('p4'));
    await last;
    expect(previews.getState().preview?.id).toBe('p4');
    const late = deferred<Preview>();
    api.previewOperation.mockReturnValueOnce(late.promise);
    const pending = previews.getState().requestPreview(merge);
    previews.getState().closePreview();
    late.resolve(preview('p5'));
    await pending;
    expect(previews.getState()).toMatchObject({ operation: null, preview: null, loading: false });
  });

  it('asks for no preview while it runs and closes on the answer; a squash message typed just before runs with it', async () => {
    const previews = createPreviewStore(api as unknown as BackendApi, app);
    api.previewOperation.mockResolvedValue(preview('p1'));
    await previews.getState().openPreview(merge);
    const run = deferred<ExecuteResult>();
    api.executeOperation.mockReturnValueOnce(run.promise);
    const executing = previews.getState().execute();
    await previews.getState().requestPreview({ ...merge, noFastForward: true });
    expect(api.previewOperation).toHaveBeenCalledTimes(1);
    run.resolve('completed');
    await executing;
    expect(previews.getState()).toMatchObject({ operation: null, running: false });

    const squash: GitOperation = { kind: 'squash', branch: 'main', base: 'b0', message: 'Start work' };
    api.previewOperation.mockImplementation(async (_, op) => preview(op.kind === 'squash' ? op.message : '?'));
    await previews.getState().openPreview(squash);
    previews.getState().editSquashMessage('Typed');
    api.executeOperation.mockResolvedValueOnce('completed');
    await previews.getState().execute();
    expect(api.previewOperation).toHaveBeenLastCalledWith('demo', { ...squash, message: 'Typed' });
    expect(api.executeOperation).toHaveBeenLastCalledWith('demo', 'Typed');
    expect(previews.getState().operation).toBeNull();
  });

  it('after a stale refusal stays open with the refusal note, which the refresh that follows keeps', async () => {
    const previews = createPreviewStore(api as unknown as BackendApi, app);
    api.previewOperation.mockResolvedValueOnce(preview('p1')).mockResolvedValue(preview('p2'));
    await previews.getState().openPreview(merge);
    api.executeOperation.mockRejectedValueOnce({ kind: 'stalePreview', message: 'The repository changed.' });
    api.listRefs.mockResolvedValue(listing('r2'));
    await previews.getState().execute();
    expect(previews.getState()).toMatchObject({ operation: merge, preview: { id: 'p2' }, note: STALE_NOTE, running: false });
    expect(app.getState().operationError).toBeNull();

    // A later outside change while the dialog is shown asks again with the plain note.
    api.listRefs.mockResolvedValue(listing('r3'));
    await app.getState().refresh();
    await vi.waitFor(() => expect(previews.getState().note).toBe(CHANGED_NOTE));

    api.executeOperation.mockResolvedValueOnce('completed');
    await previews.getState().execute();
    expect(api.executeOperation).toHaveBeenLastCalledWith('demo', 'p2');
    expect(previews.getState().operation).toBeNull();
  });

  it('closes on conflicts and shows the Changes view; a trusted retry previews afresh instead of rerunning', async () => {
    const previews = createPreviewStore(api as unknown as BackendApi, app);
    api.previewOperation.mockResolvedValue(preview('p1'));
    await previews.getState().openPreview(merge);
    api.executeOperation.mockResolvedValueOnce('conflicts');
    await previews.getState().execute();
    expect(previews.getState().operation).toBeNull();
    expect(app.getState()).toMatchObject({ view: 'changes', notice: 'Stopped at conflicts.' });

    await previews.getState().openPreview(merge);
    api.executeOperation.mockRejectedValueOnce({ kind: 'trustRequired', message: 'Trust first.' });
    api.getRepositoryPrograms.mockResolvedValue([{ source: 'hook', name: 'pre-merge-commit', purpose: 'runs before a merge commit' }]);
    api.setRepositoryTrust.mockResolvedValue(null);
    // The user answers while the refused run is still refreshing.
    const activity = deferred<never[]>();
    api.listActivity.mockReturnValueOnce(activity.promise);
    const executing = previews.getState().execute();
    await vi.waitFor(() => expect(app.getState().trustPrompt?.programs).toHaveLength(1));
    api.previewOperation.mockResolvedValue(preview('p9'));
    await app.getState().answerTrustPrompt(true);
    activity.resolve([]);
    await executing;
    expect(api.executeOperation).toHaveBeenCalledTimes(2);
    expect(previews.getState()).toMatchObject({ operation: merge, preview: { id: 'p9' }, note: CHANGED_NOTE, running: false });
  });
});

describe('undo toast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    appStore.setState({ undo: null, operation: null });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    appStore.setState({ undo: null });
  });

  it('stays while the pointer rests on it and goes 12 s after the pointer leaves', async () => {
    act(() => appStore.setState({ undo: { checkpointId: 'k1', summary: 'Rebased topic onto main', kind: 'rebase' } }));
    render(<UndoToast />);
    const toast = screen.getByRole('status', { name: 'Undo' });
    expect(toast.textContent).toContain('Rebased topic onto main');
    await act(async () => vi.advanceTimersByTime(UNDO_TOAST_MS - 1000));
    fireEvent.pointerEnter(toast);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(screen.queryByRole('status', { name: 'Undo' })).not.toBeNull();
    fireEvent.pointerLeave(toast);
    await act(async () => vi.advanceTimersByTime(UNDO_TOAST_MS - 1));
    expect(appStore.getState().undo).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(appStore.getState().undo).toBeNull();
    expect(screen.queryByRole('status', { name: 'Undo' })).toBeNull();
  });

  it('offers Redo after an undo and leaves a newer record alone when the old timer ends', async () => {
    act(() => appStore.setState({ undo: { checkpointId: 'k1', summary: 'Restored main', kind: 'restore' } }));
    render(<UndoToast />);
    expect(screen.getByRole('status', { name: 'Redo' }).textContent).toContain('Undone. Restored main');
    expect(screen.getByRole('button', { name: 'Redo' })).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(UNDO_TOAST_MS - 10));
    const newer = { checkpointId: 'k2', summary: 'Merged topic', kind: 'merge' };
    act(() => appStore.setState({ undo: newer }));
    await act(async () => vi.advanceTimersByTime(10));
    expect(appStore.getState().undo).toBe(newer);
  });
});
