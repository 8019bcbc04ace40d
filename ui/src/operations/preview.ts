// The page-wide PreviewStore and the starters that open it for a merge, rebase, cherry-pick or
// squash; each does nothing without a repository or when its target branch is none.
import { useStore } from 'zustand';
import { backend } from '../api/backend';
import type { GitOperation } from '../api/types';
import { appStore } from '../stores/app';
import { createPreviewStore, currentBranch, squashOperation, type PreviewState } from './previewStore';

export const previewStore = createPreviewStore(backend, appStore);

export function usePreviewStore<T>(selector: (state: PreviewState) => T): T {
  return useStore(previewStore, selector);
}

export function openPreview(operation: GitOperation): void {
  if (!appStore.getState().repo) return;
  void previewStore.getState().openPreview(operation);
}

const targetOr = (target: string | undefined) => target ?? currentBranch(appStore.getState());

export function previewMerge(source: string, target?: string): void {
  const branch = targetOr(target);
  if (branch) openPreview({ kind: 'merge', source, target: branch, noFastForward: false });
}

export function previewRebase(onto: string, branch?: string): void {
  const name = targetOr(branch);
  if (name) openPreview({ kind: 'rebase', branch: name, onto });
}

export function previewCherryPick(commits: string[], target?: string): void {
  const branch = targetOr(target);
  if (branch) openPreview({ kind: 'cherryPick', commits, target: branch });
}

export function previewSquash(from: string, branch: string, tip: string): void {
  if (!branch) return;
  const operation = squashOperation(appStore.getState().history, from, branch, tip);
  if (operation) openPreview(operation);
}
