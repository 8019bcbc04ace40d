// The one page-wide context menu: openContextMenu(x, y, items) places it at a point (kept 4 px
// inside the window) and gives it the keyboard focus as soon as it is shown, however it was
// opened. It closes on a press outside, window blur or resize, Escape, and when the focus leaves
// it. The arrow keys, Home and End move the highlight between its enabled items (announced as the
// menu's active descendant) and Enter chooses one; when it closes, the element that had the focus
// before gets it back. Rows open it from the keyboard too: the context-menu key or Shift+F10
// (isMenuKey) opens it under the focused row (openContextMenuBelow).
import { useEffect, useId, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { create } from 'zustand';

export type MenuItem =
  | { label: string; onSelect: () => void; disabled?: boolean; danger?: boolean; hint?: string; separator?: undefined; heading?: undefined }
  | { separator: true; label?: undefined; heading?: undefined }
  | { heading: string; label?: undefined; separator?: undefined };

interface MenuState {
  menu: { x: number; y: number; items: MenuItem[] } | null;
}

export const useContextMenu = create<MenuState>()(() => ({ menu: null }));

export function openContextMenu(x: number, y: number, items: MenuItem[]): void {
  if (items.length === 0) return;
  useContextMenu.setState({ menu: { x, y, items } });
}

export function openContextMenuAt(event: { preventDefault(): void; clientX: number; clientY: number }, items: MenuItem[]): void {
  event.preventDefault();
  openContextMenu(event.clientX, event.clientY, items);
}

/** Whether a key press asks for the focused element's context menu. */
export function isMenuKey(e: { key: string; shiftKey: boolean }): boolean {
  return e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);
}

/** Opens the menu under an element, a little indented, as for a menu opened from the keyboard. */
export function openContextMenuBelow(el: Element, items: MenuItem[]): void {
  const r = el.getBoundingClientRect();
  openContextMenu(r.left + 24, r.bottom, items);
}

export function closeContextMenu(): void {
  useContextMenu.setState({ menu: null });
}

const enabled = (item: MenuItem) => item.label !== undefined && !item.disabled;

/** The next enabled item from `from` in direction `step`, wrapping; -1 with none. */
export function nextEnabled(items: MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  let i = from < 0 ? (step === 1 ? -1 : n) : from;
  for (let k = 0; k < n; k++) {
    i = (i + step + n) % n;
    if (enabled(items[i])) return i;
  }
  return -1;
}

export function ContextMenuHost() {
  const menu = useContextMenu((s) => s.menu);
  const ref = useRef<HTMLDivElement>(null);
  const ids = useId();
  const [highlight, setHighlight] = useState(-1);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const itemId = (i: number) => `${ids}-item-${i}`;

  // Measured while drawn hidden, then placed; the focus can only go to it once it is visible.
  useLayoutEffect(() => {
    setHighlight(-1);
    if (!menu || !ref.current) return setPlace(null);
    const opener = document.activeElement instanceof HTMLElement && !ref.current.contains(document.activeElement) ? document.activeElement : null;
    const r = ref.current.getBoundingClientRect();
    const left = Math.max(4, Math.min(menu.x, window.innerWidth - r.width - 4));
    const top = Math.max(4, Math.min(menu.y, window.innerHeight - r.height - 4));
    setPlace({ left, top });
    return () => {
      const focused = document.activeElement;
      if (opener?.isConnected && (focused === null || focused === document.body || ref.current?.contains(focused))) opener.focus({ preventScroll: true });
    };
  }, [menu]);

  useLayoutEffect(() => {
    if (place) ref.current?.focus({ preventScroll: true });
  }, [place]);

  // A menu taller than the window scrolls; the highlighted item is kept in view.
  useEffect(() => {
    if (highlight >= 0) document.getElementById(itemId(highlight))?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeContextMenu();
    };
    const close = () => closeContextMenu();
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  if (!menu) return null;
  const choose = (i: number) => {
    const item = menu.items[i];
    if (!item || !enabled(item) || !('onSelect' in item)) return;
    closeContextMenu();
    item.onSelect();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') closeContextMenu();
    else if (e.key === 'ArrowDown') setHighlight((h) => nextEnabled(menu.items, h, 1));
    else if (e.key === 'ArrowUp') setHighlight((h) => nextEnabled(menu.items, h, -1));
    else if (e.key === 'Home') setHighlight(nextEnabled(menu.items, -1, 1));
    else if (e.key === 'End') setHighlight(nextEnabled(menu.items, -1, -1));
    else if (e.key === 'Tab') closeContextMenu();
    else if (e.key === 'Enter') choose(highlight);
    else return;
    e.preventDefault();
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (place && !e.currentTarget.contains(e.relatedTarget)) closeContextMenu();
  };
  return (
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      aria-activedescendant={highlight >= 0 ? itemId(highlight) : undefined}
      onKeyDown={onKeyDown}
      onBlur={onBlur}
      onContextMenu={(e: ReactMouseEvent) => e.preventDefault()}
      style={{ position: 'fixed', left: place?.left ?? menu.x, top: place?.top ?? menu.y, visibility: place ? 'visible' : 'hidden' }}
      className="z-50 max-h-[calc(100vh-8px)] min-w-48 max-w-96 overflow-y-auto rounded-md border border-line-strong bg-raised py-1 shadow-xl outline-none"
    >
      {menu.items.map((item, i) => {
        if (item.separator) return <div key={i} role="separator" className="my-1 h-px bg-line" />;
        if (item.heading !== undefined)
          return (
            <div key={i} className="px-3 pb-0.5 pt-1.5 text-[11px] font-medium text-fg-faint">
              {item.heading}
            </div>
          );
        return (
          <div
            key={i}
            id={itemId(i)}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            title={item.disabled ? item.hint : undefined}
            onPointerEnter={() => setHighlight(enabled(item) ? i : -1)}
            onClick={() => choose(i)}
            className={`truncate px-3 py-1 ${item.disabled ? 'opacity-45' : ''} ${item.danger ? 'text-danger' : ''} ${highlight === i ? 'bg-accent-soft' : ''}`}
          >
            {item.label}
          </div>
        );
      })}
    </div>
  );
}
