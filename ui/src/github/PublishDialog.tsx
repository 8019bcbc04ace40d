// The publish dialog: GitHub account (with device sign-in while signed out), the new repository's
// name, description, visibility and organisation, and the publish run through runOperation.
import { useEffect, useId, useRef, useState } from 'react';
import { create } from 'zustand';
import { backend, type BackendApi } from '../api/backend';
import { normalizeError, type AppError } from '../api/errors';
import type { Account, SignInStart } from '../api/types';
import { appStore, useAppStore } from '../stores/app';
import { ErrorBox, Spinner } from '../widgets/basics';
import { Icon } from '../widgets/Icon';
import { useFocusTrap } from '../widgets/focusTrap';
import { GITHUB_HOST, nameProblem, oauthAppPage, suggestedName } from './github';
import { pollSignIn } from './signIn';

export const usePublish = create<{ open: boolean }>()(() => ({ open: false }));
export const openPublishDialog = () => usePublish.setState({ open: true });
export const closePublishDialog = () => usePublish.setState({ open: false });

/** The OAuth app's client id, set at build time; without it the "Request access" link is not offered. */
const clientId: string = import.meta.env.VITE_TESSELLARY_GITHUB_CLIENT_ID ?? '';

type AccountState = { state: 'loading' } | { state: 'signedIn'; account: Account } | { state: 'signedOut' };

type Api = Pick<BackendApi, 'githubAccount' | 'githubStartSignIn' | 'githubPollSignIn' | 'githubSignOut' | 'githubOrganizations' | 'publishRepository' | 'openGitHubPage'>;

const button = 'rounded border border-line-strong px-3 py-1 hover:bg-hover disabled:opacity-40';
const primary = 'rounded bg-accent px-3 py-1 font-medium text-accent-fg disabled:opacity-40';
const field = 'w-full rounded border border-line-strong bg-surface px-2 py-1 outline-none focus:border-accent disabled:opacity-50';

function DeviceSignIn({ api, alive, setError, signedIn }: { api: Api; alive: () => boolean; setError: (e: AppError | null) => void; signedIn: (a: Account) => void }) {
  const [starting, setStarting] = useState(false);
  const [code, setCode] = useState<SignInStart | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const openPage = (start: SignInStart) => {
    void navigator.clipboard?.writeText(start.userCode).catch(() => {});
    void api.openGitHubPage(start.verificationUri).catch((e) => alive() && setError(normalizeError(e)));
  };
  const start = async () => {
    setError(null);
    setMessage(null);
    setStarting(true);
    let answer: SignInStart;
    try {
      answer = await api.githubStartSignIn();
    } catch (e) {
      if (alive()) (setStarting(false), setError(normalizeError(e)));
      return;
    }
    if (!alive()) return;
    setStarting(false);
    setCode(answer);
    openPage(answer);
    const outcome = await pollSignIn(answer, { poll: api.githubPollSignIn, isOpen: alive });
    if (!alive()) return;
    if (outcome.type === 'complete') signedIn(outcome.account);
    else if (outcome.type === 'message') (setCode(null), setMessage(outcome.text));
    else if (outcome.type === 'error') (setCode(null), setError(outcome.error));
  };
  if (code)
    return (
      <div className="space-y-2">
        <p>Enter this code on GitHub (copied):</p>
        <p className="selectable font-mono text-[22px] tracking-widest">{code.userCode}</p>
        <button type="button" className="text-accent hover:underline" onClick={() => openPage(code)}>
          Open GitHub again
        </button>
        <p>
          <Spinner label=" Waiting for GitHub…" />
        </p>
      </div>
    );
  return (
    <div className="space-y-2">
      <button type="button" data-autofocus className={primary} disabled={starting} onClick={() => void start()}>
        {starting && <Spinner />} Sign in with GitHub
      </button>
      {message && <p className="text-fg-muted">{message}</p>}
    </div>
  );
}

