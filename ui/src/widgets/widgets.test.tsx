import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { nextEnabled, type MenuItem } from './ContextMenu';
import { DialogHost, confirmDialog, promptDialog } from './dialogs';
import { storedPanelSize } from './panels';
import { VirtualList, visibleRange } from './VirtualList';
import { formatCount } from './format';
import { installFocusKeeper } from './focusKeeper';
import { useFocusTrap } from './focusTrap';
import { useRef } from 'react';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('panel sizes', () => {
  it.each([
    ['10', 160],
    ['0', 232],
    ['-5', 232],
    ['wide', 232],
    ['', 232],
    [null, 232],
    ['300.6', 301],
    ['9999', 420],
  ])('a stored sidebar width of %s opens at %i', (stored, expected) => {
    if (stored !== null) localStorage.setItem('tsl.panel.sidebar', stored);
    expect(storedPanelSize('sidebar', 232, 160, 420)).toBe(expected);
  });
});

describe('context menu keys', () => {
  const items: MenuItem[] = [
    { heading: 'Branch' },
    { label: 'first', onSelect: () => {} },
    { label: 'off', onSelect: () => {}, disabled: true },
    { separator: true },
    { label: 'last', onSelect: () => {} },
  ];
  it('moves over enabled items only, wrapping, starting at either end', () => {
    expect(nextEnabled(items, -1, -1)).toBe(4);
    expect(nextEnabled(items, -1, 1)).toBe(1);
    expect(nextEnabled(items, 1, 1)).toBe(4);
    expect(nextEnabled(items, 4, 1)).toBe(1);
    expect(nextEnabled([{ heading: 'x' }], -1, 1)).toBe(-1);
  });
});

describe('virtual list range', () => {
  it.each([
    [0, 300, 0, 22],
    [3000, 300, 88, 122],
    [29_800, 300, 981, 999],
  ])('scrollTop %i, height %i renders rows %i to %i', (top, height, first, last) => {
    expect(visibleRange(1000, 30, top, height, 12)).toEqual({ first, last });
  });
});

describe('dialogs', () => {
  it('opening a confirm while a prompt is open answers the prompt as cancelled', async () => {
    render(<DialogHost />);
    let prompt!: Promise<unknown>;
    act(() => {
      prompt = promptDialog({ title: 'New branch', label: 'Branch name', confirmLabel: 'Create' });
    });
    let confirm!: Promise<boolean>;
    act(() => {
      confirm = confirmDialog({ title: 'Delete?', message: 'Sure?', confirmLabel: 'Delete', danger: true });
    });
    expect(await prompt).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Delete?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(await confirm).toBe(true);
  });

  it('ignores a check answer for an older text and answers the trimmed value', async () => {
    const answers: Record<string, (v: string | null) => void> = {};
    const check = vi.fn((value: string) => new Promise<string | null>((resolve) => (answers[value] = resolve)));
    render(<DialogHost />);
    let prompt!: Promise<unknown>;
    act(() => {
      prompt = promptDialog({ title: 'Rename', label: 'Branch name', confirmLabel: 'Rename', initial: '', check });
    });
    const field = screen.getByLabelText('Branch name');
    fireEvent.change(field, { target: { value: 'bad name' } });
    await vi.waitFor(() => expect(check).toHaveBeenCalledWith('bad name'));
    fireEvent.change(field, { target: { value: ' good ' } });
    await vi.waitFor(() => expect(check).toHaveBeenCalledWith('good'));
    await act(async () => answers['good'](null));
    await act(async () => answers['bad name']('Branch names cannot contain spaces.'));
    expect(screen.queryByText('Branch names cannot contain spaces.')).toBeNull();
    const confirm = screen.getByRole('button', { name: 'Rename' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    expect(await prompt).toEqual({ value: 'good', option: false, selected: undefined });
  });
});

describe('focus trap', () => {
  it('cycles Tab inside the open dialog and gives the focus back when it closes', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    render(<DialogHost />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirmDialog({ title: 'Discard?', message: 'Sure?', confirmLabel: 'Discard' });
    });
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const discard = screen.getByRole('button', { name: 'Discard' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(discard);
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(discard);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await answer).toBe(false);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe('focus that loses its control', () => {
  const html = (markup: string) => {
    const box = document.createElement('div');
    box.innerHTML = markup;
    document.body.append(box);
    return box;
  };
  const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

  it('moves to the panel around a control that went away, then to the control that takes its place', async () => {
    const remove = installFocusKeeper();
    const box = html('<aside tabindex="-1"><div id="old"><button data-focus-key="parent-0">a</button></div></aside><button id="other">b</button>');
    const aside = box.querySelector('aside')!;
    box.querySelector<HTMLElement>('[data-focus-key]')!.focus();
    box.querySelector('#old')!.remove();
    await settle();
    expect(document.activeElement).toBe(aside);
    aside.insertAdjacentHTML('beforeend', '<div><button data-focus-key="parent-0">c</button></div>');
    await settle();
    expect(document.activeElement?.textContent).toBe('c');

    // A press on empty space leaves the body focused: that is the user's choice.
    box.querySelector<HTMLElement>('#other')!.focus();
    box.querySelector<HTMLElement>('#other')!.blur();
    await settle();
    box.querySelector('#other')!.remove();
    await settle();
    expect(document.activeElement).toBe(document.body);
    remove();
    box.remove();
  });

  it('without a focusable panel around it, goes to the first control of the nearest part that stays', async () => {
    const remove = installFocusKeeper();
    const box = html('<section><p><button id="gone">x</button></p><button id="next">y</button></section>');
    box.querySelector<HTMLElement>('#gone')!.focus();
    box.querySelector('p')!.remove();
    await settle();
    expect(document.activeElement?.id).toBe('next');
    remove();
    box.remove();
  });

  function Modal() {
    const ref = useRef<HTMLDivElement>(null);
    useFocusTrap(ref, true);
    return (
      <div ref={ref} role="dialog" aria-modal="true" tabIndex={-1}>
        <button>inside</button>
      </div>
    );
  }

  it('a modal view takes the focus when it opens and, when its opener went away, gives it to the control nearest to it', () => {
    const box = html('<nav tabindex="-1"><span><button id="opener">open</button></span></nav>');
    box.querySelector<HTMLElement>('#opener')!.focus();
    const view = render(<Modal />);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    box.querySelector('span')!.remove();
    view.unmount();
    expect(document.activeElement).toBe(box.querySelector('nav'));
    box.remove();
  });
});

describe('virtual list', () => {
  it('asks for more when the rendered rows come within 40 of the end', () => {
    const near = vi.fn();
    const { rerender } = render(<VirtualList count={500} rowHeight={30} renderRow={(i) => <span>row {i}</span>} onNearEnd={near} />);
    expect(screen.getByText('row 12')).toBeTruthy();
    expect(screen.queryByText('row 13')).toBeNull();
    expect(near).not.toHaveBeenCalled();
    rerender(<VirtualList count={40} rowHeight={30} renderRow={(i) => <span>row {i}</span>} onNearEnd={near} />);
    expect(near).toHaveBeenCalled();
  });
});

describe('formatting', () => {
  it('uses the singular only for exactly one', () => {
    expect(formatCount(1, 'commit')).toBe('1 commit');
    expect(formatCount(0, 'commit')).toBe('0 commits');
    expect(formatCount(1204, 'file')).toMatch(/^1.204 files$/);
  });
});
