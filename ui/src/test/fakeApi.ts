// A BackendApi for tests: every method is a vi.fn; reading calls answer a small repository, and any
// method a test does not set up rejects like the shell does for a command that is not built.
import { vi, type Mock } from 'vitest';
import { backend, type BackendApi } from '../api/backend';
import type { CommitSummary, RefListing, RepositoryEntry, RepositoryState } from '../api/types';

export type FakeApi = { [K in keyof BackendApi]: Mock<BackendApi[K]> };

export function commit(id: string, parents: string[] = [], subject = `subject ${id}`): CommitSummary {
  return { id, parents, authorName: 'Ada', authorEmail: 'ada@example.com', authorTime: 1_700_000_000, committerTime: 1_700_000_000, subject, isShallowBoundary: false };
}

export function entry(id: string, extra: Partial<RepositoryEntry> = {}): RepositoryEntry {
  return { id, path: `/repos/${id}`, name: id, lastOpenedAt: 1_700_000_000, exists: true, trusted: false, ...extra };
}

export function state(target = 'c1'): RepositoryState {
  return {
    head: { kind: 'branch', refName: 'refs/heads/main', shortName: 'main', target },
    operation: null,
    isShallow: false,
    isBare: false,
    status: { entries: [], upstream: null },
  };
}

export function listing(revision: string, target = 'c1'): RefListing {
  return {
    revision,
    refs: [{ name: 'refs/heads/main', shortName: 'main', kind: 'localBranch', objectId: target, targetId: target, isAnnotatedTag: false, upstreamGone: false }],
    stashes: [],
    worktrees: [],
  };
}

export function fakeApi(): FakeApi {
  const api = {} as FakeApi;
  for (const name of Object.keys(backend) as (keyof BackendApi)[]) {
    (api as Record<string, Mock>)[name] = vi.fn(() => Promise.reject(`Command ${name} not found`));
  }
  api.getGitInfo.mockResolvedValue({ versionText: '2.45.2', version: { major: 2, minor: 45, patch: 2 }, executable: '/usr/bin/git', minimumVersion: '2.31' });
  api.listRepositories.mockResolvedValue([]);
  api.openRepository.mockImplementation(async (path: string) => entry(path.split('/').pop()!, { path }));
  api.getRepositoryState.mockResolvedValue(state());
  api.listRefs.mockResolvedValue(listing('r1'));
  api.listRemotes.mockResolvedValue([]);
  api.listCommits.mockResolvedValue({ commits: [commit('c1')], nextCursor: null });
  api.listActivity.mockResolvedValue([]);
  api.getRepositoryFingerprint.mockResolvedValue('f1');
  return api;
}

/** A promise with its resolve and reject handles, for answers that arrive late. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
