import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { InProgressOperation, UpdateAvailable } from '../api/types';
import { appStore } from '../stores/app';
import { CHECK_TIMER_MS, checkIsDue, createUpdateStore, formatSize, installBlockerText, updateKeys } from './updateStore';
import { updateStore } from './updates';
import { UpdateToast } from './UpdateToast';

const release: UpdateAvailable = { version: '1.4.0', currentVersion: '1.3.0', notes: 'Faster graph\n  and more', date: null };

function setup(opts: { supported?: boolean; operation?: string | null; stopped?: InProgressOperation | null } = {}) {
  const api = {
    updateSettings: vi.fn(async () => ({ available: opts.supported ?? true, currentVersion: '1.3.0' })),
    checkForUpdate: vi.fn(async (): Promise<UpdateAvailable | null> => release),
    installUpdate: vi.fn(async (_v: string) => 'restartLater' as const),
  };
  let handler: ((p: unknown) => void) | undefined;
  const unlisten = vi.fn();
  const env = {
    listen: vi.fn(async (_e: string, h: (p: unknown) => void) => ((handler = h), unlisten)),
    operationLabel: () => opts.operation ?? null,
    stoppedOperation: () => opts.stopped ?? null,
  };
  const store = createUpdateStore(api, env);
  return { api, env, store, unlisten, emit: (p: unknown) => handler?.(p) };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

describe('update schedule', () => {
  it('checks 5 s after start even after a recent check, then hourly only once a day has passed', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    localStorage.setItem(updateKeys.lastCheck, String(Date.now() - 60_000));
    const { api, store } = setup();
    const stop = store.getState().startUpdateChecks();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(api.checkForUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.checkForUpdate).toHaveBeenCalledTimes(1);
    expect(store.getState().phase).toBe('available');
    // the hourly tick 24 h after start is still 5 s short of a day since that check
    await vi.advanceTimersByTimeAsync(CHECK_TIMER_MS * 24 - 5_000);
    expect(api.checkForUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_TIMER_MS);
    expect(api.checkForUpdate).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_TIMER_MS * 48);
    expect(api.checkForUpdate).toHaveBeenCalledTimes(2);
  });

  it('runs nothing when unsupported, switched off, or stopped before the settings arrived', async () => {
    vi.useFakeTimers();
    const unsupported = setup({ supported: false });
    unsupported.store.getState().startUpdateChecks();
    const off = setup();
    off.store.getState().setAutoUpdate(false);
    expect(localStorage.getItem(updateKeys.auto)).toBe('off');
    off.store.getState().startUpdateChecks();
    const early = setup();
    early.store.getState().startUpdateChecks()();
    await vi.advanceTimersByTimeAsync(CHECK_TIMER_MS * 30);
    for (const s of [unsupported, off, early]) expect(s.api.checkForUpdate).not.toHaveBeenCalled();
  });

  it.each([
    [null, true],
    ['not a number', true],
    ['', true],
    [String(2_000_000), true], // in the future
    [String(1_000_000 - 86_400_000), true],
    [String(1_000_000 - 86_399_999), false],
  ])('last check %s is due: %s', (stored, due) => {
    expect(checkIsDue(stored, 1_000_000)).toBe(due);
  });
});

