// The preview dialog: what a merge, rebase, cherry-pick or squash would do (blockers, before and
// after graphs, ref moves, conflicts, changed files, notes), its options, and the execute button.
// Everything shown from the repository is plain text.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { GitOperation, Preview } from '../api/types';
import { useAppStore } from '../stores/app';
import { ErrorBox, Spinner } from '../widgets/basics';
import { useFocusTrap } from '../widgets/focusTrap';
import { Icon } from '../widgets/Icon';
import { formatCount, shortId } from '../widgets/format';
import { MiniGraph } from './MiniGraph';
import { miniGraphNodes, shortRefName } from './miniGraph';
import { previewStore, usePreviewStore } from './preview';

const confidences: Record<Preview['confidence'], { label: string; hint: string; tone: string }> = {
  exact: { label: 'Exact result', hint: 'No conflicts possible.', tone: 'bg-add-bg text-add' },
  sandboxVerified: { label: 'Checked in a sandbox', hint: 'Run by Git in a temporary copy.', tone: 'bg-add-bg text-add' },
  structural: { label: 'Estimated', hint: 'Conflicts not checked.', tone: 'bg-warn-bg text-warn' },
  unsupported: { label: 'Not supported', hint: "Can't run this safely.", tone: 'bg-del-bg text-danger' },
};

const executeLabels: Record<GitOperation['kind'], string> = { merge: 'Merge', rebase: 'Rebase', cherryPick: 'Cherry-pick', squash: 'Squash' };

const button = 'rounded border border-line-strong px-3 py-1 hover:bg-hover disabled:opacity-40';
const primary = 'rounded bg-accent px-3 py-1 font-medium text-accent-fg disabled:opacity-40';

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-3">
      <h3 className="mb-1 text-[11px] font-semibold uppercase tracking-wide text-fg-faint">{title}</h3>
      {children}
    </section>
  );
}

// The options ask for a new preview, so they are held while the previewed operation runs.
function MergeOption({ operation }: { operation: Extract<GitOperation, { kind: 'merge' }> }) {
  const request = usePreviewStore((s) => s.requestPreview);
  const running = usePreviewStore((s) => s.running);
  return (
    <label className={`mt-3 flex items-center gap-2 ${running ? 'text-fg-muted' : ''}`}>
      <input
        type="checkbox"
        checked={operation.noFastForward}
        disabled={running}
        onChange={(e) => void request({ ...operation, noFastForward: e.target.checked })}
        className="disabled:opacity-40"
      />
      No fast-forward (--no-ff)
    </label>
  );
}

function SquashMessage({ operation }: { operation: Extract<GitOperation, { kind: 'squash' }> }) {
  const edit = usePreviewStore((s) => s.editSquashMessage);
  const running = usePreviewStore((s) => s.running);
  const [text, setText] = useState(operation.message);
  return (
    <label className="mt-3 block">
      <span className="mb-1 block text-fg-muted">Commit message</span>
      <textarea
        rows={4}
        value={text}
        disabled={running}
        onChange={(e) => {
          setText(e.target.value);
          edit(e.target.value);
        }}
        spellCheck={false}
        className="selectable w-full resize-y rounded border border-line-strong bg-surface px-2 py-1 font-mono text-[12px] outline-none focus:border-accent disabled:opacity-60"
      />
    </label>
  );
}

function moveEnd(preview: Preview): string {
  return preview.conflicts && preview.conflicts.length > 0 ? ', once the conflicts are resolved.' : '.';
}

function WhatChanges({ preview }: { preview: Preview }) {
  const moves = preview.proposedGraph?.refMoves ?? [];
  const lines: ReactNode[] = moves.map((m) => (
    <li key={`m:${m.name}`}>{`${shortRefName(m.name)} moves from ${shortId(m.from)} to ${m.to.startsWith('preview:') ? 'a new commit' : shortId(m.to)}${moveEnd(preview)}`}</li>
  ));
  if (preview.rewrittenCommits.length > 0) lines.push(<li key="rw">{`${formatCount(preview.rewrittenCommits.length, 'commit')} rewritten.`}</li>);
  if (preview.mergeBase) lines.push(<li key="mb">{`Common ancestor: ${shortId(preview.mergeBase)}`}</li>);
  if (preview.mayRequireNonFastForwardPush) {
    lines.push(
      <li key="fp" className="text-warn">
        Some of these commits are already pushed. Pushing afterwards will need a force push.
      </li>,
    );
  }
  for (const d of preview.dropped) lines.push(<li key={`d:${d.id}`}>{`Leaves out ${shortId(d.id)} “${d.subject}”: ${d.reason}`}</li>);
  if (lines.length === 0) return null;
  return (
    <Section title="What changes">
      <ul className="space-y-0.5">{lines}</ul>
    </Section>
  );
}

function Conflicts({ preview }: { preview: Preview }) {
  const conflicts = preview.conflicts;
  let body: ReactNode;
  if (conflicts === null) body = <p className="text-fg-muted">Not checked.</p>;
  else if (conflicts.length === 0) {
    body = (
      <p className="flex items-center text-add">
        <Icon name="check" />
        {' None'}
      </p>
    );
  } else {
    const paths = new Set(conflicts.flatMap((c) => c.paths));
    const first = conflicts[0].commit;
    body = (
      <>
        <p className="text-warn">{`Git would stop with conflicts in ${formatCount(paths.size, 'file')}${first ? ` while applying ${shortId(first)}` : ''}.`}</p>
        <ul aria-label="Conflicts" className="mt-1 space-y-0.5">
          {conflicts.map((c, i) => (
            <li key={i} className="flex gap-2">
              <span className="shrink-0 text-fg-faint">{c.kind}</span>
              <span className="selectable min-w-0 break-all font-mono text-[12px]">{c.paths.length > 0 ? c.paths.join(', ') : c.message}</span>
            </li>
          ))}
        </ul>
      </>
    );
  }
  return <Section title="Conflicts">{body}</Section>;
}

