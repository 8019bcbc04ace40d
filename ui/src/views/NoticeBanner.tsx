// The startup-notice banner: asks the core once per page load for the notices the setup queued.
import { useEffect, useState } from 'react';
import { backend } from '../api/backend';
import { Icon } from '../widgets/Icon';

let asked: Promise<string[]> | null = null;
let dismissed = false;

function startupNotices(): Promise<string[]> {
  asked ??= backend.takeStartupNotices().catch(() => []);
  return asked;
}

export function NoticeBanner() {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void startupNotices().then((texts) => live && !dismissed && setNotices(texts));
    return () => {
      live = false;
    };
  }, []);
  if (notices.length === 0) return null;
  return (
    <div role="alert" className="flex items-start gap-2 border-b border-warn bg-warn-bg px-4 py-2 text-fg">
      <Icon name="warning" className="mt-0.5 shrink-0 text-warn" />
      <div className="min-w-0 flex-1 space-y-1">
        {notices.map((text, i) => (
          <p key={i}>{text}</p>
        ))}
      </div>
      <button
        type="button"
        aria-label="Dismiss"
        title="Dismiss"
        onClick={() => {
          dismissed = true;
          setNotices([]);
        }}
        className="rounded p-0.5 text-fg-muted hover:bg-hover"
      >
        <Icon name="close" />
      </button>
    </div>
  );
}
