// The sidebar: working changes and the collapsible ref, stash and worktree sections.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { RefEntry, RefKind } from '../api/types';
import { useAppStore } from '../stores/app';
import { flows } from '../flows/registry';
import { Icon, type IconName } from '../widgets/Icon';
import { isMenuKey, openContextMenu, openContextMenuBelow } from '../widgets/ContextMenu';
import { formatRelative, shortId } from '../widgets/format';

const FIRST_ROWS = 200;
const MORE_ROWS = 1000;

function Section({ title, icon, count, empty, children }: { title: string; icon: IconName; count: number; empty: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="mt-2">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-1.5 px-2 py-1 text-[11px] font-semibold uppercase tracking-wide text-fg-faint hover:text-fg-muted">
        <Icon name={open ? 'chevronDown' : 'chevronRight'} size={12} className="shrink-0" />
        <Icon name={icon} size={12} className="shrink-0" />
        <span title={title} className="min-w-0 flex-1 truncate text-left">
          {title}
        </span>
        <span className="shrink-0 font-normal">{count}</span>
      </button>
      {open &&
        (count === 0 ? (
          <p title={empty} className="truncate px-7 py-1 text-fg-faint">
            {empty}
          </p>
        ) : (
          <ul>{children}</ul>
        ))}
    </section>
  );
}

function ShowMore<T>({ items, render }: { items: T[]; render: (item: T) => ReactNode }) {
  const [shown, setShown] = useState(FIRST_ROWS);
  const reveal = useRef<{ list: Element; index: number } | null>(null);
  const hidden = items.length - shown;
  // The first row that a press shows takes the focus, so the keyboard goes on where it was.
  useEffect(() => {
    const r = reveal.current;
    reveal.current = null;
    r?.list.children[r.index]?.querySelector<HTMLElement>('button')?.focus();
  }, [shown]);
  const showMore = (button: HTMLElement) => {
    const list = button.closest('ul');
    reveal.current = list ? { list, index: shown } : null;
    setShown(shown + MORE_ROWS);
  };
  return (
    <>
      {items.slice(0, shown).map(render)}
      {hidden > 0 && (
        <li>
          <button type="button" onClick={(e) => showMore(e.currentTarget)} className="px-7 py-1 text-accent hover:underline">
            Show more ({hidden.toLocaleString()} hidden)
          </button>
        </li>
      )}
    </>
  );
}

