// What makes the open repository refresh by itself: window focus and page visibility (one shared
// 200 ms debounce, then a refresh), and a 2-second fingerprint poll that refreshes only when the
// repository's fingerprint changed. The first fingerprint of a repository is read as soon as it is
// open and its first refresh has finished, not on the next tick, so a change made in the first two
// seconds is not taken for the starting point. Installed once by the root view; returns the
// uninstaller.
import type { BackendApi } from '../api/backend';
import type { AppStore } from './appStore';

export const FOCUS_DEBOUNCE_MS = 200;
export const POLL_INTERVAL_MS = 2000;

export function installRefreshTriggers(store: AppStore, api: Pick<BackendApi, 'getRepositoryFingerprint'>): () => void {
  let debounce: ReturnType<typeof setTimeout> | undefined;
  const onFocusOrVisibility = () => {
    clearTimeout(debounce);
    debounce = setTimeout(() => {
      if (document.visibilityState === 'visible') void store.getState().refresh();
    }, FOCUS_DEBOUNCE_MS);
  };

  const fingerprints = new Map<string, string>();
  let polling = false;
  const poll = async () => {
    const s = store.getState();
    const repo = s.repo;
    if (!repo || polling || document.visibilityState !== 'visible' || s.operation || s.refreshing) return;
    polling = true;
    try {
      const fingerprint = await api.getRepositoryFingerprint(repo.id);
      if (store.getState().repo?.id !== repo.id) return;
      const previous = fingerprints.get(repo.id);
      fingerprints.set(repo.id, fingerprint);
      if (previous !== undefined && previous !== fingerprint && !store.getState().operation) {
        void store.getState().refresh();
      }
    } catch {
      // a failed poll is tried again on the next tick
    } finally {
      polling = false;
    }
  };
  const timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
  const readFirstFingerprint = () => {
    const s = store.getState();
    if (s.repo && !fingerprints.has(s.repo.id) && !s.refreshing && !s.operation) void poll();
  };
  const unsubscribe = store.subscribe(readFirstFingerprint);
  readFirstFingerprint();

  window.addEventListener('focus', onFocusOrVisibility);
  document.addEventListener('visibilitychange', onFocusOrVisibility);
  return () => {
    clearTimeout(debounce);
    clearInterval(timer);
    unsubscribe();
    window.removeEventListener('focus', onFocusOrVisibility);
    document.removeEventListener('visibilitychange', onFocusOrVisibility);
  };
}
