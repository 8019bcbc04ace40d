import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { SignInPoll, SignInStart } from '../api/types';
import { appStore } from '../stores/app';
import { entry } from '../test/fakeApi';
import { comparePage, nameProblem, parseGitHubRemote, pickGitHubRemote, suggestedName } from './github';
import { pollSignIn } from './signIn';
import { currentGitHubRemote } from './pages';
import { listing, state } from '../test/fakeApi';
import { PublishDialog, closePublishDialog, openPublishDialog } from './PublishDialog';

afterEach(() => {
  closePublishDialog();
  cleanup();
});

describe('GitHub remotes', () => {
  it.each([
    ['git@github.com:ada/tools.git', { owner: 'ada', name: 'tools' }],
    ['  GIT@SSH.GitHub.com:ada/tools  ', { owner: 'ada', name: 'tools' }],
    ['git@github.com:/ada/tools.git', null],
    ['github.com:ada/tools.git', { owner: 'ada', name: 'tools' }],
    ['SSH.GITHUB.COM:ada/tools.Git//', { owner: 'ada', name: 'tools' }],
    ['github.com:/ada/tools', null],
    ['@github.com:ada/tools', null],
    ['gitlab.com:ada/tools', null],
    ['https://github.com/ada/tools/', { owner: 'ada', name: 'tools' }],
    ['ssh://git@www.github.com/ada/tools.GIT', { owner: 'ada', name: 'tools' }],
    ['https://github.com/ada/tools/extra', null],
    ['https://github.com/ada/..', null],
    ['ftp://github.com/ada/tools', null],
    ['https://gitlab.example/ada/tools', null],
    ['not a url', null],
  ])('%s', (url, expected) => {
    expect(parseGitHubRemote(url)).toEqual(expected);
  });

  it('prefers the upstream remote (longest matching name), then origin, then the first', () => {
    const remotes = [
      { name: 'fork', url: 'git@github.com:me/tools.git' },
      { name: 'origin', url: 'https://github.com/ada/tools' },
      { name: 'up', url: 'https://example.org/x/y' },
      { name: 'up/stream', url: 'git@github.com:team/tools.git' },
    ];
    expect(pickGitHubRemote(remotes, 'refs/remotes/up/stream/main')?.remote).toBe('up/stream');
    expect(pickGitHubRemote(remotes, 'refs/remotes/up/main')?.remote).toBe('origin');
    expect(pickGitHubRemote(remotes.filter((r) => r.name !== 'origin'), null)?.remote).toBe('fork');
    expect(pickGitHubRemote([remotes[2]], null)).toBeNull();
  });

  it('follows the current branch upstream and waits for the remotes', () => {
    const refs = listing('r1');
    refs.refs[0].upstream = 'refs/remotes/fork/main';
    const remotes = [
      { name: 'origin', url: 'https://github.com/ada/tools' },
      { name: 'fork', url: 'git@github.com:me/tools.git' },
    ];
    expect(currentGitHubRemote({ remotes, refs, repoState: state() })).toEqual({ remote: 'fork', owner: 'me', name: 'tools' });
    expect(currentGitHubRemote({ remotes: null, refs, repoState: state() })).toBeNull();
  });

  it('encodes each part of a branch name in the compare page', () => {
    expect(comparePage({ owner: 'a', name: 'b' }, 'feature/fix #1')).toBe('https://github.com/a/b/compare/feature/fix%20%231?expand=1');
  });
});

describe('publish names', () => {
  it.each([
    ['my project [v2]', 'my-project-v2'],
    ['[ ] ( )', 'my-repository'],
    ['tools.js_x', 'tools.js_x'],
  ])('suggests for %s', (folder, name) => expect(suggestedName(folder)).toBe(name));

  it.each([
    ['', 'Enter a name.'],
    ['x'.repeat(101), 'At most 100 characters.'],
    ['..', 'That name is reserved.'],
    ['a b', 'Use only letters, digits, dots, hyphens and underscores.'],
    ['x'.repeat(100), null],
  ])('problem of %s', (name, problem) => expect(nameProblem(name)).toBe(problem));
});

describe('device sign-in polling', () => {
  const start: SignInStart = { deviceCode: 'dc', userCode: 'ABCD-1234', verificationUri: 'https://github.com/login/device', interval: 5, expiresIn: 900 };
  function run(answers: (SignInPoll | Error)[], isOpen: () => boolean = () => true) {
    let clock = 0;
    const waits: number[] = [];
    const poll = vi.fn(async () => {
      const a = answers.shift()!;
      if (a instanceof Error) throw { kind: 'network', message: a.message };
      return a;
    });
    const outcome = pollSignIn(start, { poll, isOpen, now: () => clock, sleep: async (ms) => void (waits.push(ms), (clock += ms)) });
    return { outcome, waits, poll };
  }

  it('keeps a slowDown interval for every later wait and ends with the account', async () => {
    const { outcome, waits } = run([{ status: 'pending' }, { status: 'slowDown', interval: 10 }, { status: 'pending' }, { status: 'complete', account: { login: 'ada' } }]);
    expect(await outcome).toEqual({ type: 'complete', account: { login: 'ada' } });
    expect(waits).toEqual([5000, 5000, 10000, 10000]);
  });

  it.each([
    [{ status: 'denied' } as SignInPoll, { type: 'message', text: 'Sign-in was cancelled on GitHub.' }],
    [{ status: 'expired' } as SignInPoll, { type: 'message', text: 'The code expired. Try again.' }],
    [new Error('Offline.'), { type: 'error', error: { kind: 'network', message: 'Offline.' } }],
  ])('ends on %o', async (answer, expected) => {
    expect(await run([answer]).outcome).toEqual(expected);
  });

  it('stops at the deadline, and sends nothing once the dialog closed during a wait', async () => {
    const pending = Array.from({ length: 500 }, () => ({ status: 'pending' }) as SignInPoll);
    const timedOut = run(pending);
    expect(await timedOut.outcome).toEqual({ type: 'stopped' });
    expect(timedOut.poll).toHaveBeenCalledTimes(180);
    let open = true;
    const closed = run([{ status: 'pending' }], () => open);
    open = false;
    expect(await closed.outcome).toEqual({ type: 'stopped' });
    expect(closed.poll).not.toHaveBeenCalled();
  });
});