function RefRow({ entry, current, selected }: { entry: RefEntry; current: boolean; selected: boolean }) {
  const revealCommit = useAppStore((s) => s.revealCommit);
  const target = entry.targetId;
  const tooltip = target
    ? `${entry.name} → ${shortId(target)}${entry.upstream ? `\nUpstream: ${entry.upstream.replace(/^refs\/remotes\//, '')} (as of the last fetch)` : ''}`
    : `${entry.name} does not point at a commit`;
  const menu = (x: number, y: number) => flows.branchMenuItems && openContextMenu(x, y, flows.branchMenuItems(entry));
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    menu(e.clientX, e.clientY);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!isMenuKey(e) || !flows.branchMenuItems) return;
    e.preventDefault();
    openContextMenuBelow(e.currentTarget, flows.branchMenuItems(entry));
  };
  return (
    <li>
      <button
        type="button"
        title={tooltip}
        disabled={!target}
        onClick={() => target && void revealCommit(target)}
        onContextMenu={onContextMenu}
        onKeyDown={onKeyDown}
        className={`flex w-full items-center gap-1.5 py-0.5 pl-7 pr-2 text-left hover:bg-hover disabled:opacity-50 ${selected ? 'bg-accent-soft' : ''}`}
      >
        <span className={`truncate ${current ? 'font-semibold' : ''}`}>{entry.shortName}</span>
        {current && <span className="rounded bg-accent px-1 text-[10px] font-semibold text-accent-fg">HEAD</span>}
        {entry.symrefTarget && <span className="truncate text-fg-faint">→ {entry.symrefTarget.replace(/^refs\/remotes\//, '')}</span>}
        <span className="flex-1" />
        {entry.upstreamGone ? (
          <span className="shrink-0 text-[11px] text-warn">upstream gone</span>
        ) : (
          <span className="shrink-0 text-[11px] text-fg-faint">
            {entry.ahead ? `↑${entry.ahead}` : ''}
            {entry.ahead && entry.behind ? ' ' : ''}
            {entry.behind ? `↓${entry.behind}` : ''}
          </span>
        )}
      </button>
    </li>
  );
}

const sections: { kind: RefKind; title: string; icon: IconName; empty: string }[] = [
  { kind: 'localBranch', title: 'Local branches', icon: 'branch', empty: 'No branches yet' },
  { kind: 'remoteBranch', title: 'Remote branches', icon: 'cloud', empty: 'No remote branches' },
  { kind: 'tag', title: 'Tags', icon: 'tag', empty: 'No tags' },
];

export function Sidebar() {
  const refs = useAppStore((s) => s.refs);
  const repoState = useAppStore((s) => s.repoState);
  const view = useAppStore((s) => s.view);
  const setView = useAppStore((s) => s.setView);
  const selected = useAppStore((s) => s.selectedCommitId);
  const selectCommit = useAppStore((s) => s.selectCommit);
  const bare = repoState?.isBare ?? false;
  const entries = (repoState?.status?.entries ?? []).filter((e) => e.kind !== 'ignored');
  const conflicted = entries.filter((e) => e.kind === 'conflicted').length;
  const headRef = repoState?.head.kind === 'branch' ? repoState.head.refName : null;

  return (
    <nav aria-label="Repository" tabIndex={-1} className="focus-inset h-full overflow-y-auto bg-surface py-2">
      <button
        type="button"
        disabled={bare}
        aria-current={view === 'changes' ? 'page' : undefined}
        onClick={() => setView('changes')}
        className={`mx-1 flex w-[calc(100%-0.5rem)] items-center gap-2 rounded px-2 py-1 text-left hover:bg-hover disabled:opacity-50 ${view === 'changes' ? 'bg-active' : ''}`}
      >
        <Icon name="changes" className="shrink-0" />
        <span title="Working changes" className="min-w-0 flex-1 truncate">
          Working changes
        </span>
        {conflicted > 0 && <span className="shrink-0 whitespace-nowrap text-[11px] text-warn">{conflicted} conflicted</span>}
        <span className="shrink-0 text-fg-faint">{bare ? 'bare' : entries.length}</span>
      </button>
      {sections.map((s) => {
        const list = (refs?.refs ?? []).filter((r) => r.kind === s.kind);
        return (
          <Section key={s.kind} title={s.title} icon={s.icon} count={list.length} empty={s.empty}>
            <ShowMore
              items={list}
              render={(r) => <RefRow key={r.name} entry={r} current={r.name === headRef} selected={r.targetId !== null && r.targetId === selected} />}
            />
          </Section>
        );
      })}
      <Section title="Stashes" icon="stash" count={refs?.stashes.length ?? 0} empty="No stashes">
        {(refs?.stashes ?? []).map((st) => (
          <li key={st.commitId}>
            <button
              type="button"
              title={`stash@{${st.index}} · ${st.message}\nStashes are shown for inspection only in this version.`}
              onClick={() => selectCommit(st.commitId)}
              className={`flex w-full items-center gap-2 py-0.5 pl-7 pr-2 text-left hover:bg-hover ${selected === st.commitId ? 'bg-accent-soft' : ''}`}
            >
              <span className="flex-1 truncate">{st.message}</span>
              <span className="shrink-0 text-[11px] text-fg-faint">{formatRelative(st.time)}</span>
            </button>
          </li>
        ))}
      </Section>
      <Section title="Worktrees" icon="worktree" count={refs?.worktrees.length ?? 0} empty="No worktrees">
        {(refs?.worktrees ?? []).map((w) => {
          const last = w.path.split('/').filter(Boolean).pop() ?? w.path;
          const what = w.isBare ? 'bare' : w.branch ? w.branch.replace(/^refs\/heads\//, '') : `detached ${w.head ? shortId(w.head) : ''}`;
          const flags = `${w.isLocked ? ' · locked' : ''}${w.isPrunable ? ' · prunable' : ''}${w.isCurrent ? ' · this' : ''}`;
          return (
            <li key={w.path} className="flex items-center gap-2 py-0.5 pl-7 pr-2">
              <span title={w.path} className={`max-w-[65%] shrink-0 truncate ${w.isCurrent ? 'font-semibold' : ''}`}>
                {last}
              </span>
              <span className="truncate text-fg-faint">
                {what}
                {flags}
              </span>
            </li>
          );
        })}
      </Section>
    </nav>
  );
}
