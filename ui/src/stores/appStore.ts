// AppStore: the page's main store. It holds the open repository with its state, refs, remotes and
// paged history, the selection and search, the one running operation and the undo offer.
// Late answers are dropped by two generation counters (repository, history) instead of being
// cancelled: every asynchronous step remembers the counter it started under.
//
//   const store = createAppStore(backend);       // tests pass a fake BackendApi
//   await store.getState().init();
//   const repo = useAppStore((s) => s.repo);      // in components (the page-wide instance)
import { createStore, type StoreApi } from 'zustand/vanilla';
import { normalizeError, type AppError } from '../api/errors';
import type { BackendApi } from '../api/backend';
import type {
  ActivityEntry,
  ChangedFile,
  DiffKind,
  CommitSearchResult,
  CommitSummary,
  GitInfo,
  RefEntry,
  RefListing,
  RemoteEntry,
  RepositoryEntry,
  RepositoryProgram,
  RepositoryState,
  StatusEntry,
  RepoPath,
} from '../api/types';
import { GraphLayout } from '../graph/layout';
import { applyTheme, readStorage, removeStorage, storageKeys, storedTheme, writeStorage, type Theme } from './storage';

export const GIT_WAIT_MS = 4000;
export const GIT_TRIES = 4;
export const NOTICE_MS = 6000;
export const UNDO_WINDOW_MS = 2000;
export const REVEAL_LIMIT = 200_000;
export const BUSY_NOTICE = 'Wait for the current operation to finish.';

export type View = 'graph' | 'history' | 'changes';

export interface HistoryRecord {
  commits: CommitSummary[];
  index: Map<string, number>;
  layout: GraphLayout;
  nextCursor: string | null;
}

export type DiffTarget =
  | { type: 'commit'; commitId: string; parentId: string | null; file: ChangedFile }
  | { type: 'worktree'; entry: StatusEntry; kind: DiffKind };

export interface FullSearch {
  text: string;
  status: 'loading' | 'ready' | 'error';
  result: CommitSearchResult | null;
  error: AppError | null;
}

export interface TrustPromptRequest {
  label: string;
  programs: RepositoryProgram[];
  retry: () => Promise<unknown>;
}

export interface UndoOffer {
  checkpointId: string;
  summary: string;
  kind: string;
}

export interface OperationOptions<T = unknown> {
  /** Receives a failure; returning true means it was handled and is not shown. */
  onError?: (error: AppError) => boolean;
  /** Receives the answer of a call that succeeded, also of one retried from the trust prompt. */
  onSuccess?: (result: T) => void;
}

export interface AppStoreState {
  git: { status: 'loading' | 'ready' | 'error'; info: GitInfo | null; error: AppError | null };
  repositories: RepositoryEntry[];
  repo: RepositoryEntry | null;
  opening: boolean;
  openError: AppError | null;
  repoState: RepositoryState | null;
  remotes: RemoteEntry[] | null;
  refs: RefListing | null;
  refsByCommit: Map<string, RefEntry[]>;
  repoError: AppError | null;
  refreshing: boolean;
  lastRefreshedAt: number | null;
  history: HistoryRecord;
  historyVersion: number;
  historyStatus: 'idle' | 'loading' | 'ready' | 'error';
  historyError: AppError | null;
  loadingMore: boolean;
  view: View;
  selectedCommitId: string | null;
  compareParent: string | null;
  focusRequest: { id: string; nonce: number } | null;
  diffTarget: DiffTarget | null;
  searchText: string;
  fullSearch: FullSearch | null;
  theme: Theme;
  operation: { label: string } | null;
  operationError: AppError | null;
  notice: string | null;
  trustPrompt: TrustPromptRequest | null;
  commitDraft: string;
  amend: boolean;
  excludedFiles: Set<string>;
  undo: UndoOffer | null;

