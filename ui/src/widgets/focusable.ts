// What can take the keyboard focus: the focusable controls inside an element, whether one element
// takes it, and the control nearest to where an element that left the page used to be.
const focusableSelector = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => !el.closest('[inert]') && !el.hidden && (el.checkVisibility?.() ?? true),
  );
}

/** The ancestors of an element, nearest first, up to (not including) the body. */
export function trailOf(el: Element): Element[] {
  const trail: Element[] = [];
  for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) trail.push(e);
  return trail;
}

export function takesFocus(el: Element): el is HTMLElement {
  if (!(el instanceof HTMLElement) || el.matches(':disabled') || el.closest('[inert]')) return false;
  return (el.tabIndex >= 0 || el.hasAttribute('tabindex')) && (el.checkVisibility?.() ?? true);
}

/** The control that takes the focus for an element that left the page, from the ancestors it had. */
export function nearestControl(trail: Element[]): HTMLElement | null {
  const at = trail.findIndex((e) => e.isConnected);
  if (at < 0) return null;
  const around = trail.slice(at).find(takesFocus);
  if (around) return around;
  const part = trail[at];
  return part instanceof HTMLElement ? (focusableIn(part)[0] ?? null) : null;
}
