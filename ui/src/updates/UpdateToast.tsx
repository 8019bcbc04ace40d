// The software-update toast at the bottom right: checking, up to date, a release with its notes and
// install button, the download's progress, installed-restart-later, or a failed check or install.
import { useState } from 'react';
import { useAppStore } from '../stores/app';
import { ErrorBox, Spinner } from '../widgets/basics';
import { Icon } from '../widgets/Icon';
import { formatSize, installBlockerText } from './updateStore';
import { useUpdateStore } from './updates';

const button = 'rounded border border-line-strong px-3 py-1 hover:bg-hover disabled:opacity-40';
const primary = 'rounded bg-accent px-3 py-1 font-medium text-accent-fg disabled:opacity-40';

function Progress() {
  const progress = useUpdateStore((s) => s.progress);
  if (!progress) return null;
  const fraction = progress.total === null || progress.total <= 0 ? 1 : Math.min(1, progress.downloaded / progress.total);
  return (
    <div className="mt-2 space-y-1">
      <div className="h-1.5 overflow-hidden rounded bg-hover" aria-hidden="true">
        <div className="h-full bg-accent" style={{ width: `${fraction * 100}%` }} />
      </div>
      <p className="text-fg-muted">
        {formatSize(progress.downloaded)}
        {progress.total !== null && ` of ${formatSize(progress.total)}`}
      </p>
    </div>
  );
}

export function UpdateToast() {
  const phase = useUpdateStore((s) => s.phase);
  const update = useUpdateStore((s) => s.update);
  const dismissed = useUpdateStore((s) => s.dismissed);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const error = useUpdateStore((s) => s.error);
  const dismiss = useUpdateStore((s) => s.dismissUpdate);
  const install = useUpdateStore((s) => s.installUpdate);
  const operationLabel = useAppStore((s) => s.operation?.label ?? null);
  const stopped = useAppStore((s) => s.repoState?.operation ?? null);
  const [notesOpen, setNotesOpen] = useState(false);

  if (phase === 'idle') return null;
  if (phase === 'available' && update && update.version === dismissed) return null;
  const blocker = installBlockerText(operationLabel, stopped);

  let body;
  switch (phase) {
    case 'checking':
      body = <Spinner label="Checking for updates…" />;
      break;
    case 'upToDate':
      body = (
        <p className="flex items-center gap-2">
          <Icon name="check" className="text-accent" />
          Tessellary {currentVersion} is the latest version.
        </p>
      );
      break;
    case 'available':
      body = update && (
        <div className="space-y-2">
          <p className="font-bold">Tessellary {update.version} is available</p>
          <p className="text-fg-muted">Current version: {update.currentVersion}</p>
          {update.notes && (
            <div>
              <button type="button" aria-expanded={notesOpen} onClick={() => setNotesOpen((o) => !o)} className="text-accent hover:underline">
                What's new
              </button>
              {notesOpen && <pre className="selectable mt-1 max-h-40 overflow-auto whitespace-pre-wrap font-sans">{update.notes}</pre>}
            </div>
          )}
          {blocker && <p className="text-warn">{blocker}</p>}
          <div className="flex justify-end gap-2">
            <button type="button" className={button} onClick={dismiss}>
              Later
            </button>
            <button type="button" className={primary} disabled={blocker !== null} onClick={() => void install()}>
              Restart to update
            </button>
          </div>
        </div>
      );
      break;
    case 'installing':
      body = (
        <div>
          <Spinner label={`Downloading Tessellary ${update?.version ?? ''}…`} />
          <Progress />
        </div>
      );
      break;
    case 'restartLater':
      body = <p>Tessellary {update?.version} installed. Restart to use it.</p>;
      break;
    case 'error':
      body = error && <ErrorBox error={error} compact />;
      break;
  }
  const closable = phase !== 'installing' && phase !== 'available';
  return (
    <section
      role={phase === 'error' ? 'alert' : 'status'}
      aria-label="Software update"
      className="fixed right-4 bottom-16 z-30 w-[340px] rounded-lg border border-line-strong bg-raised p-3 shadow-2xl"
    >
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">{body}</div>
        {closable && (
          <button type="button" aria-label="Dismiss" title="Dismiss" onClick={dismiss} className="rounded p-1 text-fg-muted hover:bg-hover">
            <Icon name="close" />
          </button>
        )}
      </div>
    </section>
  );
}
