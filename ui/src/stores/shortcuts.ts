// The page's global keyboard shortcuts: one keydown listener on the window. The primary modifier
// is Ctrl on Linux and Windows and ⌘ on macOS; the other of the two, and Alt, must not be held.
// Nothing fires while a modal dialog is open (an element with aria-modal="true").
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

export type ShortcutFlows = Pick<Flows, 'openPalette' | 'fetchAll' | 'pullCurrentBranch' | 'pushCurrentBranch' | 'newBranchDialog'>;

export function focusSearchField(): void {
  const field = document.querySelector<HTMLInputElement>('[data-search-field]');
  field?.focus();
  field?.select();
}

export function installShortcuts(store: AppStore, flows: ShortcutFlows = registeredFlows): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const primary = isMac ? event.metaKey : event.ctrlKey;
    const other = isMac ? event.ctrlKey : event.metaKey;
    if (!primary || other || event.altKey) return;
    if (document.querySelector('[aria-modal="true"]')) return;
    const key = event.key.toLowerCase();
    const shift = event.shiftKey;
    const s = store.getState();
    const busy = s.operation !== null;
    let handled = true;
    if ((key === 'k' && !shift) || (key === 'p' && shift)) {
      if (flows.openPalette) flows.openPalette('all');
      else handled = false;
    } else if (key === 'o' && !shift) {
      void s.openWithDialog();
    } else if (!s.repo) {
      handled = false;
    } else if (shift && (key === 'f' || key === 'l' || key === 'u')) {
      const flow = key === 'f' ? flows.fetchAll : key === 'l' ? flows.pullCurrentBranch : flows.pushCurrentBranch;
      if (!flow) handled = false;
      else if (!busy) flow();
    } else if (shift && key === 'n') {
      const head = s.repoState?.head.target;
      if (!flows.newBranchDialog) handled = false;
      else if (!busy && head) flows.newBranchDialog(head);
    } else if (key === 'b' && !shift) {
      if (flows.openPalette) flows.openPalette('branches');
      else handled = false;
    } else if (key === 'r' && !shift) {
      void s.refresh();
    } else if (key === 'f' && !shift) {
      focusSearchField();
    } else if (!shift && (key === '1' || key === '2' || key === '3')) {
      if (key === '3' && s.repoState?.isBare) return;
      s.setView(key === '1' ? 'graph' : key === '2' ? 'history' : 'changes');
    } else {
      handled = false;
    }
    if (handled) event.preventDefault();
  };
  window.addEventListener('keydown', onKeyDown);
  return () => window.removeEventListener('keydown', onKeyDown);
}
