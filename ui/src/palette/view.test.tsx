import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { backend } from '../api/backend';
import type { Checkpoint, RefEntry } from '../api/types';
import { flows } from '../flows/registry';
import { appStore } from '../stores/app';
import { Sidebar } from '../views/Sidebar';
import { ContextMenuHost } from '../widgets/ContextMenu';
import { liveMenuContext } from './live';
import { branchMenuItems } from './menus';
import { installShortcuts } from '../stores/shortcuts';
import { entry, listing, state } from '../test/fakeApi';
import { CommandPalette } from './CommandPalette';
import type { CommandContext, PaletteCommand } from './commands';
import { closePalette, openCheckpointPalette, openPalette, usePalette } from './paletteStore';

const initial = appStore.getState();

function contextWith(commands: PaletteCommand[]): () => CommandContext {
  // No repository: mode all lists "Open repository…" and the application commands given here.
  return () => ({
    app: { ...appStore.getState(), openWithDialog: commands.find((c) => c.id === 'open')?.run ?? (async () => {}) } as CommandContext['app'],
    flows: { openAbout: (tab) => commands.find((c) => c.id === (tab === 'licenses' ? 'licenses' : 'about'))?.run() },
    updates: { supported: false, auto: false, checkForUpdates: vi.fn(), setAutoUpdate: vi.fn() },
    checkpoints: [],
    openPalette,
    openCheckpointPalette: vi.fn(),
    focusSearch: vi.fn(),
    writeCommitMessage: vi.fn(),
  });
}

beforeEach(() => {
  appStore.setState(initial, true);
  usePalette.setState({ open: false, mode: 'all', checkpoints: [], opening: 0 });
});

afterEach(cleanup);

const options = () => screen.queryAllByRole('option').map((o) => o.querySelector('span')!.textContent);
const selectedOption = () => screen.getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')!.querySelector('span')!.textContent;

