// The undo toast at the bottom centre: offers to undo the operation just made (or to redo what an
// undo took back). It goes away by itself after a while, but not while the pointer rests on it.
import { useEffect, useState } from 'react';
import { appStore, useAppStore } from '../stores/app';
import { Icon } from '../widgets/Icon';
import { undoLastOperation } from './checkpoints';

export const UNDO_TOAST_MS = 12_000;

export function UndoToast() {
  const undo = useAppStore((s) => s.undo);
  const busy = useAppStore((s) => s.operation !== null);
  const dismiss = useAppStore((s) => s.dismissUndo);
  const [hovered, setHovered] = useState(false);

  useEffect(() => {
    if (!undo || hovered) return;
    const timer = setTimeout(() => {
      if (appStore.getState().undo === undo) dismiss();
    }, UNDO_TOAST_MS);
    return () => clearTimeout(timer);
  }, [undo, hovered, dismiss]);

  if (!undo) return null;
  const redo = undo.kind === 'restore';
  return (
    <div
      role="status"
      aria-label={redo ? 'Redo' : 'Undo'}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      className="fixed bottom-16 left-1/2 z-30 flex max-w-[90vw] -translate-x-1/2 items-center gap-3 rounded-lg border border-line-strong bg-raised px-3 py-2 shadow-xl"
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
