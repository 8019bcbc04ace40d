// The About dialog: the program's icon, name and version, and two tabs with the privacy document
// (drawn by MarkdownView) and the third-party notices (preformatted text). Each document is loaded
// when its tab is first shown and kept while the dialog stays open.
import { useEffect, useRef, useState } from 'react';
import { normalizeError, type AppError } from '../api/errors';
import { useUpdateStore } from '../updates/updates';
import { ErrorBox, Spinner } from '../widgets/basics';
import { Icon } from '../widgets/Icon';
import { useFocusTrap } from '../widgets/focusTrap';
import { COPYRIGHT, closeAbout, loadDocument, useAbout, type AboutTab } from './aboutStore';
import { MarkdownView } from './MarkdownView';
import { privacyForBuild } from './privacy';

const tabs: { id: AboutTab; label: string }[] = [
  { id: 'privacy', label: 'Privacy' },
  { id: 'licenses', label: 'Third-party notices' },
];

type Loaded = { text: string } | { error: AppError };

export function versionLine(currentVersion: string): string {
  return currentVersion !== '' && currentVersion !== 'dev' ? `Version ${currentVersion}` : 'Development build';
}

function AboutBody({ load }: { load: (tab: AboutTab) => Promise<string> }) {
  const tab = useAbout((s) => s.tab);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const checksForUpdates = useUpdateStore((s) => s.supported);
  const [docs, setDocs] = useState<Partial<Record<AboutTab, Loaded>>>({});
  const asked = useRef(new Set<AboutTab>());
  const box = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const tabButtons = useRef<Partial<Record<AboutTab, HTMLButtonElement | null>>>({});
  useFocusTrap(box, true);

  useEffect(() => closeButton.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      closeAbout();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (asked.current.has(tab)) return;
    asked.current.add(tab);
    // an answer that arrives after the dialog closed is dropped
    load(tab).then(
      (text) => mounted.current && setDocs((d) => ({ ...d, [tab]: { text } })),
      (e) => mounted.current && setDocs((d) => ({ ...d, [tab]: { error: normalizeError(e) } })),
    );
  }, [tab, load]);

  const select = (next: AboutTab, focus: boolean) => {
    useAbout.setState({ tab: next });
    if (focus) tabButtons.current[next]?.focus();
  };
  const onTabKey = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const at = tabs.findIndex((t) => t.id === tab);
    select(tabs[(at + 1) % tabs.length].id, true);
  };
  const doc = docs[tab];
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40" onPointerDown={(e) => e.target === e.currentTarget && closeAbout()}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label="About Tessellary"
        tabIndex={-1}
        className="flex h-[min(640px,85vh)] w-[600px] max-w-[90vw] flex-col rounded-lg border border-line-strong bg-raised shadow-2xl outline-none"
      >
        <div className="flex items-center gap-3 border-b border-line p-4">
          <img src={`${import.meta.env.BASE_URL}favicon.svg`} alt="" width={40} height={40} className="size-10" />
          <div className="min-w-0 flex-1">
            <h2 className="text-[15px] font-semibold">Tessellary</h2>
            <p className="text-fg-muted">
              {versionLine(currentVersion)} · {COPYRIGHT}
            </p>
          </div>
          <button ref={closeButton} type="button" aria-label="Close" title="Close" onClick={closeAbout} className="rounded p-1 text-fg-muted hover:bg-hover">
            <Icon name="close" />
          </button>
        </div>
        <div role="tablist" aria-label="About" className="flex gap-1 border-b border-line px-4" onKeyDown={onTabKey}>
          {tabs.map((t) => (
            <button
              key={t.id}
              ref={(el) => {
                tabButtons.current[t.id] = el;
              }}
              type="button"
              role="tab"
              id={`about-tab-${t.id}`}
              aria-selected={tab === t.id}
              aria-controls="about-panel"
              tabIndex={tab === t.id ? 0 : -1}
              onClick={() => select(t.id, false)}
              className={`-mb-px border-b-2 px-3 py-2 ${tab === t.id ? 'border-accent font-medium' : 'border-transparent text-fg-muted hover:text-fg'}`}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div id="about-panel" role="tabpanel" tabIndex={0} aria-labelledby={`about-tab-${tab}`} className="focus-inset min-h-0 flex-1 overflow-auto p-4">
          {!doc && <Spinner label="Loading…" />}
          {doc && 'error' in doc && <ErrorBox error={doc.error} compact />}
          {doc && 'text' in doc && (tab === 'privacy' ? <MarkdownView text={privacyForBuild(doc.text, checksForUpdates)} /> : <pre className="selectable whitespace-pre-wrap font-mono text-[11px]">{doc.text}</pre>)}
        </div>
      </div>
    </div>
  );
}

export function AboutDialog({ load = loadDocument }: { load?: (tab: AboutTab) => Promise<string> }) {
  const open = useAbout((s) => s.open);
  return open ? <AboutBody load={load} /> : null;
}