describe('command palette', () => {
  it('filters as the user types, moves the selection with the arrows and runs it with Enter after closing', () => {
    const open = vi.fn(() => expect(usePalette.getState().open).toBe(false));
    const about = vi.fn();
    render(<CommandPalette context={contextWith([{ id: 'open', title: '', group: '', run: open }, { id: 'about', title: '', group: '', run: about }])} />);
    act(() => openPalette());
    const field = screen.getByRole('combobox', { name: 'Command palette' });
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('placeholder')).toBe('Type a command or branch name…');
    expect(options()).toEqual(['Open repository…', 'About Tessellary', 'Privacy', 'Third-party notices']);
    expect(screen.getAllByRole('option')[0].textContent).toContain('Ctrl+O');

    fireEvent.change(field, { target: { value: 'p' } });
    // A word start (the p after the hyphen) beats a p inside a word.
    expect(options()).toEqual(['Privacy', 'Third-party notices', 'Open repository…']);
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(selectedOption()).toBe('Open repository…');
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    expect(selectedOption()).toBe('Third-party notices');
    // A new query puts the selection back on the first row.
    fireEvent.change(field, { target: { value: 'o' } });
    expect(selectedOption()).toBe(options()[0]);
    fireEvent.change(field, { target: { value: 'open' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(open).toHaveBeenCalledOnce();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('selects a row under the moving pointer, runs it on a click, and closes on Escape and the backdrop', () => {
    const about = vi.fn();
    render(<CommandPalette context={contextWith([{ id: 'about', title: '', group: '', run: about }])} />);
    act(() => openPalette());
    const rows = screen.getAllByRole('option');
    fireEvent.pointerMove(rows[1]);
    expect(selectedOption()).toBe('About Tessellary');
    fireEvent.click(rows[1]);
    expect(about).toHaveBeenCalledOnce();
    expect(usePalette.getState().open).toBe(false);

    act(() => openPalette());
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => openPalette());
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the mode’s label, placeholder and empty text, and starts afresh on every opening', () => {
    appStore.setState({ repo: entry('demo') });
    render(<CommandPalette context={contextWith([])} />);
    act(() => openPalette('branches'));
    const dialog = screen.getByRole('dialog', { name: 'Switch branch' });
    expect(within(dialog).getByRole('combobox').getAttribute('placeholder')).toBe('Switch to branch…');
    expect(within(dialog).getByText('No other branches to switch to.')).toBeTruthy();
    fireEvent.change(within(dialog).getByRole('combobox'), { target: { value: 'typed' } });
    act(() => openPalette('merge'));
    const merge = screen.getByRole('dialog', { name: 'Merge' });
    expect((within(merge).getByRole('combobox') as HTMLInputElement).value).toBe('');
    expect(within(merge).getByText('No other branches.')).toBeTruthy();
    act(() => closePalette());
  });
});

describe('checkpoint palette', () => {
  it('opens with the listed checkpoints, or not at all when listing fails', async () => {
    const checkpoints: Checkpoint[] = [{ id: '7', reason: 'Before merge', refName: 'refs/heads/main', target: 'c1', createdAt: 1, current: 'c2' }];
    appStore.setState({ repo: entry('demo') });
    const list = vi.spyOn(backend, 'listCheckpoints').mockResolvedValueOnce(checkpoints);
    await openCheckpointPalette();
    expect(list).toHaveBeenCalledWith('demo');
    expect(usePalette.getState()).toMatchObject({ open: true, mode: 'checkpoints', checkpoints });

    closePalette();
    list.mockRejectedValueOnce({ kind: 'database', message: 'The database is locked.' });
    await openCheckpointPalette();
    expect(usePalette.getState().open).toBe(false);
    expect(appStore.getState().operationError?.message).toBe('The database is locked.');
    list.mockRestore();
  });
});

describe('shortcuts and the palette', () => {
  const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, cancelable: true, bubbles: true, ...init });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it('act from text fields too, except Ctrl+Shift+U, and from the palette’s own field after closing it', () => {
    appStore.setState({ repo: entry('demo') });
    const calls: string[] = [];
    const remove = installShortcuts(appStore, {
      openPalette: (mode) => calls.push(`open ${mode}`),
      closePalette: () => calls.push('close'),
      pushCurrentBranch: async () => void calls.push('push'),
    });
    const message = document.createElement('textarea');
    document.body.append(message);
    message.focus();
    expect(press(message, 'k')).toBe(true);
    expect(press(message, '2')).toBe(true);
    expect(appStore.getState().view).toBe('history');
    // The input method's Unicode entry keeps its key in a text field; elsewhere it pushes.
    expect(press(message, 'U', { shiftKey: true })).toBe(false);
    message.remove();
    expect(press(document.body, 'U', { shiftKey: true })).toBe(true);
    expect(calls).toEqual(['open all', 'push']);
    calls.length = 0;

    render(<CommandPalette context={contextWith([])} />);
    act(() => openPalette());
    const field = screen.getByRole('combobox');
    expect(press(field, 'b')).toBe(true);
    expect(calls).toEqual(['close', 'open branches']);
    // Keys that are not shortcuts stay with the field, and the palette stays open.
    expect(press(field, 'a')).toBe(false);
    expect(calls).toHaveLength(2);
    remove();
  });
});

describe('menus from the keyboard', () => {
  afterEach(() => {
    delete flows.branchMenuItems;
    delete flows.switchToBranch;
  });

  it('opens a sidebar branch menu with Shift+F10, walks it with the arrows and gives the focus back', () => {
    const topic: RefEntry = { ...listing('r').refs[0], name: 'refs/heads/topic', shortName: 'topic' };
    appStore.setState({ repo: entry('demo'), repoState: state(), refs: { ...listing('r'), refs: [...listing('r').refs, topic] } });
    flows.switchToBranch = vi.fn();
    flows.branchMenuItems = (ref) => branchMenuItems(ref, liveMenuContext());
    render(
      <>
        <Sidebar />
        <ContextMenuHost />
      </>,
    );
    const row = screen.getByRole('button', { name: 'topic' });
    row.focus();
    fireEvent.keyDown(row, { key: 'F10', shiftKey: true });
    const menu = screen.getByRole('menu');
    expect(document.activeElement).toBe(menu);
    // Only the switch flow is registered here, so it is the menu's one item.
    expect(within(menu).getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Switch to branch']);
    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(row);

    fireEvent.keyDown(row, { key: 'ContextMenu' });
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Enter' });
    expect(flows.switchToBranch).toHaveBeenCalledWith('topic');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(row);
  });
});
