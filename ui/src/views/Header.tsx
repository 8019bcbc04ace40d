// The header: repository menu, branch switcher, view tabs, remote toolbar, search and buttons.
import { useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { useHeaderFit } from './headerFit';
import { useAppStore } from '../stores/app';
import type { View } from '../stores/appStore';
import { shortcutLabel } from '../stores/shortcuts';
import { flows } from '../flows/registry';
import { Icon } from '../widgets/Icon';
import { IconButton } from '../widgets/basics';
import { openContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { shortId } from '../widgets/format';

// The repository and branch names give up width last, when the header is at its tightest.
const shortenedName = 'shrink-0 group-data-[fit=tight]/header:min-w-16 group-data-[fit=tight]/header:shrink';

/** A remote button's name: hidden once the header shows the remote buttons as icons (still named for assistive technology). */
function RemoteLabel({ text }: { text: string }) {
  return <span className="group-data-[fit=icons]/header:sr-only group-data-[fit=tight]/header:sr-only">{text}</span>;
}

/** The item a menu key moves the focus to, wrapping round; from none, Down goes to the first and Up to the last. */
function menuKeyTarget(items: HTMLElement[], key: string): HTMLElement | undefined {
  const n = items.length;
  const at = items.indexOf(document.activeElement as HTMLElement);
  if (key === 'Home') return items[0];
  if (key === 'End') return items[n - 1];
  if (key === 'ArrowDown') return items[at < 0 ? 0 : (at + 1) % n];
  if (key === 'ArrowUp') return items[at < 0 ? n - 1 : (at - 1 + n) % n];
  return undefined;
}

// The repository menu takes the focus when it opens; the arrow keys, Home and End move between its
// enabled items; Escape and choosing an item give the focus back to its button; Tab goes on from
// that button; it closes when the focus leaves it.
function RepositoryMenu() {
  const repo = useAppStore((s) => s.repo);
  const repositories = useAppStore((s) => s.repositories);
  const openPath = useAppStore((s) => s.openPath);
  const openWithDialog = useAppStore((s) => s.openWithDialog);
  const closeRepository = useAppStore((s) => s.closeRepository);
  const setTrust = useAppStore((s) => s.setRepositoryTrust);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    menu.current?.focus();
    const onDown = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [open]);

  const closeToButton = () => {
    setOpen(false);
    trigger.current?.focus();
  };
  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') return (e.preventDefault(), closeToButton());
    // Tab leaves the menu for the control after (or, with Shift, before) its button.
    if (e.key === 'Tab') return closeToButton();
    const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)')];
    const next = menuKeyTarget(items, e.key);
    if (!next) return;
    e.preventDefault();
    next.focus();
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (open && !e.currentTarget.contains(e.relatedTarget)) setOpen(false);
  };

  const others = repositories.filter((r) => r.id !== repo?.id);
  const item = 'block w-full truncate px-3 py-1.5 text-left outline-none hover:bg-hover focus:bg-accent-soft disabled:opacity-50 disabled:hover:bg-transparent';
  const act = (fn: () => void) => () => {
    closeToButton();
    fn();
  };
  return (
    <div ref={box} className={`relative ${shortenedName}`} onBlur={onBlur}>
      <button
        ref={trigger}
        type="button"
        title={repo?.path}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-7 max-w-56 items-center gap-1.5 rounded px-2 font-semibold hover:bg-hover group-data-[fit=tight]/header:max-w-full"
      >
        <Icon name="folder" className="shrink-0 text-fg-muted" />
        <span className="truncate">{repo?.name ?? 'No repository'}</span>
        <Icon name="chevronDown" size={12} className="shrink-0 text-fg-faint" />
      </button>
      {open && (
        <div ref={menu} role="menu" tabIndex={-1} onKeyDown={onMenuKey} className="absolute left-0 top-8 z-30 w-80 rounded-md border border-line-strong bg-raised py-1 shadow-xl outline-none">
          <div className="px-3 pb-0.5 pt-1.5 text-[11px] font-medium text-fg-faint">Recent</div>
          {others.map((r) => (
            <button key={r.id} role="menuitem" type="button" disabled={!r.exists} className={item} onClick={act(() => void openPath(r.path))}>
              <span className="block truncate">{r.name}</span>
              <span className="block truncate text-[11px] text-fg-faint">{r.exists ? r.path : `${r.path} (folder not found)`}</span>
            </button>
          ))}
          {others.length > 0 && <div role="separator" className="my-1 h-px bg-line" />}
          <button role="menuitem" type="button" className={`${item} flex justify-between`} onClick={act(() => void openWithDialog())}>
            <span>Open repository…</span>
            <span className="text-fg-faint">{shortcutLabel('O')}</span>
          </button>
          {flows.openRepositoryPage && flows.hasGitHubRemote?.() && (
            <button role="menuitem" type="button" className={item} onClick={act(() => flows.openRepositoryPage!())}>
              View on GitHub
            </button>
          )}
          {repo?.trusted && (
            <button role="menuitem" type="button" title="Hooks and filters will need approval again" className={`${item} flex items-center gap-2`} onClick={act(() => void setTrust(false))}>
              <Icon name="shield" /> Stop trusting this repository
            </button>
          )}
          <button role="menuitem" type="button" className={item} onClick={act(closeRepository)}>
            Close repository
          </button>
        </div>
      )}
    </div>
  );
}