  init(): Promise<void>;
  openWithDialog(): Promise<void>;
  openPath(path: string): Promise<void>;
  closeRepository(): void;
  forgetRepository(id: string): Promise<void>;
  refresh(): Promise<void>;
  loadMore(): Promise<void>;
  setView(view: View): void;
  selectCommit(id: string | null): void;
  revealCommit(id: string): Promise<void>;
  setCompareParent(id: string | null): void;
  setDiffTarget(target: DiffTarget | null): void;
  setSearchText(text: string): void;
  runFullSearch(): Promise<void>;
  setTheme(theme: Theme): void;
  runOperation<T>(label: string, run: (repositoryId: string) => Promise<T>, options?: OperationOptions<T>): Promise<T | undefined>;
  dismissOperationError(): void;
  showNotice(text: string): void;
  answerTrustPrompt(accepted: boolean): Promise<void>;
  setRepositoryTrust(trusted: boolean): Promise<void>;
  setCommitDraft(text: string): void;
  setAmend(on: boolean): void;
  dismissUndo(): void;
  setIncluded(keys: string[], included: boolean): void;
}

export type AppStore = StoreApi<AppStoreState>;

export interface AppStoreEnv {
  /** The system folder picker; resolves null when cancelled. */
  pickFolder?: () => Promise<string | null>;
  /** The page clock in ms. */
  now?: () => number;
}

export function emptyHistory(): HistoryRecord {
  return { commits: [], index: new Map(), layout: new GraphLayout(), nextCursor: null };
}

/** Local branches, remote branches and tags that are not symbolic refs. */
export function isPlainRef(ref: RefEntry): boolean {
  return ref.kind !== 'other' && !ref.symrefTarget;
}

/** Commit id to the plain refs that point at it, in listing order. */
export function buildRefsByCommit(listing: RefListing): Map<string, RefEntry[]> {
  const map = new Map<string, RefEntry[]>();
  for (const ref of listing.refs) {
    if (!ref.targetId || !isPlainRef(ref)) continue;
    const list = map.get(ref.targetId);
    if (list) list.push(ref);
    else map.set(ref.targetId, [ref]);
  }
  return map;
}

/** The key of a working-tree file in `excludedFiles`. */
export function fileKey(path: RepoPath): string {
  return path.rawHex !== undefined ? `hex:${path.rawHex}` : `txt:${path.display}`;
}

function appendPage(history: HistoryRecord, commits: CommitSummary[]): void {
  for (const commit of commits) {
    history.index.set(commit.id, history.commits.length);
    history.commits.push(commit);
  }
  history.layout.append(commits);
}

/** Races one promise against a timer; the timer is cleared when the race settles. */
function withTimeout<T>(promise: Promise<T>, ms: number): Promise<{ value: T } | 'timeout'> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve('timeout'), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ value });
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** The start-up gate: up to 4 tries of 4 s each; a rejection ends it at once. */
export async function waitForGit(api: Pick<BackendApi, 'getGitInfo'>): Promise<GitInfo> {
  for (let attempt = 1; attempt <= GIT_TRIES; attempt++) {
    const outcome = await withTimeout(api.getGitInfo(), GIT_WAIT_MS);
    if (outcome !== 'timeout') return outcome.value;
    console.warn(`get_git_info: no answer after ${GIT_WAIT_MS} ms (attempt ${attempt} of ${GIT_TRIES})`);
  }
  throw {
    kind: 'timeout',
    message: "The app's backend did not answer.",
    recovery: ['Try again. If it keeps happening, quit and reopen the app.'],
  } satisfies AppError;
}

