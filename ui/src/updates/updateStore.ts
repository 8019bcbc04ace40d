// UpdateStore: whether updates are supported, the current version, the automatic-check switch and
// the phase of the latest check or install, with its schedule (a first automatic check 5 s after
// start, then an hourly timer that checks when the last check is a day old).
//
//   const updates = createUpdateStore(backend, { listen, operationLabel, stoppedOperation });
//   const stop = updates.getState().startUpdateChecks();   // stop() clears the timers
import { createStore, type StoreApi } from 'zustand/vanilla';
import { normalizeError, type AppError } from '../api/errors';
import type { BackendApi } from '../api/backend';
import type { InProgressOperation, UpdateAvailable, UpdateProgress } from '../api/types';
import type { Unlisten } from '../api/bridge';
import { readStorage, writeStorage } from '../stores/storage';

export const updateKeys = { auto: 'tessellary.updates.auto', lastCheck: 'tessellary.updates.lastCheck' } as const;
export const FIRST_CHECK_MS = 5_000;
export const CHECK_TIMER_MS = 3_600_000;
export const CHECK_DUE_MS = 86_400_000;

export type UpdatePhase = 'idle' | 'checking' | 'upToDate' | 'available' | 'installing' | 'restartLater' | 'error';

export interface UpdateStoreState {
  supported: boolean;
  currentVersion: string;
  auto: boolean;
  phase: UpdatePhase;
  update: UpdateAvailable | null;
  progress: UpdateProgress | null;
  error: AppError | null;
  dismissed: string | null;
  loadUpdateSettings(): Promise<void>;
  startUpdateChecks(): () => void;
  checkForUpdates(manual: boolean): Promise<void>;
  installBlocker(): string | null;
  installUpdate(): Promise<void>;
  dismissUpdate(): void;
  setAutoUpdate(on: boolean): void;
}

export type UpdateStore = StoreApi<UpdateStoreState>;

export interface UpdateStoreEnv {
  /** Subscribes to a shell event; resolves the function that ends the subscription. */
  listen: (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;
  /** The label of the running repository operation, or null. */
  operationLabel: () => string | null;
  /** The open repository's stopped operation, or null. */
  stoppedOperation: () => InProgressOperation | null;
  now?: () => number;
}

const stoppedLabels: Record<InProgressOperation, string> = {
  merge: 'merge',
  rebase: 'rebase',
  cherryPick: 'cherry-pick',
  revert: 'revert',
  applyMailbox: 'git am',
  bisect: 'bisect',
};

export function checkIsDue(stored: string | null, now: number): boolean {
  if (stored === null) return true;
  const at = Number(stored);
  if (stored.trim() === '' || !Number.isFinite(at)) return true;
  return at > now || now - at >= CHECK_DUE_MS;
}

export function installBlockerText(operationLabel: string | null, stopped: InProgressOperation | null): string | null {
  if (operationLabel !== null) return `Wait for “${operationLabel}” to finish first.`;
  if (stopped !== null) return `Finish or abort the ${stoppedLabels[stopped]} in progress first.`;
  return null;
}

function isProgress(value: unknown): value is UpdateProgress {
  return typeof value === 'object' && value !== null && typeof (value as UpdateProgress).downloaded === 'number';
}

export function createUpdateStore(api: Pick<BackendApi, 'updateSettings' | 'checkForUpdate' | 'installUpdate'>, env: UpdateStoreEnv): UpdateStore {
  const now = env.now ?? (() => Date.now());
  return createStore<UpdateStoreState>()((set, get) => ({
    supported: false,
    currentVersion: '',
    auto: readStorage(updateKeys.auto) !== 'off',
    phase: 'idle',
    update: null,
    progress: null,
    error: null,
    dismissed: null,

    async loadUpdateSettings() {
      try {
        const settings = await api.updateSettings();
        set({ supported: settings.available === true, currentVersion: settings.currentVersion ?? '' });
      } catch {
        set({ supported: false });
      }
    },

    startUpdateChecks() {
      let stopped = false;
      let first: ReturnType<typeof setTimeout> | undefined;
      let hourly: ReturnType<typeof setInterval> | undefined;
      void get()
        .loadUpdateSettings()
        .then(() => {
          if (stopped || !get().supported) return;
          first = setTimeout(() => {
            const s = get();
            if (s.supported && s.auto) void s.checkForUpdates(false);
          }, FIRST_CHECK_MS);
          hourly = setInterval(() => {
            const s = get();
            if (s.supported && s.auto && checkIsDue(readStorage(updateKeys.lastCheck), now())) void s.checkForUpdates(false);
          }, CHECK_TIMER_MS);
        });
      return () => {
        stopped = true;
        clearTimeout(first);
        clearInterval(hourly);
      };
    },

    async checkForUpdates(manual) {
      const s = get();
      if (!s.supported || s.phase === 'installing') return;
      if (manual) set({ phase: 'checking', error: null, dismissed: null });
      let answer: UpdateAvailable | null;
      try {
        answer = await api.checkForUpdate();
      } catch (e) {
        if (manual && get().phase !== 'installing') set({ phase: 'error', error: normalizeError(e) });
        return;
      }
      writeStorage(updateKeys.lastCheck, String(now()));
      if (get().phase === 'installing') return;
      if (answer) {
        set({ phase: 'available', update: answer, error: null });
      } else if (manual) {
        set({ phase: 'upToDate', update: null });
      } else if (get().phase === 'available') {
        set({ phase: 'idle', update: null });
      }
    },

    installBlocker() {
      return installBlockerText(env.operationLabel(), env.stoppedOperation());
    },

    async installUpdate() {
      const s = get();
      if (!s.update || s.phase === 'installing' || s.installBlocker() !== null) return;
      const version = s.update.version;
      set({ phase: 'installing', progress: null, error: null });
      let unlisten: Unlisten | undefined;
      try {
        unlisten = await env.listen('update-progress', (payload) => {
          if (isProgress(payload)) set({ progress: payload });
        });
      } catch {
        // without progress events the install still runs; the toast keeps its spinner
      }
      try {
        await api.installUpdate(version);
        set({ phase: 'restartLater' });
      } catch (e) {
        set({ phase: 'error', error: normalizeError(e) });
      } finally {
        unlisten?.();
      }
    },

    dismissUpdate() {
      set((s) => ({ phase: 'idle', error: null, dismissed: s.update ? s.update.version : s.dismissed }));
    },

    setAutoUpdate(on) {
      writeStorage(updateKeys.auto, on ? 'on' : 'off');
      set({ auto: on });
    },
  }));
}

/** "{x} MB" with one decimal from 1,048,576 bytes up, else "{n} KB" rounded. */
export function formatSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}