describe('PublishDialog', () => {
  function api() {
    return {
      githubAccount: vi.fn(async () => ({ login: 'ada' })),
      githubStartSignIn: vi.fn(),
      githubPollSignIn: vi.fn(),
      githubSignOut: vi.fn(async () => null),
      githubOrganizations: vi.fn(async () => ['acme']),
      publishRepository: vi.fn(async () => ({ fullName: 'acme/my-tools', htmlUrl: '', cloneUrl: '' })),
      openGitHubPage: vi.fn(async () => null),
    };
  }

  it('publishes with the chosen fields and reports where', async () => {
    appStore.setState({ repo: entry('my tools'), operation: null, notice: null });
    const a = api();
    render(<PublishDialog api={a} />);
    act(() => openPublishDialog());
    expect(await screen.findByText('@ada')).toBeTruthy();
    const name = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    expect(name.value).toBe('my-tools');
    fireEvent.change(name, { target: { value: '  ' } });
    // The problem describes the field; the field's name stays its label.
    expect(screen.getByRole('textbox', { name: 'Name', description: 'Enter a name.' })).toBe(name);
    expect(name.getAttribute('aria-invalid')).toBe('true');
    expect((screen.getByRole('button', { name: 'Publish repository' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: ' my-tools ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Description' }), { target: { value: 'Handy' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Private' }));
    await screen.findByRole('option', { name: 'acme' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Organization' }), { target: { value: 'acme' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Publish repository' })));
    expect(a.publishRepository).toHaveBeenCalledWith('my tools', { name: 'my-tools', description: 'Handy', private: false, organization: 'acme' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(appStore.getState().notice).toBe('Published to github.com/acme/my-tools.');
  });

  it('shows a publish failure in the dialog and signs out on signInRequired', async () => {
    appStore.setState({ repo: entry('tools'), operation: null, operationError: null });
    const a = api();
    a.publishRepository.mockRejectedValueOnce({ kind: 'signInRequired', message: 'Sign in to GitHub again.' });
    render(<PublishDialog api={a} />);
    act(() => openPublishDialog());
    await screen.findByText('@ada');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Publish repository' })));
    expect(screen.getByText('Sign in to GitHub again.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sign in with GitHub' })).toBeTruthy();
    expect(appStore.getState().operationError).toBeNull();
  });

  it('signs in with a device code: copies it, opens GitHub, polls until complete; closing stops polling', async () => {
    appStore.setState({ repo: entry('tools'), operation: null });
    const a = api();
    a.githubAccount.mockResolvedValueOnce(null as never);
    a.githubStartSignIn.mockResolvedValue({ deviceCode: 'dc', userCode: 'WXYZ-0001', verificationUri: 'https://github.com/login/device', interval: 0, expiresIn: 900 });
    a.githubPollSignIn.mockResolvedValueOnce({ status: 'pending' }).mockResolvedValueOnce({ status: 'complete', account: { login: 'grace' } });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<PublishDialog api={a} />);
    act(() => openPublishDialog());
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with GitHub' }));
    expect(await screen.findByText('WXYZ-0001')).toBeTruthy();
    expect(writeText).toHaveBeenCalledWith('WXYZ-0001');
    expect(a.openGitHubPage).toHaveBeenCalledWith('https://github.com/login/device');
    expect(await screen.findByText('@grace')).toBeTruthy();
    expect(a.githubOrganizations).toHaveBeenCalled();

    a.githubPollSignIn.mockResolvedValue({ status: 'pending' });
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with GitHub' }));
    await screen.findByText('WXYZ-0001');
    act(() => closePublishDialog());
    await new Promise((r) => setTimeout(r, 5));
    const calls = a.githubPollSignIn.mock.calls.length;
    await new Promise((r) => setTimeout(r, 30));
    expect(a.githubPollSignIn.mock.calls.length).toBe(calls);
  });

  it('says so when the browser could not open the sign-in page, and keeps the code', async () => {
    appStore.setState({ repo: entry('tools'), operation: null });
    const a = api();
    a.githubAccount.mockResolvedValueOnce(null as never);
    a.githubStartSignIn.mockResolvedValue({ deviceCode: 'dc', userCode: 'WXYZ-0002', verificationUri: 'https://github.com/login/device', interval: 0, expiresIn: 900 });
    a.githubPollSignIn.mockResolvedValue({ status: 'pending' });
    a.openGitHubPage.mockRejectedValue({ kind: 'io', message: 'Could not open the browser.', detail: 'xdg-open exited with status 3' });
    render(<PublishDialog api={a} />);
    act(() => openPublishDialog());
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with GitHub' }));
    expect(await screen.findByText('Could not open the browser.')).toBeTruthy();
    expect(screen.getByText('WXYZ-0002')).toBeTruthy();
    act(() => closePublishDialog());
  });
});
