// The page's global keyboard shortcuts: one keydown listener on the window. The primary modifier
// is Ctrl on Linux and Windows and ⌘ on macOS; the other of the two, and Alt, must not be held.
// Nothing fires while a modal dialog other than the command palette is open (an element with
// aria-modal="true"). The shortcuts work from text fields too, and take the key from them, except
// Ctrl+Shift+U, which a text field keeps for the input method's Unicode entry. A shortcut pressed
// in the palette closes it before it acts.
import type { AppStore } from './appStore';
import { flows as registeredFlows, type Flows } from '../flows/registry';

export const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

/** The label of the primary modifier as the user presses it: "⌘" on macOS, else "Ctrl+". */
export const modKey = isMac ? '⌘' : 'Ctrl+';

/** A shortcut label, for example shortcutLabel('K') → "Ctrl+K" on Linux. */
export function shortcutLabel(key: string, shift = false): string {
  if (isMac) return `${shift ? '⇧' : ''}⌘${key}`;
  return `Ctrl+${shift ? 'Shift+' : ''}${key}`;
}

export type ShortcutFlows = Pick<Flows, 'openPalette' | 'closePalette' | 'fetchAll' | 'pullCurrentBranch' | 'pushCurrentBranch' | 'newBranchDialog'>;

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

/** Whether the element takes typed text: a text area, a text-like input or an editable element. */
export function isTextField(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement || el.isContentEditable) return true;
  return el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type);
}

export function focusSearchField(): void {
  const field = document.querySelector<HTMLInputElement>('[data-search-field]');
  field?.focus();
  field?.select();
}

/** What a key pressed with the primary modifier does, or null when it is not a shortcut now. */
function shortcutAction(store: AppStore, flows: ShortcutFlows, key: string, shift: boolean): (() => void) | null {
  const s = store.getState();
  const busy = s.operation !== null;
  const ignore = () => {};
  const { openPalette } = flows;
  if ((key === 'k' && !shift) || (key === 'p' && shift)) return openPalette ? () => openPalette('all') : null;
  if (key === 'o' && !shift) return () => void s.openWithDialog();
  if (!s.repo) return null;
  if (shift && (key === 'f' || key === 'l' || key === 'u')) {
    const flow = key === 'f' ? flows.fetchAll : key === 'l' ? flows.pullCurrentBranch : flows.pushCurrentBranch;
    if (!flow) return null;
    return busy ? ignore : () => void flow();
  }
  if (shift && key === 'n') {
    const head = s.repoState?.head.target;
    const flow = flows.newBranchDialog;
    if (!flow) return null;
    return !busy && head ? () => flow(head) : ignore;
  }
  if (key === 'b' && !shift) return openPalette ? () => openPalette('branches') : null;
  if (key === 'r' && !shift) return () => void s.refresh();
  if (key === 'f' && !shift) return focusSearchField;
  if (!shift && (key === '1' || key === '2' || key === '3')) {
    if (key === '3' && s.repoState?.isBare) return null;
    return () => s.setView(key === '1' ? 'graph' : key === '2' ? 'history' : 'changes');
  }
  return null;
}

export function installShortcuts(store: AppStore, flows: ShortcutFlows = registeredFlows): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const primary = isMac ? event.metaKey : event.ctrlKey;
    const other = isMac ? event.ctrlKey : event.metaKey;
    if (!primary || other || event.altKey) return;
    const focused = document.activeElement;
    const inPalette = focused instanceof HTMLElement && focused.closest('[data-palette]') !== null;
    if (document.querySelector('[aria-modal="true"]:not([data-palette])')) return;
    const key = event.key.toLowerCase();
    if (key === 'u' && event.shiftKey && isTextField(focused)) return;
    const action = shortcutAction(store, flows, key, event.shiftKey);
    if (!action) return;
    event.preventDefault();
    // A shortcut pressed in the palette acts on the page: the palette closes first.
    if (inPalette) flows.closePalette?.();
    action();
  };
  window.addEventListener('keydown', onKeyDown);
  return () => window.removeEventListener('keydown', onKeyDown);
}
