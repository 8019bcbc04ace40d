import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackendApi } from '../api/backend';
import { deferred, fakeApi, type FakeApi } from '../test/fakeApi';
import { createAppStore, type AppStore } from './appStore';
import { installRefreshTriggers } from './triggers';
import { installShortcuts } from './shortcuts';

let api: FakeApi;
let store: AppStore;
let uninstall: () => void;
let visibility: DocumentVisibilityState;

beforeEach(async () => {
  api = fakeApi();
  store = createAppStore(api as unknown as BackendApi);
  await store.getState().openPath('/repos/demo');
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.useFakeTimers();
  uninstall = installRefreshTriggers(store, api as unknown as BackendApi);
  // the first fingerprint is read at once; the tests below count the polls after it
  await vi.advanceTimersByTimeAsync(0);
  api.getRepositoryFingerprint.mockClear();
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const stateCalls = () => api.getRepositoryState.mock.calls.length;

describe('refresh triggers', () => {
  it('refreshes once for focus and visibility events within the debounce, and not while hidden', async () => {
    const before = stateCalls();
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(150);
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(150);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(199);
    expect(stateCalls()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(stateCalls()).toBe(before + 1);
    expect(api.getRepositoryFingerprint).not.toHaveBeenCalled();

    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(200);
    expect(stateCalls()).toBe(before + 1);
  });

  it('polls the fingerprint every 2 s and refreshes only when it changed', async () => {
    const before = stateCalls();
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.getRepositoryFingerprint).toHaveBeenCalledWith('demo');
    expect(stateCalls()).toBe(before);
    await vi.advanceTimersByTimeAsync(2000);
    expect(stateCalls()).toBe(before);
    api.getRepositoryFingerprint.mockResolvedValue('f2');
    await vi.advanceTimersByTimeAsync(2000);
    expect(stateCalls()).toBe(before + 1);
  });

  it('does not poll while an operation runs, while hidden, or while a poll is in flight', async () => {
    const op = deferred<null>();
    void store.getState().runOperation('Working…', () => op.promise);
    await vi.advanceTimersByTimeAsync(4000);
    expect(api.getRepositoryFingerprint).not.toHaveBeenCalled();
    op.resolve(null);
    await vi.advanceTimersByTimeAsync(0);

    visibility = 'hidden';
    await vi.advanceTimersByTimeAsync(4000);
    expect(api.getRepositoryFingerprint).not.toHaveBeenCalled();

    visibility = 'visible';
    const slow = deferred<string>();
    api.getRepositoryFingerprint.mockReturnValueOnce(slow.promise);
    await vi.advanceTimersByTimeAsync(6000);
    expect(api.getRepositoryFingerprint).toHaveBeenCalledTimes(1);
    slow.resolve('f1');
  });

  it('reads the first fingerprint as soon as the repository is open, so an early change refreshes', async () => {
    uninstall();
    store = createAppStore(api as unknown as BackendApi);
    uninstall = installRefreshTriggers(store, api as unknown as BackendApi);
    await store.getState().openPath('/repos/demo');
    await vi.advanceTimersByTimeAsync(0);
    expect(api.getRepositoryFingerprint).toHaveBeenCalledTimes(1);
    const before = stateCalls();
    api.getRepositoryFingerprint.mockResolvedValue('changed-outside');
    await vi.advanceTimersByTimeAsync(2000);
    expect(stateCalls()).toBe(before + 1);
  });

  it('does not refresh from a fingerprint that changed while an operation started, and ignores poll errors', async () => {
    await vi.advanceTimersByTimeAsync(2000);
    const answer = deferred<string>();
    api.getRepositoryFingerprint.mockReturnValueOnce(answer.promise);
    await vi.advanceTimersByTimeAsync(2000);
    const op = deferred<null>();
    void store.getState().runOperation('Working…', () => op.promise);
    const before = stateCalls();
    answer.resolve('changed');
    await vi.advanceTimersByTimeAsync(0);
    expect(stateCalls()).toBe(before);
    op.resolve(null);
    await vi.advanceTimersByTimeAsync(0);

    api.getRepositoryFingerprint.mockRejectedValueOnce({ kind: 'io', message: 'x' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getState().repoError).toBeNull();
  });
});

describe('keyboard shortcuts', () => {
  const press = (key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, cancelable: true, ...init });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it('switches views and refreshes with Ctrl, and passes other keys through', async () => {
    const remove = installShortcuts(store, {});
    expect(press('2')).toBe(true);
    expect(store.getState().view).toBe('history');
    press('3');
    expect(store.getState().view).toBe('changes');
    const before = stateCalls();
    expect(press('R')).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(stateCalls()).toBe(before + 1);
    expect(press('1', { altKey: true })).toBe(false);
    expect(press('1', { metaKey: true })).toBe(false);
    expect(press('1', { ctrlKey: false })).toBe(false);
    expect(press('k')).toBe(false);
    expect(store.getState().view).toBe('changes');

    const dialog = document.createElement('div');
    dialog.setAttribute('aria-modal', 'true');
    document.body.append(dialog);
    expect(press('1')).toBe(false);
    dialog.remove();
    remove();
  });
});
