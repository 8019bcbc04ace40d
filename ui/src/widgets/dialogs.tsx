// The three modal dialogs (prompt, confirm, choice), one at a time in a store of their own.
// Each opener returns a promise of the answer; opening another dialog cancels the open one.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { create } from 'zustand';
import { useFocusTrap } from './focusTrap';

export interface PromptRequest {
  title: string;
  message?: ReactNode;
  label: string;
  initial?: string;
  confirmLabel: string;
  check?: (value: string) => Promise<string | null>;
  option?: { label: string; initial: boolean };
  select?: { label: string; options: { value: string; label: string }[]; initial: string };
}
export interface PromptAnswer {
  value: string;
  option: boolean;
  selected: string | undefined;
}
export interface ConfirmRequest {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  danger?: boolean;
}
export interface ChoiceRequest {
  title: string;
  message: ReactNode;
  choices: { value: string; label: string; description?: string }[];
}

type Open =
  | { type: 'prompt'; request: PromptRequest; answer: (a: PromptAnswer | null) => void }
  | { type: 'confirm'; request: ConfirmRequest; answer: (a: boolean) => void }
  | { type: 'choice'; request: ChoiceRequest; answer: (a: string | null) => void };

export const useDialogs = create<{ open: Open | null; seq: number }>()(() => ({ open: null, seq: 0 }));

function cancelOpen(): void {
  const open = useDialogs.getState().open;
  if (!open) return;
  useDialogs.setState({ open: null });
  if (open.type === 'confirm') open.answer(false);
  else open.answer(null);
}

function openDialog<T>(make: (answer: (a: T) => void) => Open): Promise<T> {
  cancelOpen();
  return new Promise<T>((resolve) => {
    const open = make((a: T) => {
      if (useDialogs.getState().open === open) useDialogs.setState({ open: null });
      resolve(a);
    });
    useDialogs.setState((s) => ({ open, seq: s.seq + 1 }));
  });
}

export const promptDialog = (request: PromptRequest) =>
  openDialog<PromptAnswer | null>((answer) => ({ type: 'prompt', request, answer }));
export const confirmDialog = (request: ConfirmRequest) =>
  openDialog<boolean>((answer) => ({ type: 'confirm', request, answer }));
export const choiceDialog = (request: ChoiceRequest) =>
  openDialog<string | null>((answer) => ({ type: 'choice', request, answer }));

function DialogFrame({ title, onCancel, children }: { title: string; onCancel: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, true);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      onCancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onCancel]);
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40" onPointerDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={ref} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} className="w-[440px] max-w-[90vw] rounded-lg border border-line-strong bg-raised p-4 shadow-2xl outline-none">
        <h2 className="mb-3 text-[15px] font-semibold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

const button = 'rounded border border-line-strong px-3 py-1 hover:bg-hover disabled:opacity-40';
const primary = 'rounded bg-accent px-3 py-1 font-medium text-accent-fg disabled:opacity-40';

function PromptView({ request, answer }: { request: PromptRequest; answer: (a: PromptAnswer | null) => void }) {
  const [value, setValue] = useState(request.initial ?? '');
  const [option, setOption] = useState(request.option?.initial ?? false);
  const [selected, setSelected] = useState(request.select?.initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [checking, setChecking] = useState(Boolean(request.check));
  const field = useRef<HTMLInputElement>(null);
  const asked = useRef(0);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  useEffect(() => {
    if (!request.check) return;
    const ticket = ++asked.current;
    setChecking(true);
    const timer = setTimeout(() => {
      request.check!(value.trim()).then(
        (p) => ticket === asked.current && (setProblem(p), setChecking(false)),
        () => ticket === asked.current && (setProblem(null), setChecking(false)),
      );
    }, 120);
    return () => clearTimeout(timer);
  }, [value, request]);

  const trimmed = value.trim();
  const blocked = trimmed === '' || problem !== null || checking;
  const confirm = () => !blocked && answer({ value: trimmed, option, selected });
  return (
    <DialogFrame title={request.title} onCancel={() => answer(null)}>
      {request.message && <div className="mb-3 text-fg-muted">{request.message}</div>}
      {request.select && (
        <label className="mb-2 block">
          <span className="mb-1 block text-fg-muted">{request.select.label}</span>
          <select value={selected} onChange={(e) => setSelected(e.target.value)} className="w-full rounded border border-line-strong bg-surface px-2 py-1">
            {request.select.options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="block">
        <span className="mb-1 block text-fg-muted">{request.label}</span>
        <input
          ref={field}
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && (e.preventDefault(), confirm())}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          className="selectable w-full rounded border border-line-strong bg-surface px-2 py-1 font-mono outline-none focus:border-accent"
        />
      </label>
      <p className="mt-1 min-h-[1.45em] text-danger">{problem}</p>
      {request.option && (
        <label className="mt-1 flex items-center gap-2">
          <input type="checkbox" checked={option} onChange={(e) => setOption(e.target.checked)} />
          {request.option.label}
        </label>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={button} onClick={() => answer(null)}>
          Cancel
        </button>
        <button type="button" className={primary} disabled={blocked} onClick={confirm}>
          {request.confirmLabel}
        </button>
      </div>
    </DialogFrame>
  );
}

function ConfirmView({ request, answer }: { request: ConfirmRequest; answer: (a: boolean) => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <DialogFrame title={request.title} onCancel={() => answer(false)}>
      <div className="text-fg-muted">{request.message}</div>
      <div className="mt-4 flex justify-end gap-2">
        <button ref={cancel} type="button" className={button} onClick={() => answer(false)}>
          Cancel
        </button>
        <button type="button" className={request.danger ? 'rounded bg-danger px-3 py-1 font-medium text-accent-fg' : primary} onClick={() => answer(true)}>
          {request.confirmLabel}
        </button>
      </div>
    </DialogFrame>
  );
}

function ChoiceView({ request, answer }: { request: ChoiceRequest; answer: (a: string | null) => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <DialogFrame title={request.title} onCancel={() => answer(null)}>
      <div className="mb-3 text-fg-muted">{request.message}</div>
      <div className="space-y-2">
        {request.choices.map((c) => (
          <button key={c.value} type="button" onClick={() => answer(c.value)} className="block w-full rounded-md border border-line-strong px-3 py-2 text-left hover:bg-hover">
            <span className="block font-medium">{c.label}</span>
            {c.description && <span className="block text-fg-faint">{c.description}</span>}
          </button>
        ))}
      </div>
      <div className="mt-4 flex justify-end">
        <button ref={cancel} type="button" className={button} onClick={() => answer(null)}>
          Cancel
        </button>
      </div>
    </DialogFrame>
  );
}

export function DialogHost() {
  const open = useDialogs((s) => s.open);
  const seq = useDialogs((s) => s.seq);
  if (!open) return null;
  if (open.type === 'prompt') return <PromptView key={seq} request={open.request} answer={open.answer} />;
  if (open.type === 'confirm') return <ConfirmView key={seq} request={open.request} answer={open.answer} />;
  return <ChoiceView key={seq} request={open.request} answer={open.answer} />;
}
