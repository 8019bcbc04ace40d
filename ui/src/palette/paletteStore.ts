// PaletteStore: whether the command palette is open, in which mode, and the checkpoints loaded
// for its checkpoints mode. `opening` counts openings so that every opening (and every change of
// mode) mounts a fresh palette view with an empty query.
//
//   openPalette('merge');          // from a command, a shortcut or the header button
//   await openCheckpointPalette(); // lists the checkpoints first; a failure is the operation error
import { create } from 'zustand';
import { backend } from '../api/backend';
import { normalizeError } from '../api/errors';
import type { Checkpoint } from '../api/types';
import { appStore } from '../stores/app';

export type PaletteMode = 'all' | 'branches' | 'merge' | 'rebase' | 'checkpoints';

export interface PaletteState {
  open: boolean;
  mode: PaletteMode;
  checkpoints: Checkpoint[];
  opening: number;
}

export const usePalette = create<PaletteState>()(() => ({ open: false, mode: 'all', checkpoints: [], opening: 0 }));

/** The dialog label, the query field's placeholder and the text of an empty list, by mode. */
export const modeTexts: Record<PaletteMode, { label: string; placeholder: string; empty: string }> = {
  all: { label: 'Command palette', placeholder: 'Type a command or branch name…', empty: 'No matching commands.' },
  branches: { label: 'Switch branch', placeholder: 'Switch to branch…', empty: 'No other branches to switch to.' },
  merge: { label: 'Merge', placeholder: 'Merge into current branch…', empty: 'No other branches.' },
  rebase: { label: 'Rebase', placeholder: 'Rebase the current branch onto…', empty: 'No other branches.' },
  checkpoints: { label: 'Restore a checkpoint', placeholder: 'Restore where a branch was before…', empty: 'No checkpoints yet.' },
};

export function openPalette(mode: PaletteMode = 'all'): void {
  usePalette.setState((s) => ({ open: true, mode, opening: s.opening + 1 }));
}

export function closePalette(): void {
  usePalette.setState({ open: false });
}

export async function openCheckpointPalette(): Promise<void> {
  const repo = appStore.getState().repo;
  if (!repo) return;
  let checkpoints: Checkpoint[];
  try {
    checkpoints = await backend.listCheckpoints(repo.id);
  } catch (e) {
    appStore.setState({ operationError: normalizeError(e) });
    return;
  }
  if (appStore.getState().repo?.id !== repo.id) return;
  usePalette.setState((s) => ({ open: true, mode: 'checkpoints', checkpoints, opening: s.opening + 1 }));
}
