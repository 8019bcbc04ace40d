// The root view: mounted once; installs the refresh triggers, the shortcuts and the focus keeper,
// starts the app, and lays out the welcome screen or the repository window with its three
// resizable panels.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../api/backend';
import { appStore, useAppStore } from '../stores/app';
import { installRefreshTriggers } from '../stores/triggers';
import { installShortcuts } from '../stores/shortcuts';
import { ErrorBox, EmptyState } from '../widgets/basics';
import { ContextMenuHost } from '../widgets/ContextMenu';
import { DialogHost } from '../widgets/dialogs';
import { installFocusKeeper } from '../widgets/focusKeeper';
import { Icon } from '../widgets/Icon';
import { PanelResizer, panelBounds, usePanelSize } from '../widgets/panels';
import { Header } from './Header';
import { NoticeBanner } from './NoticeBanner';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { Welcome } from './Welcome';
import { slots } from './slots';
import { updateStore } from '../updates/updates';
import { UpdateToast } from '../updates/UpdateToast';
import { AboutDialog } from '../about/AboutDialog';
import { openAbout } from '../about/aboutStore';
import { flows } from '../flows/registry';
import '../operations/register';
import { PublishDialog, openPublishDialog } from '../github/PublishDialog';
import { canCreatePullRequest, createPullRequest, currentGitHubRemote, openRepositoryPage } from '../github/pages';

slots.hosts.push(UpdateToast, AboutDialog, PublishDialog);
flows.openAbout = openAbout;
flows.openPublishDialog = openPublishDialog;
flows.openRepositoryPage = openRepositoryPage;
flows.hasGitHubRemote = () => currentGitHubRemote(appStore.getState()) !== null;
flows.canCreatePullRequest = () => canCreatePullRequest();
flows.createPullRequest = () => void createPullRequest();

let started = false;

const viewLabels = { graph: 'Graph', history: 'History', changes: 'Changes' } as const;

function Hosts() {
  return (
    <>
      <DialogHost />
      <ContextMenuHost />
      {slots.hosts.map((Host, i) => (
        <Host key={i} />
      ))}
    </>
  );
}

function ErrorStrips() {
  const repoError = useAppStore((s) => s.repoError);
  const historyError = useAppStore((s) => s.historyError);
  const operationError = useAppStore((s) => s.operationError);
  const refresh = useAppStore((s) => s.refresh);
  const dismiss = useAppStore((s) => s.dismissOperationError);
  const readError = repoError ?? historyError;
  return (
    <>
      {readError && (
        <div className="border-b border-line px-3 py-2">
          <ErrorBox error={readError} retry={() => void refresh()} compact />
        </div>
      )}
      {operationError && (
        <div className="flex items-start gap-2 border-b border-line px-3 py-2">
          <div className="min-w-0 flex-1">
            <ErrorBox error={operationError} compact />
          </div>
          <button type="button" aria-label="Dismiss" title="Dismiss" onClick={dismiss} className="rounded p-1 text-fg-muted hover:bg-hover">
            <Icon name="close" />
          </button>
        </div>
      )}
    </>
  );
}

function Centre() {
  const view = useAppStore((s) => s.view);
  const diffTarget = useAppStore((s) => s.diffTarget);
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const b = panelBounds.diff;
  const [diffSize, setDiffSize] = usePanelSize('diff', b.initial, b.min, b.max);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    setHeight(el.clientHeight);
    return () => observer.disconnect();
  }, []);
  const View = slots.centre[view];
  const DiffPanel = slots.diffPanel;
  const diffHeight = height > 0 ? Math.min(diffSize, Math.floor(height * 0.8)) : diffSize;
  return (
    <div ref={box} className="flex min-w-0 flex-1 flex-col">
      <div className="min-h-0 flex-1">{View ? <View /> : <EmptyState title={viewLabels[view]} />}</div>
      {diffTarget && DiffPanel && (
        <>
          <PanelResizer orientation="horizontal" size={diffHeight} direction={-1} onResize={setDiffSize} label="Resize diff panel" />
          <div style={{ height: diffHeight }} className="shrink-0">
            <DiffPanel />
          </div>
        </>
      )}
    </div>
  );
}

function RepositoryWindow() {
  const name = useAppStore((s) => s.repo?.name);
  const sb = panelBounds.sidebar;
  const ib = panelBounds.inspector;
  const [sidebar, setSidebar] = usePanelSize('sidebar', sb.initial, sb.min, sb.max);
  const [inspector, setInspector] = usePanelSize('inspector', ib.initial, ib.min, ib.max);
  const Inspector = slots.inspector;
  return (
    <div className="flex h-full flex-col">
      <h1 className="sr-only">{name} – Tessellary</h1>
      <NoticeBanner />
      <Header />
      <ErrorStrips />
      <Hosts />
      <div className="flex min-h-0 flex-1">
        <div style={{ width: sidebar }} className="shrink-0">
          <Sidebar />
        </div>
        <PanelResizer orientation="vertical" size={sidebar} direction={1} onResize={setSidebar} label="Resize sidebar" />
        <Centre />
        <PanelResizer orientation="vertical" size={inspector} direction={-1} onResize={setInspector} label="Resize inspector" />
        <aside aria-label="Inspector" tabIndex={-1} style={{ width: inspector }} className="focus-inset shrink-0 overflow-auto bg-surface">
          {Inspector ? <Inspector /> : <EmptyState title="No commit selected" />}
        </aside>
      </div>
      <StatusBar />
    </div>
  );
}

export function Root() {
  const hasRepo = useAppStore((s) => s.repo !== null);
  useEffect(() => {
    const removeTriggers = installRefreshTriggers(appStore, backend);
    const removeShortcuts = installShortcuts(appStore);
    const removeFocusKeeper = installFocusKeeper();
    const stopUpdateChecks = updateStore.getState().startUpdateChecks();
    if (!started) {
      started = true;
      void appStore.getState().init();
    }
    return () => {
      removeTriggers();
      removeShortcuts();
      removeFocusKeeper();
      stopUpdateChecks();
    };
  }, []);
  if (hasRepo) return <RepositoryWindow />;
  return (
    <div className="flex h-full flex-col">
      <NoticeBanner />
      <div className="min-h-0 flex-1">
        <Welcome />
      </div>
      <Hosts />
    </div>
  );
}
