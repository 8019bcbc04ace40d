// The local search filter: which loaded commits match the search field. Typing stays responsive
// because the hook filters a deferred copy of the text.
import { useDeferredValue, useMemo } from 'react';
import type { CommitSummary, RefEntry } from '../api/types';
import { useAppStore } from '../stores/app';

/** Subject, author name or e-mail contain the needle; an id prefix of 4+ characters; a ref's short name. */
export function commitMatches(commit: CommitSummary, refs: readonly RefEntry[] | undefined, needle: string): boolean {
  if (commit.subject.toLowerCase().includes(needle)) return true;
  if (commit.authorName.toLowerCase().includes(needle)) return true;
  if (commit.authorEmail.toLowerCase().includes(needle)) return true;
  if (needle.length >= 4 && commit.id.startsWith(needle)) return true;
  return refs?.some((r) => r.shortName.toLowerCase().includes(needle)) ?? false;
}

/** The ids of the loaded commits that match a search text, or null when the text is blank. */
export function matchingIds(text: string, commits: readonly CommitSummary[], refsByCommit: ReadonlyMap<string, RefEntry[]>): Set<string> | null {
  const needle = text.trim().toLowerCase();
  if (!needle) return null;
  const out = new Set<string>();
  for (const c of commits) if (commitMatches(c, refsByCommit.get(c.id), needle)) out.add(c.id);
  return out;
}

/** `searchMatches` of the store's search text over the loaded history. */
export function useSearchMatches(): Set<string> | null {
  const text = useDeferredValue(useAppStore((s) => s.searchText));
  const history = useAppStore((s) => s.history);
  const version = useAppStore((s) => s.historyVersion);
  const refsByCommit = useAppStore((s) => s.refsByCommit);
  // The history record grows in place; its version says when.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => matchingIds(text, history.commits, refsByCommit), [text, history, version, refsByCommit]);
}
