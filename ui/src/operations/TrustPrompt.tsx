// The trust prompt: an operation was refused because the repository's config would run programs
// (hooks, filters); the user trusts the repository and the operation is retried, or cancels.
import { useEffect, useRef } from 'react';
import { useAppStore } from '../stores/app';
import { useFocusTrap } from '../widgets/focusTrap';

const button = 'rounded border border-line-strong px-3 py-1 hover:bg-hover';
const primary = 'rounded bg-accent px-3 py-1 font-medium text-accent-fg';

export function TrustPrompt() {
  const prompt = useAppStore((s) => s.trustPrompt);
  const name = useAppStore((s) => s.repo?.name ?? null);
  const answer = useAppStore((s) => s.answerTrustPrompt);
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const open = prompt !== null;
  useFocusTrap(box, open);
  useEffect(() => {
    if (!open) return;
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      void answer(false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, answer]);
  if (!prompt) return null;
  const title = `Trust ${name ?? 'this repository'}?`;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
      <div ref={box} role="alertdialog" aria-modal="true" aria-label={title} tabIndex={-1} className="w-[480px] max-w-[90vw] rounded-lg border border-line-strong bg-raised p-4 shadow-2xl outline-none">
        <h2 className="mb-3 text-[15px] font-semibold">{title}</h2>
        <p className="text-fg-muted">This repository's config runs these programs during Git operations. They run only if you trust it.</p>
        <ul aria-label="Programs" tabIndex={0} className="focus-inset selectable mt-2 max-h-40 overflow-auto rounded border border-line bg-surface px-2 py-1 font-mono text-[12px]">
          {prompt.programs.map((p, i) => (
            <li key={i} dir="auto" className="break-words">
              {`${p.source === 'hook' ? `hook: ${p.name}` : p.name} — ${p.purpose}`}
            </li>
          ))}
        </ul>
        <div className="mt-4 flex justify-end gap-2">
          <button ref={cancel} type="button" className={button} onClick={() => void answer(false)}>
            Cancel
          </button>
          <button type="button" className={primary} onClick={() => void answer(true)}>
            Trust and continue
          </button>
        </div>
      </div>
    </div>
  );
}
