import { afterEach, describe, expect, it, vi } from 'vitest';
import { backend } from './backend';
import { normalizeError } from './errors';

afterEach(() => {
  delete window.__TESSELLARY__;
});

describe('calls through the bridge', () => {
  it.each([
    [{ kind: 'gitFailed', message: 'Git failed.', detail: 'fatal: x' }, { kind: 'gitFailed', message: 'Git failed.', detail: 'fatal: x' }],
    ['Command list_refz not found', { kind: 'internal', message: 'The app could not complete the request.', detail: 'Command list_refz not found' }],
    [new Error('E_IPC'), { kind: 'internal', message: 'The app could not complete the request.', detail: 'E_IPC' }],
    [{ message: 'no kind' }, { kind: 'internal', message: 'The app could not complete the request.', detail: '[object Object]' }],
  ])('normalises %o', (thrown, expected) => {
    expect(normalizeError(thrown)).toEqual(expected);
  });

  it('sends camelCase keys, leaves out absent values, and keeps nulls', async () => {
    const invoke = vi.fn().mockResolvedValue([]);
    window.__TESSELLARY__ = { invoke, listen: vi.fn() };
    await backend.listActivity('r1');
    expect(invoke).toHaveBeenLastCalledWith('list_activity', { repositoryId: 'r1' });
    await backend.fetch('r1', null, false);
    expect(invoke).toHaveBeenLastCalledWith('fetch', { repositoryId: 'r1', remote: null, prune: false });
    await backend.createBranch('r1', 'topic', 'abc', true);
    expect(invoke).toHaveBeenLastCalledWith('create_branch', { repositoryId: 'r1', name: 'topic', startId: 'abc', switch: true });
  });

  it('outside the shell fails every call, while update settings and notices answer locally', async () => {
    await expect(backend.listRepositories()).rejects.toMatchObject({ kind: 'internal', message: 'The desktop backend is not available.' });
    await expect(backend.updateSettings()).resolves.toEqual({ available: false, currentVersion: 'dev' });
    await expect(backend.takeStartupNotices()).resolves.toEqual([]);
  });
});
