// Resizable panels: usePanelSize keeps a panel's size in web storage (written 250 ms after the
// last change), PanelResizer is the focusable separator that changes it by pointer or keys: a 1 px
// line that takes the pointer on a strip of 8 px.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { readStorage, storageKeys, writeStorage } from '../stores/storage';

export const panelBounds = {
  sidebar: { initial: 232, min: 160, max: 420 },
  inspector: { initial: 340, min: 240, max: 640 },
  diff: { initial: 320, min: 120, max: 900 },
} as const;

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

/** The stored size when it is a finite number above 0 (clamped), else the default. */
export function storedPanelSize(name: string, initial: number, min: number, max: number): number {
  const raw = readStorage(storageKeys.panel(name));
  const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(value) && value > 0 ? clamp(Math.round(value), min, max) : initial;
}

export function usePanelSize(name: string, initial: number, min: number, max: number): [number, (size: number) => void] {
  const [size, setSize] = useState(() => storedPanelSize(name, initial, min, max));
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const latest = useRef(size);
  useEffect(() => () => clearTimeout(timer.current), []);
  const update = useCallback(
    (next: number) => {
      const value = clamp(Math.round(next), min, max);
      latest.current = value;
      setSize(value);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => writeStorage(storageKeys.panel(name), String(latest.current)), 250);
    },
    [name, min, max],
  );
  return [size, update];
}

export function PanelResizer({
  orientation,
  size,
  direction,
  onResize,
  label,
}: {
  orientation: 'vertical' | 'horizontal';
  size: number;
  direction: 1 | -1;
  onResize: (size: number) => void;
  label: string;
}) {
  const start = useRef<{ pos: number; size: number } | null>(null);
  const vertical = orientation === 'vertical';
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    start.current = { pos: vertical ? e.clientX : e.clientY, size };
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    const moved = (vertical ? e.clientX : e.clientY) - start.current.pos;
    onResize(start.current.size + moved * direction);
  };
  const onPointerUp = () => {
    start.current = null;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const plus = vertical ? 'ArrowRight' : 'ArrowDown';
    const minus = vertical ? 'ArrowLeft' : 'ArrowUp';
    if (e.key !== plus && e.key !== minus) return;
    e.preventDefault();
    const step = (e.shiftKey ? 48 : 16) * (e.key === plus ? 1 : -1) * direction;
    onResize(size + step);
  };
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-orientation={orientation}
      aria-label={label}
      aria-valuenow={size}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
      className={`group relative z-10 shrink-0 bg-line outline-none ${vertical ? 'w-px cursor-col-resize' : 'h-px cursor-row-resize'}`}
    >
      <span
        className={`pointer-events-none absolute bg-accent opacity-0 transition-opacity group-hover:opacity-60 group-focus-visible:opacity-100 ${vertical ? 'inset-y-0 -left-0.5 w-[5px]' : 'inset-x-0 -top-0.5 h-[5px]'}`}
      />
      {/* The strip that takes the pointer: 8 px centred on the line, above the panels beside it. */}
      <span className={`absolute ${vertical ? 'inset-y-0 -left-[3.5px] w-2' : 'inset-x-0 -top-[3.5px] h-2'}`} />
    </div>
  );
}