function BranchSwitcher() {
  const repoState = useAppStore((s) => s.repoState);
  const refs = useAppStore((s) => s.refs);
  const busy = useAppStore((s) => s.operation !== null);
  const revealCommit = useAppStore((s) => s.revealCommit);
  if (!repoState) return null;
  const head = repoState.head;
  const target = head.target;
  let text: string;
  let title: string;
  if (head.kind === 'branch') {
    text = head.shortName;
    title = target ? `${head.shortName} at ${shortId(target)}` : head.shortName;
  } else {
    text = `Detached at ${shortId(head.target)}`;
    title = 'Detached HEAD';
  }
  const openMenu = (el: HTMLElement) => {
    const locals = (refs?.refs ?? []).filter((r) => r.kind === 'localBranch');
    const items: MenuItem[] = [{ heading: locals.length ? 'Switch to branch' : 'No other branches' }];
    for (const b of locals) {
      const current = head.kind === 'branch' && head.refName === b.name;
      items.push({
        label: current ? `✓ ${b.shortName}` : b.shortName,
        disabled: current || busy || repoState.isBare || !flows.switchToBranch,
        onSelect: () => flows.switchToBranch?.(b.shortName),
      });
    }
    if (target) {
      items.push({ separator: true });
      if (flows.newBranchDialog) items.push({ label: 'New branch from HEAD…', disabled: busy, onSelect: () => flows.newBranchDialog!(target) });
      items.push({ label: 'Show HEAD in graph', onSelect: () => void revealCommit(target) });
      if (flows.createPullRequest && flows.canCreatePullRequest?.()) items.push({ label: 'Create pull request', disabled: busy, onSelect: () => flows.createPullRequest!() });
    }
    const r = el.getBoundingClientRect();
    openContextMenu(r.left, r.bottom + 4, items);
  };
  return (
    <button type="button" title={title} onClick={(e) => openMenu(e.currentTarget)} className={`flex h-7 max-w-64 items-center gap-1.5 rounded px-2 hover:bg-hover ${shortenedName}`}>
      <Icon name="branch" className="shrink-0 text-fg-muted" />
      <span className={`truncate ${head.kind === 'detached' ? 'text-warn' : ''}`}>{text}</span>
      {head.kind === 'branch' && !target && <span className="shrink-0 text-fg-faint">no commits yet</span>}
      <Icon name="chevronDown" size={12} className="shrink-0 text-fg-faint" />
    </button>
  );
}

const tabs: { view: View; label: string; key: string }[] = [
  { view: 'graph', label: 'Graph', key: '1' },
  { view: 'history', label: 'History', key: '2' },
  { view: 'changes', label: 'Changes', key: '3' },
];

