// The inspector: the selected commit's details (refs, message, ids, people, parents), the parent
// a merge commit is compared against, and its changed files, each opening its diff.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../api/backend';
import type { AppError } from '../api/errors';
import { normalizeError } from '../api/errors';
import type { ChangedFile, CommitDetail, RefEntry } from '../api/types';
import { flows } from '../flows/registry';
import { useAppStore } from '../stores/app';
import { DetachedHeadBadge, EmptyState, ErrorBox, RefPill, Spinner, StatusLetter } from '../widgets/basics';
import { isMenuKey, openContextMenu } from '../widgets/ContextMenu';
import { Icon } from '../widgets/Icon';
import { VirtualList } from '../widgets/VirtualList';
import { formatCount, formatDateTime, shortId } from '../widgets/format';
import { CommitDetailsCache, commitDetailsCache, pathKey, splitPath } from './model';

export const FILE_ROW = 26;

type Loaded = { key: string; detail: CommitDetail | null; error: AppError | null };

/** The details of (commit, compared parent) from the cache or the core; late answers are dropped. */
function useCommitDetails(repoId: string | null, commitId: string | null, parentId: string | null) {
  const key = repoId && commitId ? CommitDetailsCache.key(repoId, commitId, parentId) : null;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [attempt, setAttempt] = useState(0);
  const current = useRef(key);
  current.current = key;
  useEffect(() => {
    if (!key || !repoId || !commitId) return;
    if (commitDetailsCache.get(key)) return;
    backend.getCommit(repoId, commitId, parentId).then(
      (detail) => {
        commitDetailsCache.set(key, detail);
        if (current.current === key) setLoaded({ key, detail, error: null });
      },
      (e) => {
        if (current.current === key) setLoaded({ key, detail: null, error: normalizeError(e) });
      },
    );
  }, [key, attempt, repoId, commitId, parentId]);
  const cached = key ? commitDetailsCache.get(key) : undefined;
  if (cached) return { detail: cached, error: null, retry: () => {} };
  const mine = loaded && loaded.key === key ? loaded : null;
  return {
    detail: mine?.detail ?? null,
    error: mine?.error ?? null,
    retry: () => {
      setLoaded(null);
      setAttempt((n) => n + 1);
    },
  };
}

function RefButton({ refEntry, current }: { refEntry: RefEntry; current: boolean }) {
  const items = flows.branchMenuItems;
  if (!items) return <RefPill refEntry={refEntry} current={current} />;
  const open = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    openContextMenu(r.left, r.bottom + 4, items(refEntry));
  };
  return (
    <button
      type="button"
      title={`${refEntry.shortName}: click for branch actions`}
      onClick={(e) => open(e.currentTarget)}
      onContextMenu={(e) => {
        e.preventDefault();
        open(e.currentTarget);
      }}
      onKeyDown={(e) => {
        if (!isMenuKey(e)) return;
        e.preventDefault();
        open(e.currentTarget);
      }}
      className="max-w-full rounded-full"
    >
      <RefPill refEntry={refEntry} current={current} />
    </button>
  );
}

