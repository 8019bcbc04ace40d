// The focus trap of modal views: when it starts, the focus moves inside the topmost element
// marked aria-modal unless it is there already (the view may then focus its own first control);
// Tab cycles inside it; when the trap ends, the element that had the focus before gets it back,
// or, when that element has left the page meanwhile, the control nearest to where it was.
import { useEffect, type RefObject } from 'react';
import { focusableIn, nearestControl, trailOf } from './focusable';

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const previous = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const previousTrail = previous ? trailOf(previous) : [];
    if (ref.current && !ref.current.contains(document.activeElement)) ref.current.focus({ preventScroll: true });
    const onKeyDown = (e: KeyboardEvent) => {
      const root = ref.current;
      if (e.key !== 'Tab' || !root) return;
      const modals = document.querySelectorAll('[aria-modal="true"]');
      if (modals[modals.length - 1] !== root) return;
      e.preventDefault();
      const items = focusableIn(root);
      if (items.length === 0) return root.focus();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
      items[next].focus();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      if (document.activeElement !== document.body && document.activeElement !== null) return;
      const back = previous?.isConnected ? previous : nearestControl(previousTrail);
      back?.focus({ preventScroll: true });
    };
  }, [active, ref]);
}
