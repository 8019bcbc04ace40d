import { useEffect, useState } from 'react';
import { backend } from './api/backend';
import type { AppError } from './api/errors';
import type { GitInfo } from './api/types';

type Gate = { status: 'loading' } | { status: 'ready'; info: GitInfo } | { status: 'error'; error: AppError };

export function App() {
  const [gate, setGate] = useState<Gate>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    backend.getGitInfo().then(
      (info) => live && setGate({ status: 'ready', info }),
      (error: AppError) => live && setGate({ status: 'error', error }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="mx-auto flex min-h-screen max-w-xl flex-col justify-center gap-4 p-8 font-sans text-sm">
      <h1 className="text-2xl font-semibold">Tessellary</h1>
      {gate.status === 'loading' && <p role="status">Checking for Git…</p>}
      {gate.status === 'ready' && <p data-testid="git-version">Using git {gate.info.versionText}</p>}
      {gate.status === 'error' && (
        <div role="alert" className="rounded border border-red-500 p-3">
          <p className="font-bold">{gate.error.message}</p>
          {gate.error.detail && <pre className="whitespace-pre-wrap font-mono text-xs select-text">{gate.error.detail}</pre>}
        </div>
      )}
    </main>
  );
}
