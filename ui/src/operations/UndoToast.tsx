// The undo toast at the bottom centre, above the commit form when that is there: offers to undo
// the operation just made (or to redo what an undo took back). It goes away by itself after a
// while, but not while the pointer rests on it.
import { useEffect, useState } from 'react';
import type { UndoOffer } from '../stores/appStore';
import { appStore, useAppStore } from '../stores/app';
import { Icon } from '../widgets/Icon';
import { useToastBottom } from '../widgets/toastFloor';
import { undoLastOperation } from './checkpoints';

export const UNDO_TOAST_MS = 12_000;
const BOTTOM = 64;
const HEIGHT = 44;

export function UndoToast() {
  const undo = useAppStore((s) => s.undo);
  // Each offer is a toast of its own, so one that went away under the pointer (its × or Undo
  // clicked) leaves no "pointer over it" behind for the next.
  return undo ? <Toast key={`${undo.checkpointId}:${undo.kind}`} undo={undo} /> : null;
}

function Toast({ undo }: { undo: UndoOffer }) {
  const busy = useAppStore((s) => s.operation !== null);
  const dismiss = useAppStore((s) => s.dismissUndo);
  const bottom = useToastBottom(BOTTOM, HEIGHT);
  const [hovered, setHovered] = useState(false);

  useEffect(() => {
    if (hovered) return;
    const timer = setTimeout(() => {
      if (appStore.getState().undo === undo) dismiss();
    }, UNDO_TOAST_MS);
    return () => clearTimeout(timer);
  }, [undo, hovered, dismiss]);

  const redo = undo.kind === 'restore';
  return (
    <div
      role="status"
      aria-label={redo ? 'Redo' : 'Undo'}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      style={{ bottom }}
      className="fixed left-1/2 z-30 flex max-w-[90vw] -translate-x-1/2 items-center gap-3 rounded-lg border border-line-strong bg-raised px-3 py-2 shadow-xl"
    >
      <Icon name="check" className="shrink-0 text-add" />
      <span className="min-w-0 truncate">{redo ? `Undone. ${undo.summary}` : undo.summary}</span>
      <button
        type="button"
        disabled={busy}
        onClick={() => void undoLastOperation(undo)}
        className="inline-flex shrink-0 items-center gap-1 rounded border border-line-strong px-2 py-0.5 font-medium hover:bg-hover disabled:opacity-40"
      >
        <Icon name="undo" />
        {redo ? 'Redo' : 'Undo'}
      </button>
      <button type="button" aria-label="Dismiss" title="Dismiss" onClick={dismiss} className="shrink-0 rounded p-1 text-fg-muted hover:bg-hover">
        <Icon name="close" />
      </button>
    </div>
  );
}
