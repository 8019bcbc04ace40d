// BackendApi: one awaitable method per core command; the only place that knows command names.
import { invokeCommand } from './invoke';
import type { GitInfo } from './types';

export const backend = {
  getGitInfo: () => invokeCommand<GitInfo>('get_git_info'),
};

export type BackendApi = typeof backend;
