import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { App } from './App';

afterEach(() => {
  cleanup();
  delete window.__TESSELLARY__;
});

describe('start-up page', () => {
  it('shows the git version the core reports', async () => {
    const invoke = vi.fn().mockResolvedValue({ versionText: '2.45.2', version: { major: 2, minor: 45, patch: 2 }, executable: '/usr/bin/git', minimumVersion: '2.31' });
    window.__TESSELLARY__ = { invoke, listen: vi.fn() };
    render(<App />);
    expect(await screen.findByText('Using git 2.45.2')).toBeTruthy();
    expect(invoke).toHaveBeenCalledWith('get_git_info', {});
  });

  it('says the backend is not available without the bridge', async () => {
    render(<App />);
    expect(await screen.findByText('The desktop backend is not available.')).toBeTruthy();
  });

  it('turns a plain-text refusal into an internal error', async () => {
    window.__TESSELLARY__ = { invoke: vi.fn().mockRejectedValue('Command get_git_info not found'), listen: vi.fn() };
    render(<App />);
    expect(await screen.findByText('The app could not complete the request.')).toBeTruthy();
    expect(screen.getByText('Command get_git_info not found')).toBeTruthy();
  });
});
