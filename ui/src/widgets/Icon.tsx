// 16 × 16 line icons drawn in the current text colour.
import type { ReactNode } from 'react';

export type IconName =
  | 'branch' | 'tag' | 'cloud' | 'stash' | 'worktree' | 'changes' | 'refresh' | 'search' | 'close'
  | 'chevronRight' | 'chevronDown' | 'sun' | 'moon' | 'folder' | 'graph' | 'list' | 'copy' | 'warning'
  | 'plus' | 'arrowDown' | 'arrowUp' | 'fetch' | 'minus' | 'check' | 'clock' | 'undo' | 'external'
  | 'pullRequest' | 'shield';

const paths: Record<IconName, ReactNode> = {
  branch: <><circle cx="5" cy="3.5" r="1.5" /><circle cx="5" cy="12.5" r="1.5" /><circle cx="11" cy="5" r="1.5" /><path d="M5 5v6M11 6.5c0 3-6 2-6 4.5" /></>,
  tag: <><path d="M2.5 2.5h5l6 6-5 5-6-6z" /><circle cx="5.5" cy="5.5" r="1" /></>,
  cloud: <path d="M4.5 12.5a3 3 0 0 1-.3-6 4 4 0 0 1 7.6-.8 3.4 3.4 0 0 1-.3 6.8z" />,
  stash: <><path d="M2.5 6.5h11v6h-11z" /><path d="M4 4.5h8M5.5 2.5h5M6 9h4" /></>,
  worktree: <><path d="M8 13.5v-5M8 8.5 4 5M8 8.5l4-3.5" /><circle cx="4" cy="4" r="1.5" /><circle cx="12" cy="4" r="1.5" /><circle cx="8" cy="13.5" r="1" /></>,
  changes: <><path d="M3.5 2.5h6l3 3v8h-9z" /><path d="M6 8h4M8 6v4" /></>,
  refresh: <><path d="M13 8a5 5 0 1 1-1.5-3.6" /><path d="M12 2v3h-3" /></>,
  search: <><circle cx="7" cy="7" r="4.5" /><path d="m10.5 10.5 3 3" /></>,
  close: <path d="m4 4 8 8M12 4l-8 8" />,
  chevronRight: <path d="m6 3.5 4.5 4.5L6 12.5" />,
  chevronDown: <path d="M3.5 6 8 10.5 12.5 6" />,
  sun: <><circle cx="8" cy="8" r="3" /><path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1 1M11.6 11.6l1 1M3.4 12.6l1-1M11.6 4.4l1-1" /></>,
  moon: <path d="M13 9.5A5.5 5.5 0 0 1 6.5 3a5.5 5.5 0 1 0 6.5 6.5z" />,
  folder: <path d="M2 4.5a1 1 0 0 1 1-1h3l1.5 1.5H13a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z" />,
  graph: <><circle cx="3.5" cy="8" r="1.5" /><circle cx="12.5" cy="4" r="1.5" /><circle cx="12.5" cy="12" r="1.5" /><path d="M5 8h2.5c2 0 2-4 3.5-4M7.5 8c2 0 2 4 3.5 4" /></>,
  list: <path d="M5.5 4h8M5.5 8h8M5.5 12h8M2.5 4h.5M2.5 8h.5M2.5 12h.5" />,
  copy: <><path d="M5.5 5.5h7v8h-7z" /><path d="M3.5 10.5v-8h7" /></>,
  warning: <><path d="M8 2 14.5 13.5h-13z" /><path d="M8 6.5v3M8 11.5v.2" /></>,
  plus: <path d="M8 3v10M3 8h10" />,
  arrowDown: <path d="M8 2.5v11M3.5 9 8 13.5 12.5 9" />,
  arrowUp: <path d="M8 13.5v-11M3.5 7 8 2.5 12.5 7" />,
  fetch: <><path d="M8 2.5v8M4.5 7 8 10.5 11.5 7" /><path d="M2.5 13.5h11" /></>,
  minus: <path d="M3 8h10" />,
  check: <path d="m3 8.5 3 3 7-7" />,
  clock: <><circle cx="8" cy="8" r="5.5" /><path d="M8 5v3l2 1.5" /></>,
  undo: <><path d="M3.5 6.5h6a3.5 3.5 0 0 1 0 7h-3" /><path d="M6 4 3.5 6.5 6 9" /></>,
  external: <><path d="M9 2.5h4.5V7M13.5 2.5 7.5 8.5" /><path d="M11.5 9.5v4h-9v-9h4" /></>,
  pullRequest: <><circle cx="4" cy="3.5" r="1.5" /><circle cx="4" cy="12.5" r="1.5" /><circle cx="12" cy="12.5" r="1.5" /><path d="M4 5v6M12 11V6.5a2 2 0 0 0-2-2H7.5M9 3 7.5 4.5 9 6" /></>,
  shield: <><path d="M8 1.5 13 3.5v4c0 3-2.2 5.4-5 7-2.8-1.6-5-4-5-7v-4z" /><path d="m5.8 8 1.6 1.6 2.9-3" /></>,
};

export function Icon({ name, size = 14, className }: { name: IconName; size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
    >
      {paths[name]}
    </svg>
  );
}
