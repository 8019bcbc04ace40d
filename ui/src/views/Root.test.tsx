import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';

const gitInfo = { versionText: '2.45.2', version: { major: 2, minor: 45, patch: 2 }, executable: '/usr/bin/git', minimumVersion: '2.31' };
const repos = [
  { id: 'a1', path: '/src/alpha', name: 'alpha', lastOpenedAt: Math.floor(Date.now() / 1000) - 120, exists: true, trusted: false },
  { id: 'b2', path: '/src/gone', name: 'gone', lastOpenedAt: 1_700_000_000, exists: false, trusted: false },
];

// Each test loads the page's modules afresh, as a page load does.
async function loadRoot() {
  vi.resetModules();
  const { Root } = await import('./Root');
  return render(<Root />);
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__TESSELLARY__;
});

describe('welcome screen', () => {
  it('shows the git version, the recent repositories and a missing folder as not found', async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === 'get_git_info') return gitInfo;
      if (command === 'list_repositories') return repos;
      if (command === 'take_startup_notices') return ['The app database was damaged.'];
      if (command === 'forget_repository') return null;
      throw `Command ${command} not found`;
    });
    window.__TESSELLARY__ = { invoke, listen: vi.fn() };
    await loadRoot();
    expect(await screen.findByText('Using git 2.45.2')).toBeTruthy();
    const alpha = screen.getByText('alpha').closest('button')!;
    expect(alpha.disabled).toBe(false);
    expect(within(alpha).getByText(/^\/src\/alpha · opened /)).toBeTruthy();
    const gone = screen.getByText('gone').closest('button')!;
    expect(gone.disabled).toBe(true);
    expect(within(gone).getByText('/src/gone · folder not found')).toBeTruthy();
    expect((await screen.findByRole('alert')).textContent).toContain('The app database was damaged.');

    fireEvent.click(screen.getByRole('button', { name: 'Remove gone from the list' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('forget_repository', { repositoryId: 'b2' }));
  });

  it('outside the shell says the backend is not available and shows no notices', async () => {
    await loadRoot();
    expect(await screen.findByText('The desktop backend is not available.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    expect(screen.getAllByRole('alert')).toHaveLength(1);
  });

  it('never renders text from outside as markup', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    window.__TESSELLARY__ = {
      invoke: vi.fn(async (command: string) => {
        if (command === 'get_git_info') return { ...gitInfo, versionText: evil };
        if (command === 'list_repositories') return [{ ...repos[0], name: evil }];
        return [];
      }),
      listen: vi.fn(),
    };
    const { container } = await loadRoot();
    expect(await screen.findByText(`Using git ${evil}`)).toBeTruthy();
    expect(container.querySelector('img[src="x"]')).toBeNull();
  });
});