function ViewTabs() {
  const view = useAppStore((s) => s.view);
  const setView = useAppStore((s) => s.setView);
  const bare = useAppStore((s) => s.repoState?.isBare ?? false);
  return (
    <div role="tablist" aria-label="View" className="flex shrink-0 rounded-md bg-surface p-0.5">
      {tabs.map((t) => (
        <button
          key={t.view}
          role="tab"
          type="button"
          aria-selected={view === t.view}
          disabled={t.view === 'changes' && bare}
          title={`${t.label} (${shortcutLabel(t.key)})`}
          onClick={() => setView(t.view)}
          className={`rounded px-2.5 py-0.5 disabled:opacity-40 ${view === t.view ? 'bg-active text-fg' : 'text-fg-muted hover:text-fg'}`}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

function Badge({ n }: { n: number | null | undefined }) {
  return n ? <span className="rounded-full bg-accent-soft px-1.5 text-[11px] text-accent">{n}</span> : null;
}

function RemoteToolbar() {
  const repoState = useAppStore((s) => s.repoState);
  const remotes = useAppStore((s) => s.remotes);
  const busy = useAppStore((s) => s.operation !== null);
  if (!repoState || repoState.isBare) return null;
  const head = repoState.head;
  const onBranch = head.kind === 'branch' && head.target !== null;
  const stopped = repoState.operation !== null;
  const upstream = repoState.status?.upstream ?? null;
  const button = 'inline-flex h-7 shrink-0 items-center gap-1 whitespace-nowrap rounded px-2 text-fg-muted hover:bg-hover hover:text-fg disabled:opacity-40 disabled:hover:bg-transparent';

  if (remotes && remotes.length === 0) {
    if (!flows.openPublishDialog) return null;
    return (
      <button type="button" className={button} disabled={busy || !onBranch} title={onBranch ? 'Publish to GitHub' : undefined} onClick={() => flows.openPublishDialog!()}>
        <Icon name="cloud" /> <RemoteLabel text={onBranch ? 'Publish repository' : 'Nothing to publish yet'} />
      </button>
    );
  }
  const pullTitle = stopped ? 'Operation in progress' : head.kind !== 'branch' ? 'Not on a branch' : upstream ? `Pull from ${upstream.name}` : 'No upstream branch';
  const pushTitle = head.kind !== 'branch' ? 'Not on a branch' : upstream ? `Push to ${upstream.name}` : 'Push and set upstream';
  const blocked = busy || !onBranch || stopped;
  return (
    <div className="flex shrink-0 items-center">
      {flows.fetchAll && (
        <button type="button" className={button} disabled={busy} title="Fetch all remotes" onClick={() => flows.fetchAll!()}>
          <Icon name="fetch" /> <RemoteLabel text="Fetch" />
        </button>
      )}
      {flows.pullCurrentBranch && (
        <button type="button" className={button} disabled={blocked} title={pullTitle} onClick={() => flows.pullCurrentBranch!()}>
          <Icon name="arrowDown" /> <RemoteLabel text="Pull" /> <Badge n={upstream?.behind} />
        </button>
      )}
      {flows.pushCurrentBranch && (
        <button type="button" className={button} disabled={blocked} title={pushTitle} onClick={() => flows.pushCurrentBranch!()}>
          <Icon name="arrowUp" /> <RemoteLabel text="Push" /> <Badge n={upstream?.ahead} />
        </button>
      )}
      {flows.createPullRequest && flows.canCreatePullRequest?.() && (
        <button type="button" className={button} disabled={blocked} title="Create pull request on GitHub" onClick={() => flows.createPullRequest!()}>
          <Icon name="pullRequest" /> <RemoteLabel text="Pull request" />
        </button>
      )}
    </div>
  );
}

function SearchField() {
  const text = useAppStore((s) => s.searchText);
  const setSearchText = useAppStore((s) => s.setSearchText);
  const runFullSearch = useAppStore((s) => s.runFullSearch);
  const setView = useAppStore((s) => s.setView);
  return (
    <label className="flex h-7 w-72 min-w-40 items-center group-data-[fit=tight]/header:w-40 gap-1.5 rounded-md border border-line bg-surface px-2 focus-within:border-accent">
      <Icon name="search" className="shrink-0 text-fg-faint" />
      <input
        data-search-field
        value={text}
        placeholder={`Search commits  ${shortcutLabel('F')}`}
        aria-label="Search commits"
        spellCheck={false}
        onChange={(e) => setSearchText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            setView('history');
            void runFullSearch();
          } else if (e.key === 'Escape') {
            setSearchText('');
            e.currentTarget.blur();
          }
        }}
        className="selectable min-w-0 flex-1 text-ellipsis bg-transparent outline-none placeholder:text-fg-faint"
      />
    </label>
  );
}

export function Header() {
  const refreshing = useAppStore((s) => s.refreshing);
  const refresh = useAppStore((s) => s.refresh);
  const theme = useAppStore((s) => s.theme);
  const setTheme = useAppStore((s) => s.setTheme);
  const remotes = useAppStore((s) => s.remotes);
  const header = useRef<HTMLElement>(null);
  useHeaderFit(header);
  return (
    <header ref={header} className="group/header flex h-11 shrink-0 items-center gap-2 border-b data-[fit=icons]:gap-1 data-[fit=tight]:gap-1 border-line bg-surface px-2">
      <RepositoryMenu />
      <BranchSwitcher />
      <ViewTabs />
      <RemoteToolbar />
      <div className="flex-1" />
      <SearchField />
      {flows.openPalette && (
        <button type="button" title={`All commands (${shortcutLabel('K')})`} onClick={() => flows.openPalette!('all')} className="h-7 shrink-0 whitespace-nowrap rounded px-2 text-fg-muted hover:bg-hover">
          {shortcutLabel('K')}
        </button>
      )}
      {remotes && flows.openRepositoryPage && flows.hasGitHubRemote?.() && <IconButton icon="external" label="View on GitHub" onClick={() => flows.openRepositoryPage!()} />}
      <IconButton icon="refresh" label={`Refresh (${shortcutLabel('R')})`} disabled={refreshing} onClick={() => void refresh()} />
      {theme === 'dark' ? (
        <IconButton icon="sun" label="Switch to light theme" onClick={() => setTheme('light')} />
      ) : (
        <IconButton icon="moon" label="Switch to dark theme" onClick={() => setTheme('dark')} />
      )}
    </header>
  );
}
