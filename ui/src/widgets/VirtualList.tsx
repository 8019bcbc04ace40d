// A list that renders only the rows in view (plus an overscan) inside a box of the full height.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export interface VirtualListProps {
  count: number;
  rowHeight: number;
  renderRow: (index: number) => ReactNode;
  overscan?: number;
  scrollRequest?: { index: number; nonce: number } | null;
  onNearEnd?: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  role?: string;
  label?: string;
  minWidth?: number;
}

/** The first and last row to render for a scroll position. */
export function visibleRange(count: number, rowHeight: number, scrollTop: number, height: number, overscan: number) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count - 1, Math.ceil((scrollTop + height) / rowHeight) + overscan);
  return { first, last };
}

export function VirtualList({ count, rowHeight, renderRow, overscan = 12, scrollRequest, onNearEnd, onKeyDown, role, label, minWidth }: VirtualListProps) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el || !scrollRequest || scrollRequest.index < 0) return;
    const top = scrollRequest.index * rowHeight;
    if (top >= el.scrollTop && top + rowHeight <= el.scrollTop + el.clientHeight) return;
    el.scrollTop = Math.max(0, top - el.clientHeight / 2 + rowHeight / 2);
  }, [scrollRequest?.index, scrollRequest?.nonce, rowHeight]);

  const { first, last } = visibleRange(count, rowHeight, scrollTop, height, overscan);
  useEffect(() => {
    if (count > 0 && last >= count - 40) onNearEnd?.();
  }, [first, last, count]);

  const rows: ReactNode[] = [];
  for (let i = first; i <= last; i++) {
    rows.push(
      <div
        key={i}
        role={role === 'list' ? 'listitem' : undefined}
        aria-posinset={role === 'list' ? i + 1 : undefined}
        aria-setsize={role === 'list' ? count : undefined}
        style={{ position: 'absolute', top: i * rowHeight, height: rowHeight, left: 0, right: 0 }}
      >
        {renderRow(i)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      role={role}
      aria-label={label}
      tabIndex={onKeyDown ? 0 : undefined}
      onKeyDown={onKeyDown}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      className="relative h-full overflow-auto outline-none"
    >
      <div style={{ position: 'relative', height: count * rowHeight, minWidth }}>{rows}</div>
    </div>
  );
}