/** Copies a text through the page's clipboard, or through a selection where that is not granted. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall back to copying a selection
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.className = 'fixed -left-[9999px]';
  document.body.append(field);
  field.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  field.remove();
  return ok;
}

function CopyId({ id }: { id: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      title="Copy full commit id"
      aria-label="Copy full commit id"
      onClick={() => {
        void copyText(id).then((ok) => ok && setCopied(true));
      }}
      className="inline-flex shrink-0 items-center gap-1 rounded px-1 text-fg-muted hover:bg-hover hover:text-fg"
    >
      <Icon name={copied ? 'check' : 'copy'} size={12} />
      {copied && <span className="text-[11px]">Copied</span>}
    </button>
  );
}

function Person({ label, name, email, time }: { label: string; name: string; email: string; time: number }) {
  return (
    <>
      <dt className="text-fg-faint">{label}</dt>
      <dd className="selectable min-w-0 break-words">
        {name} &lt;{email}&gt;
        <span className="block text-[12px] text-fg-muted">{formatDateTime(time)}</span>
      </dd>
    </>
  );
}

function FileRow({ file, shown, onOpen }: { file: ChangedFile; shown: boolean; onOpen: () => void }) {
  const [folder, name] = splitPath(file.path.display);
  const title = file.oldPath ? `${file.oldPath.display} → ${file.path.display}` : file.path.display;
  return (
    <button type="button" title={title} onClick={onOpen} className={`flex h-full w-full items-center gap-2 px-3 text-left ${shown ? 'bg-accent-soft' : 'hover:bg-hover'}`}>
      <StatusLetter kind={file.status} />
      <span className="min-w-0 flex-1 truncate">
        {file.oldPath && <span className="text-fg-muted">{file.oldPath.display} → </span>}
        <span className="text-fg-faint">{folder}</span>
        {name}
      </span>
      {file.isBinary ? (
        <span className="shrink-0 text-[11px] text-fg-faint">binary</span>
      ) : (
        <span className="shrink-0 font-mono text-[11px]">
          {file.additions ? <span className="text-add">+{file.additions}</span> : null}
          {file.additions && file.deletions ? ' ' : null}
          {file.deletions ? <span className="text-del">−{file.deletions}</span> : null}
        </span>
      )}
    </button>
  );
}

function Details({ detail }: { detail: CommitDetail }) {
  const refsByCommit = useAppStore((s) => s.refsByCommit);
  const head = useAppStore((s) => s.repoState?.head ?? null);
  const busy = useAppStore((s) => s.operation !== null);
  const diffTarget = useAppStore((s) => s.diffTarget);
  const revealCommit = useAppStore((s) => s.revealCommit);
  const setCompareParent = useAppStore((s) => s.setCompareParent);
  const setDiffTarget = useAppStore((s) => s.setDiffTarget);

  const refs = refsByCommit.get(detail.id) ?? [];
  const headRefName = head?.kind === 'branch' ? head.refName : null;
  const isHead = head?.target === detail.id;
  const detached = isHead && !refs.some((r) => r.name === headRefName);
  const newline = detail.message.indexOf('\n');
  const subject = newline < 0 ? detail.message : detail.message.slice(0, newline);
  const body = newline < 0 ? '' : detail.message.slice(newline + 1).trim();
  const a = detail.author;
  const c = detail.committer;
  const sameCommitter = a.name === c.name && a.email === c.email && a.time === c.time;
  const merge = detail.parents.length > 1;
  const additions = detail.files.reduce((n, f) => n + (f.additions ?? 0), 0);
  const deletions = detail.files.reduce((n, f) => n + (f.deletions ?? 0), 0);
  const shownKey = diffTarget?.type === 'commit' && diffTarget.commitId === detail.id ? pathKey(diffTarget.file.path) : null;

  return (
    <div className="flex h-full flex-col">
      <div className="max-h-[60%] shrink-0 space-y-3 overflow-y-auto p-3">
        {(refs.length > 0 || isHead) && (
          <div className="flex flex-wrap gap-1">
            {detached && <DetachedHeadBadge />}
            {refs.map((r) => (
              <RefButton key={r.name} refEntry={r} current={r.name === headRefName} />
            ))}
          </div>
        )}
        <div className="selectable">
          <h2 className={`break-words text-[14px] font-semibold ${subject ? '' : 'italic text-fg-muted'}`}>{subject || '(no message)'}</h2>
          {body && <p className="mt-1 whitespace-pre-wrap break-words text-fg-muted">{body}</p>}
        </div>
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5">
          <dt className="text-fg-faint">Commit</dt>
          <dd className="flex min-w-0 items-start gap-1">
            <span className="selectable min-w-0 break-all font-mono text-[12px]">{detail.id}</span>
            <CopyId id={detail.id} />
          </dd>
          <Person label="Author" name={a.name} email={a.email} time={a.time} />
          {!sameCommitter && <Person label="Committer" name={c.name} email={c.email} time={c.time} />}
          <dt className="text-fg-faint">{detail.parents.length > 1 ? 'Parents' : 'Parent'}</dt>
          <dd className="flex flex-wrap gap-1">
            {detail.parents.length === 0
              ? 'None (root commit)'
              : detail.parents.map((p, i) => (
                  <button key={p} type="button" data-focus-key={`parent-${i}`} title={`Go to parent ${p}`} onClick={() => void revealCommit(p)} className="rounded bg-hover px-1.5 font-mono text-[12px] text-accent hover:bg-active">
                    {shortId(p)}
                  </button>
                ))}
          </dd>
        </dl>
        {(flows.newBranchDialog || flows.commitMenuItems) && (
          <div className="flex gap-2">
            {flows.newBranchDialog && (
              <button type="button" disabled={busy} onClick={() => flows.newBranchDialog!(detail.id)} className="rounded border border-line-strong px-2 py-0.5 hover:bg-hover disabled:opacity-50">
                New branch…
              </button>
            )}
            {flows.commitMenuItems && (
              <button
                type="button"
                title="More actions"
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  openContextMenu(r.left, r.bottom + 4, flows.commitMenuItems!(detail.id));
                }}
                className="rounded border border-line-strong px-2 py-0.5 hover:bg-hover"
              >
                More…
              </button>
            )}
          </div>
        )}
        {merge && (
          <div>
            <p className="mb-1 text-fg-muted">Merge commit. Compare against:</p>
            <div role="radiogroup" aria-label="Compare against parent" className="flex flex-col gap-0.5">
              {detail.parents.map((p, i) => (
                <label key={p} className="flex items-center gap-2">
                  <input
                    type="radio"
                    data-focus-key={`compare-${i}`}
                    name={`compare-${detail.id}`}
                    checked={detail.comparedParent === p}
                    onChange={() => setCompareParent(i === 0 ? null : p)}
                    className="accent-(--accent)"
                  />
                  Parent {i + 1} <span className="font-mono text-[12px] text-fg-muted">{shortId(p)}</span>
                </label>
              ))}
            </div>
          </div>
        )}
      </div>
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-y border-line px-3 py-1.5 text-[12px]">
        <span className="font-medium">{formatCount(detail.files.length, 'file')}</span>
        <span className="text-add">+{additions.toLocaleString()}</span>
        <span className="text-del">−{deletions.toLocaleString()}</span>
        <span className="text-fg-faint">{detail.comparedParent ? `vs ${shortId(detail.comparedParent)}` : 'vs empty tree'}</span>
        {detail.filesTruncated && <span className="w-full text-warn">Only the first {detail.files.length.toLocaleString()} files are listed.</span>}
      </div>
      <div className="min-h-0 flex-1">
        {detail.files.length === 0 ? (
          <EmptyState title="No file changes" text={merge ? 'Identical to the selected parent.' : undefined} />
        ) : (
          <VirtualList
            count={detail.files.length}
            rowHeight={FILE_ROW}
            role="list"
            label="Changed files"
            renderRow={(i) => {
              const file = detail.files[i];
              return (
                <FileRow
                  file={file}
                  shown={shownKey === pathKey(file.path)}
                  onOpen={() => setDiffTarget({ type: 'commit', commitId: detail.id, parentId: detail.comparedParent, file })}
                />
              );
            }}
          />
        )}
      </div>
    </div>
  );
}

export function Inspector() {
  const repoId = useAppStore((s) => s.repo?.id ?? null);
  const selectedId = useAppStore((s) => s.selectedCommitId);
  const compareParent = useAppStore((s) => s.compareParent);
  const { detail, error, retry } = useCommitDetails(repoId, selectedId, compareParent);
  if (!selectedId) return <EmptyState title="No commit selected" />;
  if (error)
    return (
      <div className="p-3">
        <ErrorBox error={error} retry={retry} />
      </div>
    );
  if (!detail)
    return (
      <div className="flex h-full items-center justify-center">
        <Spinner label="Loading commit…" />
      </div>
    );
  return <Details detail={detail} />;
}
