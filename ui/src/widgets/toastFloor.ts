// Keeps the bottom toasts clear of an element near the window's bottom (the commit form): the
// element publishes its box while it is mounted, and a toast that would overlap it rises above it.
//
//   useToastFloor(formRef);                        // in the element's component
//   const bottom = useToastBottom(64, 44);         // in the toast: its distance from the bottom
import { useLayoutEffect, type RefObject } from 'react';
import { create } from 'zustand';

const GAP = 12;

interface FloorState {
  /** The element's top and bottom edges in window coordinates, or null when none is mounted. */
  box: { top: number; bottom: number } | null;
}

const useFloor = create<FloorState>()(() => ({ box: null }));

/** Publishes the element's box while it is mounted, again when it or its parent changes size. */
export function useToastFloor(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const publish = () => {
      const r = el.getBoundingClientRect();
      useFloor.setState({ box: { top: r.top, bottom: r.bottom } });
    };
    publish();
    // The parent's size changes when the element moves (a diff panel opens below, a strip above).
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    observer?.observe(el);
    if (el.parentElement) observer?.observe(el.parentElement);
    window.addEventListener('resize', publish);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', publish);
      useFloor.setState({ box: null });
    };
  }, [ref]);
}

/**
 * A toast's distance from the window's bottom edge: `preferred`, or just above the published
 * element when a toast `height` pixels high would overlap it there.
 */
export function useToastBottom(preferred: number, height: number): number {
  const box = useFloor((s) => s.box);
  if (!box) return preferred;
  const windowHeight = window.innerHeight;
  const bottom = windowHeight - preferred;
  if (bottom <= box.top || bottom - height >= box.bottom) return preferred;
  return windowHeight - box.top + GAP;
}
