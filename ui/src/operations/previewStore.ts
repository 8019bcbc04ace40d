// PreviewStore: the preview dialog's state. It asks the core what an operation would do, keeps the
// newest answer (a request counter drops answers of superseded requests), asks again when the
// repository changes, and executes the previewed operation through AppStore's runOperation.
//
//   const previews = createPreviewStore(backend, appStore);
//   previews.getState().openPreview({ kind: 'rebase', branch: 'topic', onto: 'main' });
//   await previews.getState().execute();
import { createStore, type StoreApi } from 'zustand/vanilla';
import { normalizeError, type AppError } from '../api/errors';
import type { BackendApi } from '../api/backend';
import type { ExecuteResult, GitOperation, Preview } from '../api/types';
import type { AppStore, AppStoreState } from '../stores/appStore';
import { squashMessage } from './miniGraph';

export const CHANGED_NOTE = 'Repository changed; preview updated.';
export const STALE_NOTE = 'Repository changed, so nothing ran. Preview updated.';
export const CONFLICTS_NOTICE = 'Stopped at conflicts.';
export const SQUASH_WALK_LIMIT = 300;

export interface PreviewState {
  operation: GitOperation | null;
  preview: Preview | null;
  error: AppError | null;
  loading: boolean;
  running: boolean;
  note: string | null;
  /** Counts dialog openings, so per-opening widgets (the squash message) start afresh. */
  session: number;

  requestPreview(operation: GitOperation, note?: string | null): Promise<void>;
  openPreview(operation: GitOperation): Promise<void>;
  closePreview(): void;
  execute(): Promise<void>;
}

export type PreviewStore = StoreApi<PreviewState>;

/** The short name of the branch HEAD is on when that branch has a commit, else null. */
export function currentBranch(s: Pick<AppStoreState, 'repoState'>): string | null {
  const head = s.repoState?.head;
  return head?.kind === 'branch' && head.target !== null ? head.shortName : null;
}

/**
 * The squash of `from` up to `tip` as far as the loaded history tells: null when `from` or its
 * first parent is not loaded.
 */
export function squashOperation(history: AppStoreState['history'], from: string, branch: string, tip: string): GitOperation | null {
  const at = history.index.get(from);
  const base = at === undefined ? undefined : history.commits[at].parents[0];
  if (base === undefined) return null;
  const subjects: string[] = [];
  let id: string | undefined = tip;
  for (let step = 0; id !== undefined && step < SQUASH_WALK_LIMIT; step++) {
    const row = history.index.get(id);
    if (row === undefined) break;
    const commit = history.commits[row];
    subjects.push(commit.subject);
    if (id === from) break;
    id = commit.parents[0];
  }
  return { kind: 'squash', branch, base, message: squashMessage(subjects) };
}

export function createPreviewStore(api: BackendApi, app: AppStore): PreviewStore {
  let requests = 0;

  const store = createStore<PreviewState>()((set, get) => ({
    operation: null,
    preview: null,
    error: null,
    loading: false,
    running: false,
    note: null,
    session: 0,

    async requestPreview(operation, note = null) {
      const repo = app.getState().repo;
      if (!repo) return;
      const ticket = ++requests;
      set({ operation, loading: true, error: null, note });
      try {
        const preview = await api.previewOperation(repo.id, operation);
        if (ticket === requests) set({ preview, loading: false });
      } catch (e) {
        if (ticket === requests) set({ preview: null, error: normalizeError(e), loading: false });
      }
    },

    async openPreview(operation) {
      set((s) => ({ preview: null, running: false, session: s.session + 1 }));
      await get().requestPreview(operation);
    },

    closePreview() {
      requests++;
      set({ operation: null, preview: null, error: null, note: null, loading: false, running: false });
    },

    async execute() {
      const { preview, operation, running, loading } = get();
      if (!preview || !operation || running || loading || !preview.executable) return;
      let stale = false;
      let retried = false;
      // A refused execution consumes the preview, so trusting the repository from the prompt it
      // raises previews the operation afresh instead of running the consumed id again.
      const previewAfresh = async () => {
        retried = true;
        set((st) => ({ preview: null, running: false, session: st.session + 1 }));
        await get().requestPreview(operation, CHANGED_NOTE);
      };
      const before = app.getState().trustPrompt;
      const stopWatching = app.subscribe(({ trustPrompt }) => {
        if (!trustPrompt || trustPrompt === before || trustPrompt.retry === previewAfresh) return;
        app.setState({ trustPrompt: { ...trustPrompt, retry: previewAfresh } });
      });
      set({ running: true });
      let result: ExecuteResult | undefined;
      try {
        result = await app.getState().runOperation(`${preview.title}…`, (id) => api.executeOperation(id, preview.id), {
          onError: (error) => (error.kind === 'stalePreview' ? (stale = true) : false),
        });
      } finally {
        stopWatching();
      }
      if (get().operation !== operation || retried) return;
      if (stale) {
        // Asked only now, after the refresh that followed the refused run, so that refresh does
        // not replace this note with the plain "repository changed" one.
        set({ running: false });
        await get().requestPreview(operation, STALE_NOTE);
        return;
      }
      get().closePreview();
      if (result === 'conflicts') {
        app.getState().setView('changes');
        app.getState().showNotice(CONFLICTS_NOTICE);
      }
    },
  }));

  // A repository change while the dialog is open (and not executing) asks for a fresh preview.
  app.subscribe((s, prev) => {
    if (!s.refs || !prev.refs || s.refs.revision === prev.refs.revision) return;
    const { operation, running } = store.getState();
    if (operation && !running) void store.getState().requestPreview(operation, CHANGED_NOTE);
  });
  return store;
}
