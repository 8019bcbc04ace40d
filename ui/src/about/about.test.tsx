import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import privacyDocument from '../../public/privacy.txt?raw';
import { AboutDialog, versionLine } from './AboutDialog';
import { closeAbout, openAbout, useAbout, type AboutTab } from './aboutStore';
import { MarkdownView, parseMarkdown } from './MarkdownView';
import { privacyForBuild } from './privacy';
import { updateStore } from '../updates/updates';

afterEach(() => {
  closeAbout();
  cleanup();
});

describe('MarkdownView', () => {
  it('parses headings, paragraphs and lists; blank lines keep a list open, the other kind closes it', () => {
    const text = '# Title\nIntro\n\n## Part\n1. one\n\n2. two\n- dot\n3. three\nafter\n- last';
    expect(parseMarkdown(text)).toEqual([
      { type: 'paragraph', text: 'Intro' },
      { type: 'heading', text: 'Part' },
      { type: 'list', ordered: true, items: ['one', 'two'] },
      { type: 'list', ordered: false, items: ['dot'] },
      { type: 'list', ordered: true, items: ['three'] },
      { type: 'paragraph', text: 'after' },
      { type: 'list', ordered: false, items: ['last'] },
    ]);
  });

  it('renders bold and code as elements and leaves markup-like text as text', () => {
    const { container } = render(<MarkdownView text={'A **bold** and `code` and <b>not html</b> and ** lone'} />);
    expect(container.querySelector('strong')?.textContent).toBe('bold');
    expect(container.querySelector('code')?.textContent).toBe('code');
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toBe('A bold and code and <b>not html</b> and ** lone');
  });

  it.each([true, false])('the privacy document states the facts it must (update checks: %s)', (checksForUpdates) => {
    const doc = privacyForBuild(privacyDocument, checksForUpdates);
    const blocks = parseMarkdown(doc);
    expect(blocks.filter((b) => b.type === 'heading').map((b) => (b as { text: string }).text)).toEqual([
      'Connections Tessellary makes',
      'What Tessellary stores on your computer',
      'Third parties',
      'Changes',
    ]);
    expect(blocks.find((b) => b.type === 'list' && b.ordered)).toMatchObject({ items: { length: 3 } });
    for (const fact of ['`repo`', '`read:org`', 'system keyring', '`app.sqlite3`', '.local/share/dev.tessellary.app', '500', '50 most recent', '`refs/tessellary/checkpoints/`', '`crash.log`'])
      expect(doc).toContain(fact);
    expect(doc).not.toMatch(/Mac|Keychain/);
    const updateFacts = ['once a day', 'Restart to update', 'command palette'];
    for (const fact of updateFacts) expect(doc.includes(fact)).toBe(checksForUpdates);
    expect(doc.includes('no update address')).toBe(!checksForUpdates);
  });
});

describe('AboutDialog', () => {
  it('loads each tab once while open, switches with the arrow keys and closes on Escape', async () => {
    const privacy = '# P\n## Connections\n3. **Update checks.** Daily.\n3. **No update checks.** None.\nText **here**';
    const answers: Record<AboutTab, string> = { privacy, licenses: 'react 19  MIT\n  indented' };
    const load = vi.fn(async (tab: AboutTab) => answers[tab]);
    updateStore.setState({ currentVersion: '1.3.0' });
    render(<AboutDialog load={load} />);
    act(() => openAbout());
    expect(screen.getByText(/Version 1\.3\.0 ·/)).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    expect(await screen.findByRole('heading', { name: 'Connections' })).toBeTruthy();
    expect(screen.getByText(/None\./)).toBeTruthy();
    expect(screen.queryByText(/Daily\./)).toBeNull();
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Privacy' }), { key: 'ArrowLeft' });
    expect(useAbout.getState().tab).toBe('licenses');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Third-party notices' }));
    expect((await screen.findByText(/react 19/)).tagName).toBe('PRE');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(useAbout.getState().tab).toBe('privacy');
    expect(load).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('drops an answer that arrives after closing and asks again when reopened', async () => {
    let resolve!: (text: string) => void;
    const load = vi.fn(() => new Promise<string>((r) => (resolve = r)));
    render(<AboutDialog load={load} />);
    act(() => openAbout('licenses'));
    expect(screen.getByText('Loading…')).toBeTruthy();
    act(() => closeAbout());
    await act(async () => resolve('late'));
    act(() => openAbout('licenses'));
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('names a development build', () => {
    expect(versionLine('')).toBe('Development build');
    expect(versionLine('dev')).toBe('Development build');
    expect(versionLine('2.0.1')).toBe('Version 2.0.1');
  });
});
