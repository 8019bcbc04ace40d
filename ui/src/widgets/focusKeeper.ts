// Keeps the keyboard focus off the page body. When the focused control leaves the page (a button
// that hides itself, a row that goes away, details that reload), the focus moves to the nearest
// control that stays: the closest focusable element around where it was (a list or a panel), else
// the first control inside the nearest part of the page that stays. A control marked with
// data-focus-key="K" gets its place back: when an element with the same key appears inside the
// control that took the focus soon after (the parent button of the next commit's details, say),
// that element takes the focus. Modal dialogs give the focus back themselves (focusTrap).
//
//   const remove = installFocusKeeper();   // once, by the root view
import { nearestControl, takesFocus, trailOf } from './focusable';

const KEY_WAIT_MS = 5000;

const onBody = () => document.activeElement === null || document.activeElement === document.body;
const closesDialog = (trail: Element[]) => trail.some((e) => !e.isConnected && e.getAttribute('aria-modal') === 'true');

export function installFocusKeeper(): () => void {
  let focused: Element | null = null;
  let trail: Element[] = [];
  let waiting: { key: string; holder: HTMLElement; until: number } | null = null;

  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof Element)) return;
    if (waiting && e.target !== waiting.holder) waiting = null;
    focused = e.target;
    trail = trailOf(e.target);
  };
  // A blur to the body by the user (a press on empty space) is theirs to keep.
  const onFocusOut = (e: FocusEvent) => {
    const left = e.target;
    queueMicrotask(() => {
      if (left === focused && left instanceof Element && left.isConnected && onBody()) focused = null;
    });
  };
  const giveBackPlace = () => {
    if (!waiting) return;
    if (document.activeElement !== waiting.holder || Date.now() > waiting.until) return void (waiting = null);
    const key = waiting.key;
    const back = [...waiting.holder.querySelectorAll<HTMLElement>('[data-focus-key]')].find((el) => el.dataset.focusKey === key);
    if (!back || !takesFocus(back)) return;
    waiting = null;
    back.focus({ preventScroll: true });
  };
  const check = () => {
    giveBackPlace();
    if (!focused || focused.isConnected || !onBody() || closesDialog([focused, ...trail])) return;
    const lost = focused;
    focused = null;
    const target = nearestControl(trail);
    if (!target) return;
    target.focus({ preventScroll: true });
    const key = lost instanceof HTMLElement ? lost.dataset.focusKey : undefined;
    waiting = key ? { key, holder: target, until: Date.now() + KEY_WAIT_MS } : null;
    giveBackPlace();
  };

  const observer = new MutationObserver(check);
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusout', onFocusOut);
  return () => {
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn);
    document.removeEventListener('focusout', onFocusOut);
  };
}