function PublishBody({ api }: { api: Api }) {
  const busy = useAppStore((s) => s.operation !== null);
  const repoName = useAppStore((s) => s.repo?.name ?? '');
  const [account, setAccount] = useState<AccountState>({ state: 'loading' });
  const [organizations, setOrganizations] = useState<string[]>([]);
  const [error, setError] = useState<AppError | null>(null);
  const [name, setName] = useState(() => suggestedName(repoName));
  const [description, setDescription] = useState('');
  const [isPrivate, setPrivate] = useState(true);
  const [organization, setOrganization] = useState('');
  const mounted = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  const ids = useId();
  useFocusTrap(box, true);
  const alive = () => mounted.current && usePublish.getState().open;

  const signedIn = (a: Account) => {
    setAccount({ state: 'signedIn', account: a });
    api.githubOrganizations().then(
      (list) => alive() && setOrganizations(list),
      () => alive() && setOrganizations([]),
    );
  };
  useEffect(() => {
    mounted.current = true;
    api.githubAccount().then(
      (a) => alive() && (a ? signedIn(a) : setAccount({ state: 'signedOut' })),
      (e) => alive() && (setError(normalizeError(e)), setAccount({ state: 'signedOut' })),
    );
    return () => {
      mounted.current = false;
    };
  }, []);
  // The dialog itself holds the focus while the account loads; then its first field or the sign-in button takes it.
  useEffect(() => {
    if (account.state === 'loading' || document.activeElement !== box.current) return;
    box.current?.querySelector<HTMLElement>('[data-autofocus]:not(:disabled)')?.focus();
  }, [account.state]);
  const close = () => !appStore.getState().operation && closePublishDialog();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const problem = nameProblem(name);
  const isSignedIn = account.state === 'signedIn';
  const fieldsDisabled = !isSignedIn || busy;
  const publish = async () => {
    if (problem !== null || !isSignedIn) return;
    setError(null);
    const result = await appStore.getState().runOperation(
      'Publishing…',
      (repositoryId) => api.publishRepository(repositoryId, { name, description, private: isPrivate, organization: organization === '' ? null : organization }),
      {
        onError: (e) => {
          if (alive()) {
            setError(e);
            if (e.kind === 'signInRequired') setAccount({ state: 'signedOut' });
          }
          return true;
        },
      },
    );
    if (result) {
      closePublishDialog();
      appStore.getState().showNotice(`Published to ${GITHUB_HOST}/${result.fullName}.`);
    }
  };
  const signOut = async () => {
    try {
      await api.githubSignOut();
    } catch {
      // nothing is shown; the next call tells whether the sign-in is still there
    }
    if (!alive()) return;
    setAccount({ state: 'signedOut' });
    setOrganizations([]);
    setOrganization('');
  };
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={box} role="dialog" aria-modal="true" aria-label="Publish repository" tabIndex={-1} className="w-[480px] max-w-[90vw] space-y-4 rounded-lg border border-line-strong bg-raised p-4 shadow-2xl outline-none">
        <div className="flex items-center">
          <h2 className="flex-1 text-[15px] font-semibold">Publish repository</h2>
          <button type="button" aria-label="Close" title="Close" disabled={busy} onClick={close} className="rounded p-1 text-fg-muted hover:bg-hover disabled:opacity-40">
            <Icon name="close" />
          </button>
        </div>
        {error && <ErrorBox error={error} compact />}
        <section aria-label="Account" className="space-y-2">
          <h3 className="font-medium text-fg-muted">Account</h3>
          {account.state === 'loading' && <Spinner label="Checking GitHub sign-in…" />}
          {account.state === 'signedIn' && (
            <div className="flex items-center gap-2">
              <span className="flex-1">
                <strong>@{account.account.login}</strong> - {GITHUB_HOST.replace(/^g/, 'G')}
              </span>
              <button type="button" className={button} disabled={busy} onClick={() => void signOut()}>
                Sign out
              </button>
            </div>
          )}
          {account.state === 'signedOut' && <DeviceSignIn api={api} alive={alive} setError={setError} signedIn={signedIn} />}
        </section>
        <div>
          <label htmlFor={`${ids}-name`} className="mb-1 block text-fg-muted">
            Name
          </label>
          <input
            id={`${ids}-name`}
            data-autofocus
            value={name}
            disabled={fieldsDisabled}
            aria-invalid={problem !== null}
            aria-describedby={problem ? `${ids}-name-problem` : undefined}
            onChange={(e) => setName(e.target.value.trim())}
            spellCheck={false}
            className={`${field} selectable font-mono`}
          />
          {problem && (
            <p id={`${ids}-name-problem`} className="mt-1 text-danger">
              {problem}
            </p>
          )}
        </div>
        <label className="block">
          <span className="mb-1 block text-fg-muted">Description</span>
          <input value={description} disabled={fieldsDisabled} onChange={(e) => setDescription(e.target.value)} className={`${field} selectable`} />
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={isPrivate} disabled={fieldsDisabled} onChange={(e) => setPrivate(e.target.checked)} />
          Private
        </label>
        <label className="block">
          <span className="mb-1 block text-fg-muted">Organization</span>
          <select value={organization} disabled={fieldsDisabled} onChange={(e) => setOrganization(e.target.value)} className={field}>
            <option value="">None</option>
            {organizations.map((o) => (
              <option key={o} value={o}>
                {o}
              </option>
            ))}
          </select>
        </label>
        {clientId !== '' && (
          <p className="text-fg-muted">
            Missing an organization?{' '}
            <button type="button" className="text-accent hover:underline" onClick={() => void api.openGitHubPage(oauthAppPage(clientId)).catch((e) => alive() && setError(normalizeError(e)))}>
              Request access
            </button>
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={button} disabled={busy} onClick={close}>
            Cancel
          </button>
          <button type="button" className={primary} disabled={busy || problem !== null || !isSignedIn} onClick={() => void publish()}>
            {busy ? 'Publishing…' : 'Publish repository'}
          </button>
        </div>
      </div>
    </div>
  );
}

export function PublishDialog({ api = backend }: { api?: Api }) {
  const open = usePublish((s) => s.open);
  return open ? <PublishBody api={api} /> : null;
}
