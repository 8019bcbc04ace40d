// PreviewStore: the preview dialog's state. It asks the core what an operation would do, keeps the
// newest answer (a request counter drops answers of superseded requests), asks again when the
// repository changes or 400 ms after the squash message was edited, and executes the previewed
// operation through AppStore's runOperation. While it executes, nothing asks for a new preview,
// and the run's answer always ends the run: the dialog closes, or stays on a fresh preview when
// the run was refused as stale.
//
//   const previews = createPreviewStore(backend, appStore);
//   previews.getState().openPreview({ kind: 'rebase', branch: 'topic', onto: 'main' });
//   previews.getState().editSquashMessage('One commit');   // a squash dialog's message field
//   await previews.getState().execute();                   // previews a pending edit first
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
export const SQUASH_DEBOUNCE_MS = 400;

export interface PreviewState {
  operation: GitOperation | null;
  preview: Preview | null;
  error: AppError | null;
  loading: boolean;
  running: boolean;
  note: string | null;
  /** Counts dialog openings, so per-opening widgets (the squash message) start afresh. */
  session: number;

  /** Asks for a preview of the operation; refused while the previewed operation runs. */
  requestPreview(operation: GitOperation, note?: string | null): Promise<void>;
  openPreview(operation: GitOperation): Promise<void>;
  closePreview(): void;
  /** The squash message as typed: previewed 400 ms after the last edit, or at once by execute. */
  editSquashMessage(message: string): void;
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
  // The squash message typed but not yet previewed, and the timer that previews it.
  let editedMessage: string | null = null;
  let editTimer: ReturnType<typeof setTimeout> | undefined;

  const dropEdit = () => {
    clearTimeout(editTimer);
    editedMessage = null;
  };

  /** The operation with the pending message edit, or null when there is none that differs. */
  const takeEdit = (): GitOperation | null => {
    const message = editedMessage;
    const operation = store.getState().operation;
    dropEdit();
    if (message === null || operation?.kind !== 'squash' || message === operation.message) return null;
    return { ...operation, message };
  };

  const request = async (operation: GitOperation, note: string | null) => {
    const repo = app.getState().repo;
    if (!repo) return;
    const ticket = ++requests;
    store.setState({ operation, loading: true, error: null, note });
    try {
      const preview = await api.previewOperation(repo.id, operation);
      if (ticket === requests) store.setState({ preview, loading: false });
    } catch (e) {
      if (ticket === requests) store.setState({ preview: null, error: normalizeError(e), loading: false });
    }
  };

  /** Runs the previewed operation, then ends the run by its answer. */
  const run = async (preview: Preview, operation: GitOperation, session: number) => {
    let stale = false;
    // A refused execution consumes the preview, so trusting the repository from the prompt it
    // raises previews the operation afresh instead of running the consumed id again.
    const previewAfresh = async () => {
      store.setState((st) => ({ preview: null, running: false, session: st.session + 1 }));
      await request(operation, CHANGED_NOTE);
    };
    const before = app.getState().trustPrompt;
    const stopWatching = app.subscribe(({ trustPrompt }) => {
      if (!trustPrompt || trustPrompt === before || trustPrompt.retry === previewAfresh) return;
      app.setState({ trustPrompt: { ...trustPrompt, retry: previewAfresh } });
    });
    let result: ExecuteResult | undefined;
    try {
      result = await app.getState().runOperation(`${preview.title}…`, (id) => api.executeOperation(id, preview.id), {
        onError: (error) => (error.kind === 'stalePreview' ? (stale = true) : false),
      });
    } finally {
      stopWatching();
    }
    // A trusted retry (or a dialog opened afresh) owns the dialog from here on.
    if (store.getState().session !== session) return;
    if (stale) {
      // Asked only now, after the refresh that followed the refused run, so that refresh does
      // not replace this note with the plain "repository changed" one.
      store.setState({ running: false });
      await request(operation, STALE_NOTE);
      return;
    }
    store.getState().closePreview();
    if (result === 'conflicts') {
      app.getState().setView('changes');
      app.getState().showNotice(CONFLICTS_NOTICE);
    }
  };

  const store = createStore<PreviewState>()((set, get) => ({
    operation: null,
    preview: null,
    error: null,
    loading: false,
    running: false,
    note: null,
    session: 0,

    async requestPreview(operation, note = null) {
      if (get().running) return;
      await request(operation, note);
    },

    async openPreview(operation) {
      dropEdit();
      set((s) => ({ preview: null, running: false, session: s.session + 1 }));
      await request(operation, null);
    },

    closePreview() {
      requests++;
      dropEdit();
      set({ operation: null, preview: null, error: null, note: null, loading: false, running: false });
    },

    editSquashMessage(message) {
      if (get().running || get().operation?.kind !== 'squash') return;
      clearTimeout(editTimer);
      editedMessage = message;
      editTimer = setTimeout(() => {
        const edited = takeEdit();
        if (edited && !get().running) void request(edited, null);
      }, SQUASH_DEBOUNCE_MS);
    },

    async execute() {
      const { preview, operation, running, loading } = get();
      if (!preview || !operation || running || loading || !preview.executable) return;
      const session = get().session;
      set({ running: true });
      // A message typed in the last moments is previewed first, so the commit carries it.
      const edited = takeEdit();
      if (edited) await request(edited, null);
      const now = get();
      if (now.session !== session) return;
      if (!now.preview || !now.preview.executable || now.loading || now.operation !== (edited ?? operation)) {
        set({ running: false });
        return;
      }
      await run(now.preview, now.operation, session);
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
