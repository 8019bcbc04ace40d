// The welcome screen: the Git check, "Open repository…" and the recent repositories.
import { useAppStore } from '../stores/app';
import { flows } from '../flows/registry';
import { ErrorBox, Spinner } from '../widgets/basics';
import { Icon } from '../widgets/Icon';
import { formatRelative } from '../widgets/format';

export function Welcome() {
  const git = useAppStore((s) => s.git);
  const opening = useAppStore((s) => s.opening);
  const openError = useAppStore((s) => s.openError);
  const repositories = useAppStore((s) => s.repositories);
  const init = useAppStore((s) => s.init);
  const openWithDialog = useAppStore((s) => s.openWithDialog);
  const openPath = useAppStore((s) => s.openPath);
  const forget = useAppStore((s) => s.forgetRepository);

  return (
    <main className="flex h-full items-start justify-center overflow-auto px-6 py-16">
      <div className="w-full max-w-xl space-y-6">
        <header className="flex items-center gap-3">
          <img src="/favicon.svg" width={52} height={52} alt="" />
          <h1 className="text-2xl font-semibold">Tessellary</h1>
        </header>
        <p className="text-fg-muted">
          A visual client for Git. See your repository's real commit graph, commit and sync your work, and preview merges and rebases before they run. Nothing changes until you ask, and checkpoints let you undo.
        </p>
        {git.status === 'loading' && <Spinner label="Checking for Git…" />}
        {git.status === 'error' && git.error && <ErrorBox error={git.error} retry={() => void init()} />}
        {git.status === 'ready' && (
          <>
            <button
              type="button"
              disabled={opening}
              onClick={() => void openWithDialog()}
              className="inline-flex items-center gap-2 rounded-md bg-accent px-4 py-2 font-medium text-accent-fg disabled:opacity-50"
            >
              <Icon name="folder" />
              {opening ? 'Opening…' : 'Open repository…'}
            </button>
            {openError && <ErrorBox error={openError} />}
            <section className="space-y-2">
              <h2 className="text-[11px] font-semibold uppercase tracking-wide text-fg-faint">Recent repositories</h2>
              {repositories.length === 0 ? (
                <p className="text-fg-faint">None yet.</p>
              ) : (
                <ul className="divide-y divide-line overflow-hidden rounded-md border border-line bg-surface">
                  {repositories.map((r) => (
                    <li key={r.id} className="flex items-center">
                      <button
                        type="button"
                        disabled={!r.exists || opening}
                        onClick={() => void openPath(r.path)}
                        className="min-w-0 flex-1 px-3 py-2 text-left hover:bg-hover disabled:opacity-60 disabled:hover:bg-transparent"
                      >
                        <span className="block truncate font-medium">{r.name}</span>
                        <span className="block truncate text-fg-faint">
                          {r.path}
                          {r.exists ? ` · opened ${formatRelative(r.lastOpenedAt)}` : ' · folder not found'}
                        </span>
                      </button>
                      <button
                        type="button"
                        title="Remove from list"
                        aria-label={`Remove ${r.name} from the list`}
                        onClick={() => void forget(r.id)}
                        className="mr-2 rounded p-1 text-fg-faint hover:bg-hover hover:text-fg"
                      >
                        <Icon name="close" />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <footer className="text-fg-faint">
              <span title={git.info?.executable}>Using git {git.info?.versionText}</span>
              {flows.openAbout && (
                <>
                  {' · '}
                  <button type="button" className="underline-offset-2 hover:underline" onClick={() => flows.openAbout!('privacy')}>
                    Privacy
                  </button>
                  {' · '}
                  <button type="button" className="underline-offset-2 hover:underline" onClick={() => flows.openAbout!('licenses')}>
                    Third-party notices
                  </button>
                </>
              )}
            </footer>
          </>
        )}
      </div>
    </main>
  );
}