function ChangedFiles({ preview }: { preview: Preview }) {
  const files = preview.changedFiles;
  if (!files || files.length === 0) return null;
  return (
    <Section title={`Files that change (${(preview.changedFilesTotal || files.length).toLocaleString()})`}>
      <ul aria-label="Files that change" className="max-h-40 overflow-auto rounded border border-line bg-surface px-2 py-1 font-mono text-[12px]">
        {files.map((f, i) => (
          <li key={i} className="selectable truncate">
            <span className="mr-2 inline-block w-3 text-fg-faint">{f.status}</span>
            {f.oldPath ? `${f.oldPath} → ` : ''}
            {f.path}
          </li>
        ))}
      </ul>
    </Section>
  );
}

function WarningLines({ lines, label }: { lines: string[]; label?: string }) {
  return (
    <ul aria-label={label} className="space-y-0.5">
      {lines.map((line, i) => (
        <li key={i} className="flex items-start gap-1.5">
          <Icon name="warning" className="mt-0.5 shrink-0 text-warn" />
          <span className="min-w-0 break-words">{line}</span>
        </li>
      ))}
    </ul>
  );
}

function Details({ preview, operation }: { preview: Preview; operation: GitOperation }) {
  const refsByCommit = useAppStore((s) => s.refsByCommit);
  const session = usePreviewStore((s) => s.session);
  const graph = preview.proposedGraph;
  const nodes = useMemo(() => (graph ? miniGraphNodes(graph, refsByCommit) : null), [graph, refsByCommit]);
  return (
    <div>
      {preview.blockers.length > 0 && (
        <div className="rounded-md border border-danger bg-del-bg p-2">
          <WarningLines lines={preview.blockers} label="Blockers" />
        </div>
      )}
      {operation.kind === 'merge' && <MergeOption operation={operation} />}
      {operation.kind === 'squash' && <SquashMessage key={session} operation={operation} />}
      {nodes && (
        <div className="mt-3">
          <div className="flex gap-4">
            <MiniGraph caption="Before" nodes={nodes.before} />
            <MiniGraph caption="After" nodes={nodes.after} />
          </div>
          {graph?.truncated && <p className="mt-1 text-fg-faint">Some older commits are not shown.</p>}
        </div>
      )}
      <WhatChanges preview={preview} />
      <Conflicts preview={preview} />
      <ChangedFiles preview={preview} />
      {preview.warnings.length > 0 && (
        <Section title="Notes">
          <WarningLines lines={preview.warnings} />
        </Section>
      )}
    </div>
  );
}

function affectedRefsText(preview: Preview): string {
  return preview.affectedRefs.map(shortRefName).join(', ');
}

function Dialog({ operation }: { operation: GitOperation }) {
  const preview = usePreviewStore((s) => s.preview);
  const error = usePreviewStore((s) => s.error);
  const loading = usePreviewStore((s) => s.loading);
  const running = usePreviewStore((s) => s.running);
  const note = usePreviewStore((s) => s.note);
  const { closePreview, requestPreview, execute } = previewStore.getState();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  useEffect(() => box.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      if (!previewStore.getState().running) previewStore.getState().closePreview();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  const close = () => !running && closePreview();
  const badge = preview ? confidences[preview.confidence] : null;
  const canRun = Boolean(preview?.executable) && !loading && !running;
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={preview?.title ?? 'Preview'}
        tabIndex={-1}
        className="flex max-h-[88vh] w-[720px] max-w-[94vw] flex-col rounded-lg border border-line-strong bg-raised shadow-2xl outline-none"
      >
        <div className="flex items-start gap-2 border-b border-line p-4 pb-3">
          <div className="min-w-0 flex-1">
            <h2 className="break-words text-[15px] font-semibold">{preview?.title ?? 'Preview'}</h2>
            {badge && (
              <span title={badge.hint} className={`mt-1 inline-block rounded-full px-2 py-px text-[11px] font-medium ${badge.tone}`}>
                {badge.label}
              </span>
            )}
          </div>
          {loading && <Spinner />}
          <button type="button" aria-label="Close" title="Close" disabled={running} onClick={close} className="rounded p-1 text-fg-muted hover:bg-hover disabled:opacity-40">
            <Icon name="close" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4 pt-3">
          {note && <p className="mb-3 rounded-md border border-accent bg-accent-soft px-3 py-2">{note}</p>}
          {error && <ErrorBox error={error} retry={() => void requestPreview(operation)} />}
          {!preview && !error && <p className="text-fg-muted">Previewing…</p>}
          {preview && <Details preview={preview} operation={operation} />}
        </div>
        <div className="flex items-center gap-2 border-t border-line p-4 pt-3">
          <p className="min-w-0 flex-1 text-fg-muted">
            {preview?.executable ? `Saves a checkpoint of ${affectedRefsText(preview)} first, so you can undo.` : ''}
          </p>
          <button type="button" className={button} disabled={running} onClick={close}>
            Cancel
          </button>
          <button type="button" className={primary} disabled={!canRun} onClick={() => void execute()}>
            {running ? 'Running…' : executeLabels[operation.kind]}
          </button>
        </div>
      </div>
    </div>
  );
}

export function PreviewDialog() {
  const operation = usePreviewStore((s) => s.operation);
  return operation ? <Dialog operation={operation} /> : null;
}