export function createAppStore(api: BackendApi, env: AppStoreEnv = {}): AppStore {
  const now = env.now ?? (() => Date.now());
  const pickFolder = env.pickFolder ?? (async () => null);
  let repoGeneration = 0;
  let historyGeneration = 0;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;

  return createStore<AppStoreState>()((set, get) => {
    const err = (e: unknown) => normalizeError(e);

    function refreshRepositoriesInBackground(): void {
      api.listRepositories().then(
        (repositories) => set({ repositories }),
        () => {},
      );
    }

    async function reloadHistory(): Promise<void> {
      const repo = get().repo;
      if (!repo) return;
      const generation = ++historyGeneration;
      set({ historyStatus: 'loading', historyError: null, loadingMore: false });
      try {
        const page = await api.listCommits(repo.id, null);
        if (generation !== historyGeneration) return;
        const history = emptyHistory();
        appendPage(history, page.commits);
        history.nextCursor = page.nextCursor;
        set((s) => ({ history, historyVersion: s.historyVersion + 1, historyStatus: 'ready' }));
      } catch (e) {
        if (generation !== historyGeneration) return;
        set((s) => ({
          history: emptyHistory(),
          historyVersion: s.historyVersion + 1,
          historyStatus: 'error',
          historyError: err(e),
        }));
      }
    }

    async function refreshRepository(withHistory: boolean): Promise<void> {
      const repo = get().repo;
      if (!repo) return;
      const generation = repoGeneration;
      set({ refreshing: true });
      const historyReload = withHistory ? reloadHistory() : null;
      try {
        const [repoState, refs, remotes] = await Promise.all([
          api.getRepositoryState(repo.id),
          api.listRefs(repo.id),
          api.listRemotes(repo.id).catch(() => null),
        ]);
        if (generation !== repoGeneration) return;
        const previous = get().refs;
        const revisionChanged = !previous || previous.revision !== refs.revision;
        set({
          repoState,
          refs,
          remotes,
          repoError: null,
          lastRefreshedAt: now(),
          ...(revisionChanged ? { refsByCommit: buildRefsByCommit(refs) } : {}),
        });
        if (!withHistory) {
          const s = get();
          if (revisionChanged || s.historyStatus === 'error' || s.historyError) await reloadHistory();
        }
      } catch (e) {
        if (generation === repoGeneration) set({ repoError: err(e) });
      } finally {
        if (generation === repoGeneration) set({ refreshing: false });
        if (historyReload) await historyReload;
      }
    }

    async function detectUndo(generation: number, startedAt: number): Promise<void> {
      const repo = get().repo;
      if (!repo) return;
      const entries = await api.listActivity(repo.id, 1).catch((): ActivityEntry[] => []);
      if (generation !== repoGeneration || entries.length === 0) return;
      const newest = entries[0];
      if (newest.startedAt < startedAt - UNDO_WINDOW_MS) return;
      const offer =
        newest.outcome === 'succeeded' && newest.checkpointId && newest.kind !== 'forcePush'
          ? { checkpointId: newest.checkpointId, summary: newest.summary, kind: newest.kind }
          : null;
      set({ undo: offer });
    }

    return {
      git: { status: 'loading', info: null, error: null },
      repositories: [],
      repo: null,
      opening: false,
      openError: null,
      repoState: null,
      remotes: null,
      refs: null,
      refsByCommit: new Map(),
      repoError: null,
      refreshing: false,
      lastRefreshedAt: null,
      history: emptyHistory(),
      historyVersion: 0,
      historyStatus: 'idle',
      historyError: null,
      loadingMore: false,
      view: 'graph',
      selectedCommitId: null,
      compareParent: null,
      focusRequest: null,
      diffTarget: null,
      searchText: '',
      fullSearch: null,
      theme: storedTheme(),
      operation: null,
      operationError: null,
      notice: null,
      trustPrompt: null,
      commitDraft: '',
      amend: false,
      excludedFiles: new Set(),
      undo: null,

      async init() {
        applyTheme(get().theme);
        set({ git: { status: 'loading', info: null, error: null } });
        let info: GitInfo;
        try {
          info = await waitForGit(api);
        } catch (e) {
          set({ git: { status: 'error', info: null, error: err(e) } });
          return;
        }
        set({ git: { status: 'ready', info, error: null } });
        try {
          const repositories = await api.listRepositories();
          set({ repositories });
          const last = readStorage(storageKeys.lastRepository);
          const entry = repositories.find((r) => r.id === last && r.exists);
          if (entry) await get().openPath(entry.path);
        } catch (e) {
          set({ openError: err(e) });
        }
      },

      async openWithDialog() {
        let path: string | null;
        try {
          path = await pickFolder();
        } catch (e) {
          set({ openError: err(e) });
          return;
        }
        if (path) await get().openPath(path);
      },

      async openPath(path) {
        if (get().operation) {
          get().showNotice(BUSY_NOTICE);
          return;
        }
        set({ opening: true, openError: null });
        let entry: RepositoryEntry;
        try {
          entry = await api.openRepository(path);
        } catch (e) {
          set({ opening: false, openError: err(e) });
          return;
        }
        repoGeneration++;
        historyGeneration++;
        writeStorage(storageKeys.lastRepository, entry.id);
        const s = get();
        const same = s.repo?.id === entry.id;
        set({
          repo: entry,
          opening: false,
          repoState: null,
          refs: null,
          remotes: null,
          notice: null,
          repoError: null,
          historyError: null,
          selectedCommitId: null,
          compareParent: null,
          focusRequest: null,
          diffTarget: null,
          fullSearch: null,
          operationError: null,
          trustPrompt: null,
          undo: null,
          refsByCommit: new Map(),
          history: emptyHistory(),
          historyVersion: s.historyVersion + 1,
          historyStatus: 'loading',
          loadingMore: false,
          searchText: '',
          amend: false,
          commitDraft: same ? s.commitDraft : '',
          excludedFiles: same ? s.excludedFiles : new Set(),
          view: s.view === 'changes' ? 'graph' : s.view,
        });
        refreshRepositoriesInBackground();
        await refreshRepository(true);
      },

      closeRepository() {
        if (get().operation) {
          get().showNotice(BUSY_NOTICE);
          return;
        }
        repoGeneration++;
        historyGeneration++;
        removeStorage(storageKeys.lastRepository);
        set((s) => ({
          repo: null,
          repoState: null,
          refs: null,
          selectedCommitId: null,
          diffTarget: null,
          openError: null,
          refsByCommit: new Map(),
          history: emptyHistory(),
          historyVersion: s.historyVersion + 1,
          historyStatus: 'idle',
          loadingMore: false,
        }));
        refreshRepositoriesInBackground();
      },

      async forgetRepository(id) {
        try {
          await api.forgetRepository(id);
          if (get().repo?.id === id) get().closeRepository();
          set({ repositories: await api.listRepositories() });
        } catch (e) {
          set({ openError: err(e) });
        }
      },

      async refresh() {
        const s = get();
        if (!s.repo || s.refreshing) return;
        await refreshRepository(false);
      },

      async loadMore() {
        const s = get();
        const repo = s.repo;
        if (!repo || s.loadingMore || s.historyStatus !== 'ready' || s.historyError || !s.history.nextCursor) return;
        const generation = historyGeneration;
        set({ loadingMore: true });
        try {
          const page = await api.listCommits(repo.id, s.history.nextCursor);
          if (generation !== historyGeneration) return;
          const history = get().history;
          appendPage(history, page.commits);
          history.nextCursor = page.nextCursor;
          set((st) => ({ historyVersion: st.historyVersion + 1, loadingMore: false }));
        } catch (e) {
          if (generation !== historyGeneration) return;
          const error = err(e);
          set({ loadingMore: false });
          if (error.kind === 'staleCursor') await reloadHistory();
          else set({ historyError: error });
        }
      },

      setView(view) {
        set({ view });
      },

      selectCommit(id) {
        const s = get();
        if (s.selectedCommitId === id) return;
        set({
          selectedCommitId: id,
          compareParent: null,
          ...(s.diffTarget?.type === 'commit' ? { diffTarget: null } : {}),
        });
      },

      async revealCommit(id) {
        const generation = repoGeneration;
        get().selectCommit(id);
        const nonce = () => (get().focusRequest?.nonce ?? 0) + 1;
        set((s) => ({ focusRequest: { id, nonce: nonce() }, view: s.view === 'changes' ? 'graph' : s.view }));
        for (;;) {
          const s = get();
          if (generation !== repoGeneration || s.history.index.has(id) || !s.history.nextCursor) break;
          if (s.history.commits.length >= REVEAL_LIMIT || s.selectedCommitId !== id) break;
          const before = s.history.commits.length;
          await get().loadMore();
          if (get().history.commits.length === before) break;
        }
        if (generation === repoGeneration && get().history.index.has(id)) {
          set({ focusRequest: { id, nonce: nonce() } });
        }
      },

      setCompareParent(id) {
        set((s) => ({ compareParent: id, ...(s.diffTarget?.type === 'commit' ? { diffTarget: null } : {}) }));
      },

      setDiffTarget(target) {
        set({ diffTarget: target });
      },

      setSearchText(text) {
        set((s) => ({ searchText: text, fullSearch: s.fullSearch && s.fullSearch.text === text.trim() ? s.fullSearch : null }));
      },

      async runFullSearch() {
        const s = get();
        const text = s.searchText.trim();
        if (!s.repo || !text) return;
        const generation = repoGeneration;
        set({ fullSearch: { text, status: 'loading', result: null, error: null } });
        const current = () => generation === repoGeneration && get().fullSearch?.text === text;
        try {
          const result = await api.searchCommits(s.repo.id, text);
          if (current()) set({ fullSearch: { text, status: 'ready', result, error: null } });
        } catch (e) {
          if (current()) set({ fullSearch: { text, status: 'error', result: null, error: err(e) } });
        }
      },

      setTheme(theme) {
        writeStorage(storageKeys.theme, theme);
        applyTheme(theme);
        set({ theme });
      },

      async runOperation(label, run, options = {}) {
        const s = get();
        const repo = s.repo;
        if (!repo || s.operation) return undefined;
        const generation = repoGeneration;
        const startedAt = now();
        const operation = { label };
        set({ operation, operationError: null, notice: null });
        let result;
        try {
          result = await run(repo.id);
          if (generation === repoGeneration) options.onSuccess?.(result);
        } catch (e) {
          const error = err(e);
          if (generation === repoGeneration) {
            if (error.kind === 'trustRequired') {
              const programs = await api.getRepositoryPrograms(repo.id).catch(() => []);
              if (generation === repoGeneration) {
                set({ trustPrompt: { label, programs, retry: () => get().runOperation(label, run, options) } });
              }
            } else if (!options.onError?.(error)) {
              set({ operationError: error });
            }
          }
        } finally {
          if (get().operation === operation) set({ operation: null });
          if (generation === repoGeneration) {
            await refreshRepository(false);
            await detectUndo(generation, startedAt);
          }
        }
        return result;
      },

      dismissOperationError() {
        set({ operationError: null });
      },

      showNotice(text) {
        set({ notice: text });
        clearTimeout(noticeTimer);
        noticeTimer = setTimeout(() => {
          if (get().notice === text) set({ notice: null });
        }, NOTICE_MS);
      },

      async answerTrustPrompt(accepted) {
        const prompt = get().trustPrompt;
        set({ trustPrompt: null });
        if (!accepted || !prompt) return;
        await get().setRepositoryTrust(true);
        if (get().repo?.trusted) await prompt.retry();
      },

      async setRepositoryTrust(trusted) {
        const repo = get().repo;
        if (!repo) return;
        try {
          await api.setRepositoryTrust(repo.id, trusted);
          const current = get().repo;
          if (current?.id === repo.id) set({ repo: { ...current, trusted } });
          refreshRepositoriesInBackground();
        } catch (e) {
          set({ operationError: err(e) });
        }
      },

      setCommitDraft(text) {
        set({ commitDraft: text });
      },

      setAmend(on) {
        set({ amend: on });
      },

      dismissUndo() {
        set({ undo: null });
      },

      setIncluded(keys, included) {
        const next = new Set(get().excludedFiles);
        for (const key of keys) {
          if (included) next.delete(key);
          else next.add(key);
        }
        set({ excludedFiles: next });
      },
    };
  });
}
