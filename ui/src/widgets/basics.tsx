// Small shared widgets: spinner, empty state, error box, icon button, ref pill, status letter.
import type { ReactNode } from 'react';
import type { AppError } from '../api/errors';
import type { ChangeKind, RefEntry } from '../api/types';
import { Icon, type IconName } from './Icon';

export function Spinner({ label }: { label?: string }) {
  return (
    <span role="status" className="inline-flex items-center gap-2 text-fg-muted">
      <span className="inline-block size-3 animate-spin rounded-full border-2 border-line-strong border-t-accent" aria-hidden="true" />
      {label && <span>{label}</span>}
    </span>
  );
}

export function EmptyState({ title, text }: { title: string; text?: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center">
      <p className="font-medium text-fg-muted">{title}</p>
      {text && <p className="text-fg-faint">{text}</p>}
    </div>
  );
}

export function ErrorBox({ error, retry, compact }: { error: AppError; retry?: () => void; compact?: boolean }) {
  return (
    <div role="alert" className={`flex gap-2 rounded-md border border-danger bg-del-bg ${compact ? 'px-3 py-2' : 'p-3'}`}>
      <Icon name="warning" className="mt-0.5 shrink-0 text-danger" />
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-bold">{error.message}</p>
        {error.detail && (
          <pre tabIndex={0} aria-label="Details" className="focus-inset selectable max-h-32 overflow-auto whitespace-pre-wrap break-words font-mono text-[11px] text-fg-muted">{error.detail}</pre>
        )}
        {error.recovery?.map((line, i) => <p key={i}>{line}</p>)}
        {retry && (
          <button type="button" onClick={retry} className="mt-1 rounded border border-line-strong px-2 py-0.5 hover:bg-hover">
            Try again
          </button>
        )}
      </div>
    </div>
  );
}

export function IconButton({
  icon,
  label,
  active,
  disabled,
  onClick,
  children,
}: {
  icon: IconName;
  label: string;
  active?: boolean;
  disabled?: boolean;
  onClick?: () => void;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex h-7 min-w-7 items-center justify-center gap-1 rounded px-1.5 text-fg-muted hover:bg-hover hover:text-fg disabled:opacity-40 disabled:hover:bg-transparent ${active ? 'bg-active text-fg' : ''}`}
    >
      <Icon name={icon} />
      {children}
    </button>
  );
}

const refIcons: Record<string, IconName> = { localBranch: 'branch', remoteBranch: 'cloud', tag: 'tag' };
const refWords: Record<string, string> = { localBranch: 'Branch', remoteBranch: 'Remote branch', tag: 'Tag' };

export function RefPill({ refEntry, current, shrink }: { refEntry: RefEntry; current?: boolean; shrink?: boolean }) {
  const colours =
    refEntry.kind === 'tag'
      ? 'bg-warn-bg text-warn'
      : refEntry.kind === 'remoteBranch'
        ? 'bg-hover text-fg-muted'
        : current
          ? 'bg-accent text-accent-fg'
          : 'bg-accent-soft text-accent';
  const title = `${refWords[refEntry.kind] ?? 'Ref'} ${refEntry.shortName}${current ? ' (checked out)' : ''}`;
  return (
    <span title={title} className={`inline-flex max-w-[180px] items-center gap-1 rounded-full px-2 py-px text-[11px] font-medium ${colours} ${shrink ? 'min-w-0 shrink' : 'shrink-0'}`}>
      <Icon name={refIcons[refEntry.kind] ?? 'branch'} size={11} className="shrink-0" />
      <span className="truncate">{refEntry.shortName}</span>
    </span>
  );
}

export function DetachedHeadBadge() {
  return (
    <span title="HEAD is detached at this commit" className="rounded-full bg-accent px-2 py-px text-[11px] font-medium text-accent-fg">
      HEAD
    </span>
  );
}

export const changeLetters: Record<ChangeKind, { letter: string; label: string; colour: string }> = {
  unmodified: { letter: ' ', label: 'Unmodified', colour: 'text-fg-muted' },
  modified: { letter: 'M', label: 'Modified', colour: 'text-fg-muted' },
  added: { letter: 'A', label: 'Added', colour: 'text-add' },
  deleted: { letter: 'D', label: 'Deleted', colour: 'text-del' },
  renamed: { letter: 'R', label: 'Renamed', colour: 'text-accent' },
  copied: { letter: 'C', label: 'Copied', colour: 'text-add' },
  typeChanged: { letter: 'T', label: 'Type changed', colour: 'text-fg-muted' },
  unmerged: { letter: 'U', label: 'Conflicted', colour: 'text-warn' },
  unknown: { letter: '?', label: 'Unknown', colour: 'text-fg-muted' },
};

export function StatusLetter({ kind }: { kind: ChangeKind }) {
  const { letter, label, colour } = changeLetters[kind] ?? changeLetters.unknown;
  return (
    <span role="img" title={label} aria-label={label} className={`inline-flex size-[18px] shrink-0 items-center justify-center rounded-sm border border-line bg-raised font-mono text-[11px] leading-none font-bold ${colour}`}>
      {letter}
    </span>
  );
}
