// The commit form: message, amend (with the last commit's message and a warning when it is
// already on a remote), the merge message Git prepared, and the commit of the included files.
// The bottom toasts keep clear of it.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../api/backend';
import { appStore, useAppStore } from '../stores/app';
import { shortcutLabel } from '../stores/shortcuts';
import { shortId } from '../widgets/format';
import { useToastFloor } from '../widgets/toastFloor';
import { CommitDetailsCache, commitDetailsCache, commitPaths, commitProblem, commitSummary, submitLabel, type ChangeRow } from './model';

export function CommitForm({ rows, included, conflicted }: { rows: ChangeRow[]; included: ChangeRow[]; conflicted: number }) {
  const repoId = useAppStore((s) => s.repo?.id ?? null);
  const repoState = useAppStore((s) => s.repoState);
  const draft = useAppStore((s) => s.commitDraft);
  const amend = useAppStore((s) => s.amend);
  const busy = useAppStore((s) => s.operation !== null);
  const setCommitDraft = useAppStore((s) => s.setCommitDraft);
  const setAmend = useAppStore((s) => s.setAmend);
  const runOperation = useAppStore((s) => s.runOperation);
  const [published, setPublished] = useState<{ key: string; names: string[] } | null>(null);
  const form = useRef<HTMLFormElement>(null);
  useToastFloor(form);

  const headId = repoState?.head.target ?? null;
  const stopped = repoState?.operation ?? null;
  const blank = draft.trim() === '';

  // Remote-tracking branches that already hold the commit an amend would replace.
  useEffect(() => {
    if (!repoId || !amend || !headId) {
      setPublished(null);
      return;
    }
    const key = `${repoId}:${headId}`;
    let live = true;
    backend.getCommitPublishedIn(repoId, headId).then(
      (names) => live && setPublished({ key, names }),
      () => live && setPublished({ key, names: [] }),
    );
    return () => {
      live = false;
    };
  }, [repoId, amend, headId]);

  // The message Git prepared for a stopped merge fills an empty form.
  useEffect(() => {
    if (!repoId || !stopped || !blank) return;
    let live = true;
    backend.getPreparedMessage(repoId).then(
      (text) => {
        if (live && text && appStore.getState().commitDraft.trim() === '') setCommitDraft(text);
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, stopped, blank]);

  const onAmend = (on: boolean) => {
    setAmend(on);
    if (!on || !blank || !repoId || !headId) return;
    const key = CommitDetailsCache.key(repoId, headId, null);
    const fill = (message: string) => {
      const s = appStore.getState();
      if (s.repo?.id === repoId && s.amend && s.commitDraft.trim() === '' && s.repoState?.head.target === headId) setCommitDraft(message);
    };
    const cached = commitDetailsCache.get(key);
    if (cached) return fill(cached.message);
    backend.getCommit(repoId, headId, null).then(
      (detail) => {
        commitDetailsCache.set(key, detail);
        fill(detail.message);
      },
      () => {},
    );
  };

  const problem = commitProblem(draft, conflicted, amend, rows.length, included.length);
  const submit = async () => {
    if (problem || busy) return;
    const paths = commitPaths(included);
    // Cleared once the commit is made, also when it is made by the trust prompt's retry.
    const clear = () => {
      setCommitDraft('');
      setAmend(false);
    };
    await runOperation(amend ? 'Amending commit…' : 'Committing…', (id) => backend.commitFiles(id, draft, amend, paths), { onSuccess: clear });
  };

  const names = amend && published && published.key === `${repoId}:${headId}` ? published.names : [];
  return (
    <form
      ref={form}
      aria-label="Commit"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      className="shrink-0 space-y-2 border-t border-line bg-surface p-3"
    >
      <textarea
        rows={3}
        value={draft}
        placeholder="Commit message"
        aria-label="Commit message"
        spellCheck
        onChange={(e) => setCommitDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            void submit();
          }
        }}
        className="selectable block w-full resize-y rounded-md border border-line bg-bg px-2 py-1.5 outline-none focus:border-accent"
      />
      {names.length > 0 && headId && (
        <p role="note" className="text-[12px] text-warn">
          {shortId(headId)} is already on {names.join(', ')}. Amending it will need a force push.
        </p>
      )}
      <div className="flex items-center gap-3">
        <label className="flex items-center gap-1.5">
          <input type="checkbox" checked={amend} disabled={!headId || busy} onChange={(e) => onAmend(e.target.checked)} className="accent-(--accent)" />
          Amend last commit
        </label>
        <span className="min-w-0 flex-1 truncate text-[12px] text-fg-muted">{commitSummary(amend, headId, included.length, rows.length)}</span>
        <button
          type="submit"
          disabled={problem !== null || busy}
          title={problem ?? `Commit (${shortcutLabel('↵')})`}
          className="max-w-64 shrink-0 truncate rounded-md bg-accent px-3 py-1 font-medium text-accent-fg disabled:opacity-40"
        >
          {submitLabel(amend, repoState)}
        </button>
      </div>
    </form>
  );
}