describe('update checks', () => {
  it('a manual check shows checking, then up to date or the error; an automatic one stays silent', async () => {
    const { api, store } = setup();
    await store.getState().loadUpdateSettings();
    api.checkForUpdate.mockResolvedValueOnce(null);
    const pending = store.getState().checkForUpdates(true);
    expect(store.getState().phase).toBe('checking');
    await pending;
    expect(store.getState().phase).toBe('upToDate');
    expect(localStorage.getItem(updateKeys.lastCheck)).not.toBeNull();

    localStorage.removeItem(updateKeys.lastCheck);
    api.checkForUpdate.mockRejectedValueOnce({ kind: 'network', message: 'Offline.' });
    await store.getState().checkForUpdates(false);
    expect(store.getState().phase).toBe('upToDate');
    expect(localStorage.getItem(updateKeys.lastCheck)).toBeNull();
    api.checkForUpdate.mockRejectedValueOnce({ kind: 'network', message: 'Offline.' });
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: 'error', error: { message: 'Offline.' } });
  });

  it('an automatic check finding nothing hides an offered release; a dismissed version stays hidden until a manual check', async () => {
    const { api, store } = setup();
    await store.getState().loadUpdateSettings();
    await store.getState().checkForUpdates(false);
    expect(store.getState().phase).toBe('available');
    store.getState().dismissUpdate();
    expect(store.getState()).toMatchObject({ phase: 'idle', dismissed: '1.4.0' });
    await store.getState().checkForUpdates(false);
    expect(store.getState()).toMatchObject({ phase: 'available', dismissed: '1.4.0' });
    api.checkForUpdate.mockResolvedValueOnce(null);
    await store.getState().checkForUpdates(false);
    expect(store.getState()).toMatchObject({ phase: 'idle', update: null });
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: 'available', dismissed: null });
  });

  it('installs with progress, stops listening, and an answer arriving during the install changes only the time', async () => {
    const { api, store, emit, unlisten } = setup();
    await store.getState().loadUpdateSettings();
    await store.getState().checkForUpdates(true);
    let finish!: () => void;
    api.installUpdate.mockImplementationOnce(() => new Promise((r) => (finish = () => r('restartLater'))));
    const install = store.getState().installUpdate();
    await Promise.resolve();
    await Promise.resolve();
    expect(store.getState().phase).toBe('installing');
    emit({ downloaded: 10, total: 100 });
    expect(store.getState().progress).toEqual({ downloaded: 10, total: 100 });
    api.checkForUpdate.mockResolvedValueOnce(null);
    await store.getState().checkForUpdates(false);
    expect(store.getState().phase).toBe('installing');
    finish();
    await install;
    expect(api.installUpdate).toHaveBeenCalledWith('1.4.0');
    expect(store.getState().phase).toBe('restartLater');
    expect(unlisten).toHaveBeenCalled();

    api.installUpdate.mockRejectedValueOnce({ kind: 'update', message: 'Download failed.' });
    await store.getState().checkForUpdates(false);
    await store.getState().installUpdate();
    expect(store.getState()).toMatchObject({ phase: 'error', error: { message: 'Download failed.' } });
    expect(unlisten).toHaveBeenCalledTimes(2);
  });

  it('refuses to install while an operation runs or one is stopped', async () => {
    expect(installBlockerText('Pushing…', 'merge')).toBe('Wait for “Pushing…” to finish first.');
    expect(installBlockerText(null, 'applyMailbox')).toBe('Finish or abort the git am in progress first.');
    expect(installBlockerText(null, 'cherryPick')).toBe('Finish or abort the cherry-pick in progress first.');
    expect(installBlockerText(null, null)).toBeNull();
    const { api, store } = setup({ stopped: 'rebase' });
    await store.getState().loadUpdateSettings();
    await store.getState().checkForUpdates(true);
    await store.getState().installUpdate();
    expect(api.installUpdate).not.toHaveBeenCalled();
    expect(store.getState().phase).toBe('available');
  });

  it('writes sizes in KB and MB', () => {
    expect(formatSize(1_048_575)).toBe('1024 KB');
    expect(formatSize(1_048_576)).toBe('1.0 MB');
    expect(formatSize(5_400_000)).toBe('5.1 MB');
    expect(formatSize(600)).toBe('1 KB');
  });
});

describe('UpdateToast', () => {
  it('shows the release with its notes and blocker, and the download progress', async () => {
    updateStore.setState({ phase: 'available', update: release, dismissed: null, currentVersion: '1.3.0', progress: null });
    appStore.setState({ operation: { label: 'Pushing…' } });
    render(<UpdateToast />);
    expect(screen.getByRole('status', { name: 'Software update' })).toBeTruthy();
    expect(screen.getByText('Tessellary 1.4.0 is available')).toBeTruthy();
    expect(screen.getByText('Wait for “Pushing…” to finish first.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Restart to update' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: "What's new" }));
    expect(screen.getByText(/Faster graph/)).toBeTruthy();
    act(() => appStore.setState({ operation: null }));
    expect((screen.getByRole('button', { name: 'Restart to update' }) as HTMLButtonElement).disabled).toBe(false);

    act(() => updateStore.setState({ phase: 'installing', progress: { downloaded: 2_097_152, total: null } }));
    expect(screen.getByText('Downloading Tessellary 1.4.0…')).toBeTruthy();
    expect(screen.getByText('2.0 MB')).toBeTruthy();
    act(() => updateStore.setState({ progress: { downloaded: 512_000, total: 10_485_760 } }));
    expect(screen.getByText('500 KB of 10.0 MB')).toBeTruthy();

    act(() => updateStore.setState({ phase: 'error', error: { kind: 'update', message: 'Download failed.' } }));
    expect(screen.getByText('Download failed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(updateStore.getState().phase).toBe('idle');
    expect(screen.queryByRole('region')).toBeNull();
    expect(screen.queryByText('Download failed.')).toBeNull();
  });
});
