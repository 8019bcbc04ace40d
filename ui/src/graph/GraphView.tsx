// The Graph view: the loaded history drawn on one canvas, newest on the right, one lane per line of
// development, zoomable and pannable, with label pills, a hover card, dragging of commits (on
// screen only), box picking and keyboard navigation. Geometry lives in geometry.ts and scene.ts;
// this component keeps the camera and the pointer state and requests at most one frame at a time.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { CommitSummary } from '../api/types';
import { flows } from '../flows/registry';
import { useAppStore } from '../stores/app';
import type { HistoryRecord } from '../stores/appStore';
import { EmptyState, Spinner } from '../widgets/basics';
import { isMenuKey, openContextMenu, useContextMenu } from '../widgets/ContextMenu';
import { formatRelative, shortId } from '../widgets/format';
import { finishMove, moveCommits, resetDragLayout, setPicked, syncDragRepository, useGraphDrag } from './dragStore';
import {
  COLUMN,
  DRAG_THRESHOLD,
  arrowTarget,
  centreOn,
  fitCamera,
  hoverCardPosition,
  nearEdge,
  nodeAt,
  nodeWorld,
  resizedCamera,
  screenX,
  screenY,
  stepZoom,
  visibleRows,
  zoomAbout,
  type Camera,
  type Offset,
  type Size,
} from './geometry';
import type { Box, Measure, PlacedPill } from './labels';
import { LABEL_FONT, paintScene, readPalette, type Palette } from './paint';
import { buildScene, gridFor } from './scene';
import { useSearchMatches } from './search';

/** The camera carried to the next mount of the view while the history record is the same. */
let savedCamera: { history: HistoryRecord; camera: Camera; size: Size } | null = null;
/** The last focus request this view acted on, so a remount does not act on it again. */
let handledFocus: object | null = null;

const numbers = new Intl.NumberFormat();

function textMeasure(): Measure {
  const ctx = typeof document !== 'undefined' ? safeContext(document.createElement('canvas')) : null;
  const cache = new Map<string, number>();
  if (ctx) ctx.font = LABEL_FONT;
  return (text) => {
    let w = cache.get(text);
    if (w === undefined) {
      w = ctx ? ctx.measureText(text).width : text.length * 6.5;
      if (cache.size > 5000) cache.clear();
      cache.set(text, w);
    }
    return w;
  };
}

function safeContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  try {
    return canvas.getContext('2d');
  } catch {
    return null;
  }
}

let sharedMeasure: Measure | null = null;
const measure: Measure = (text) => (sharedMeasure ??= textMeasure())(text);

type Press =
  | { kind: 'move'; x: number; y: number; id: string; shift: boolean; moved: boolean; start: Map<string, Offset> }
  | { kind: 'box'; x: number; y: number; moved: boolean }
  | { kind: 'pan'; x: number; y: number; id: string | null; shift: boolean; moved: boolean; camera: Camera };

interface Card {
  commit: CommitSummary;
  left: number;
  top: number;
}

function HoverCard({ card }: { card: Card }) {
  const refs = useAppStore((s) => s.refsByCommit.get(card.commit.id));
  const c = card.commit;
  const names = (refs ?? []).map((r) => (r.kind === 'tag' ? `tag: ${r.shortName}` : r.shortName)).join(' · ');
  return (
    <div
      role="tooltip"
      style={{ left: card.left, top: card.top }}
      className="pointer-events-none absolute z-10 w-[290px] rounded-md border border-line-strong bg-raised px-3 py-2 shadow-xl"
    >
      <p className="truncate font-medium">{c.subject || '(no message)'}</p>
      {names && <p className="truncate text-[12px] text-accent">{names}</p>}
      <p className="truncate text-[12px] text-fg-muted">
        {shortId(c.id)} · {c.authorName} · {formatRelative(c.authorTime)}
        {c.parents.length > 1 ? ' · merge' : ''}
        {c.isShallowBoundary ? ' · shallow boundary' : ''}
      </p>
    </div>
  );
}

export function GraphView() {
  const history = useAppStore((s) => s.history);
  const version = useAppStore((s) => s.historyVersion);
  const status = useAppStore((s) => s.historyStatus);
  const loadingMore = useAppStore((s) => s.loadingMore);
  const refsByCommit = useAppStore((s) => s.refsByCommit);
  const selectedId = useAppStore((s) => s.selectedCommitId);
  const head = useAppStore((s) => s.repoState?.head ?? null);
  const focusRequest = useAppStore((s) => s.focusRequest);
  const theme = useAppStore((s) => s.theme);
  const repoId = useAppStore((s) => s.repo?.id ?? null);
  const selectCommit = useAppStore((s) => s.selectCommit);
  const loadMore = useAppStore((s) => s.loadMore);
  const matches = useSearchMatches();
  const drag = useGraphDrag();

  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const camera = useRef<Camera | null>(null);
  const size = useRef<Size>({ width: 0, height: 0 });
  const palette = useRef<Palette | null>(null);
  const hovered = useRef<string | null>(null);
  const press = useRef<Press | null>(null);
  const pills = useRef<PlacedPill[]>([]);
  const frame = useRef<number | null>(null);
  const [zoom, setZoom] = useState(100);
  const [card, setCard] = useState<Card | null>(null);
  const [rect, setRect] = useState<Box | null>(null);
  const [sized, setSized] = useState(false);

  const headId = head?.target ?? null;
  const headRefName = head?.kind === 'branch' ? head.refName : null;
  // Everything a frame needs, read when the frame runs.
  const inputs = useRef({ history, refsByCommit, selectedId, headId, headRefName, matches, drag, loadMore });
  inputs.current = { history, refsByCommit, selectedId, headId, headRefName, matches, drag, loadMore };

  useEffect(() => syncDragRepository(repoId), [repoId]);

  // The hover card makes way for a menu: it hides when one opens and stays hidden while it is open.
  const menuOpen = useContextMenu((s) => s.menu !== null);
  useEffect(() => {
    if (menuOpen) setCard(null);
  }, [menuOpen]);

  const draw = useCallback(() => {
    const el = canvas.current;
    const cam = camera.current;
    const { width, height } = size.current;
    if (!el || width === 0 || height === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(width * ratio);
    const h = Math.round(height * ratio);
    if (el.width !== w || el.height !== h) {
      el.width = w;
      el.height = h;
    }
    const ctx = safeContext(el);
    const inp = inputs.current;
    const scene = cam
      ? buildScene({
          layout: inp.history.layout,
          commits: inp.history.commits,
          index: inp.history.index,
          camera: cam,
          size: size.current,
          refsByCommit: inp.refsByCommit,
          headId: inp.headId,
          headRefName: inp.headRefName,
          selectedId: inp.selectedId,
          hoveredId: hovered.current,
          picked: inp.drag.picked,
          offsets: inp.drag.offsets,
          matches: inp.matches,
          measure,
        })
      : null;
    pills.current = scene?.pills ?? [];
    if (ctx) {
      palette.current ??= readPalette(document.documentElement);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      paintScene(ctx, width, height, scene, scene?.grid ?? gridFor(cam ?? { x: 0, y: 0, scale: 1 }), palette.current);
    }
    if (scene?.nearEnd) void inp.loadMore();
  }, []);

  const requestDraw = useCallback(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      draw();
    });
  }, [draw]);

  useEffect(() => () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
  }, []);

  const setCamera = useCallback(
    (cam: Camera) => {
      camera.current = cam;
      savedCamera = { history: inputs.current.history, camera: cam, size: size.current };
      setZoom(Math.round(cam.scale * 100));
      requestDraw();
    },
    [requestDraw],
  );

  const headRow = () => {
    const id = inputs.current.headId;
    return (id !== null ? inputs.current.history.index.get(id) : undefined) ?? 0;
  };
  const centreHead = (scale: number) => setCamera(centreOn(inputs.current.history.layout, size.current, headRow(), 0.7, scale));
  // The commit the camera keeps in view when the canvas changes size: the selected one, else HEAD's.
  const anchorWorld = () => {
    const { history: h, selectedId: sel, headId: head, drag: d } = inputs.current;
    const id = sel !== null && h.index.has(sel) ? sel : head;
    const row = id !== null ? h.index.get(id) : undefined;
    return row === undefined ? null : nodeWorld(h.layout, row, d.offsets.get(id!));
  };

  // The canvas's size; the first size also places the camera, later ones keep the anchor in view.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measureBox = () => {
      const before = size.current;
      size.current = { width: el.clientWidth, height: el.clientHeight };
      if (size.current.width > 0 && size.current.height > 0) setSized(true);
      const cam = camera.current;
      const changed = before.width !== size.current.width || before.height !== size.current.height;
      // A card placed for the old size would be beside the commit it names, or outside the canvas.
      if (changed) setCard(null);
      if (cam && changed && before.width > 0 && before.height > 0 && size.current.width > 0 && size.current.height > 0) {
        setCamera(resizedCamera(cam, before, size.current, anchorWorld()));
      }
      requestDraw();
    };
    measureBox();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measureBox);
    observer.observe(el);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [requestDraw, setCamera]);

  // Camera on mount and when the history record is replaced: keep the anchor commit in place.
  const shown = useRef<{ history: HistoryRecord; anchor: string | null } | null>(null);
  useLayoutEffect(() => {
    if (!sized) return;
    const previous = shown.current;
    if (!previous) {
      if (savedCamera && savedCamera.history === history) setCamera(resizedCamera(savedCamera.camera, savedCamera.size, size.current, anchorWorld()));
      else centreHead(1);
    } else if (previous.history !== history) {
      const anchor = previous.anchor;
      const before = anchor !== null ? previous.history.index.get(anchor) : undefined;
      const after = anchor !== null ? history.index.get(anchor) : undefined;
      const cam = camera.current;
      if (cam && before !== undefined && after !== undefined) setCamera({ ...cam, x: cam.x - COLUMN * (after - before) });
      else centreHead(1);
    }
    shown.current = { history, anchor: selectedId ?? headId };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sized, history, selectedId, headId]);

  useEffect(() => {
    if (!sized || !focusRequest || focusRequest === handledFocus) return;
    const row = history.index.get(focusRequest.id);
    if (row === undefined) return;
    handledFocus = focusRequest;
    const cam = camera.current;
    setCamera(centreOn(history.layout, size.current, row, 0.5, cam?.scale ?? 1));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sized, focusRequest?.nonce, version]);

  useEffect(() => {
    palette.current = null;
    requestDraw();
  }, [theme, requestDraw]);

  useEffect(requestDraw, [version, refsByCommit, selectedId, headId, headRefName, matches, drag, requestDraw]);

  // Wheel: zoom with Ctrl or ⌘, else pan; the page must not scroll, so the listener is not passive.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const cam = camera.current;
      if (!cam) return;
      setCard(null);
      if (e.ctrlKey || e.metaKey) {
        const r = el.getBoundingClientRect();
        setCamera(zoomAbout(cam, Math.exp(-0.01 * e.deltaY), e.clientX - r.left, e.clientY - r.top));
      } else {
        let dx = e.deltaX;
        let dy = e.deltaY;
        if (e.shiftKey && dx === 0) {
          dx = dy;
          dy = 0;
        }
        setCamera({ ...cam, x: cam.x + dx / cam.scale, y: cam.y + dy / cam.scale });
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [setCamera]);

  const point = (e: { clientX: number; clientY: number }) => {
    const r = canvas.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  const hitTest = (x: number, y: number): string | null => {
    const pill = pills.current.find((p) => x >= p.x && x <= p.x + p.w && y >= p.y && y <= p.y + p.h);
    const h = inputs.current.history;
    if (pill) return h.commits[pill.row]?.id ?? null;
    const cam = camera.current;
    if (!cam) return null;
    const row = nodeAt(h.layout, h.commits, h.index, inputs.current.drag.offsets, cam, x, y);
    return row === null ? null : h.commits[row].id;
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    e.currentTarget.focus();
    const { x, y } = point(e);
    const id = hitTest(x, y);
    const { picked, offsets } = inputs.current.drag;
    if (id && !e.shiftKey) {
      const ids = picked.has(id) ? [...picked] : [id];
      press.current = { kind: 'move', x, y, id, shift: false, moved: false, start: new Map(ids.map((i) => [i, offsets.get(i) ?? { dx: 0, dy: 0 }])) };
    } else if (!id && e.shiftKey) {
      press.current = { kind: 'box', x, y, moved: false };
    } else if (camera.current) {
      press.current = { kind: 'pan', x, y, id, shift: e.shiftKey, moved: false, camera: camera.current };
    }
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const { x, y } = point(e);
    const p = press.current;
    const el = e.currentTarget;
    if (p) {
      if (!p.moved && Math.hypot(x - p.x, y - p.y) < DRAG_THRESHOLD) return;
      p.moved = true;
      setCard(null);
      const cam = camera.current;
      if (p.kind === 'box') {
        setRect({ x: Math.min(p.x, x), y: Math.min(p.y, y), w: Math.abs(x - p.x), h: Math.abs(y - p.y) });
      } else if (p.kind === 'move' && cam) {
        el.style.cursor = 'grabbing';
        const moves = new Map<string, Offset>();
        for (const [id, o] of p.start) moves.set(id, { dx: o.dx + (x - p.x) / cam.scale, dy: o.dy + (y - p.y) / cam.scale });
        moveCommits(moves);
        requestDraw();
      } else if (p.kind === 'pan') {
        const c = p.camera;
        setCamera({ ...c, x: c.x - (x - p.x) / c.scale, y: c.y - (y - p.y) / c.scale });
      }
      return;
    }
    const id = hitTest(x, y);
    if (id !== hovered.current) {
      hovered.current = id;
      requestDraw();
    }
    el.style.cursor = id ? 'grab' : '';
    const h = inputs.current.history;
    const row = id ? h.index.get(id) : undefined;
    if (row === undefined || useContextMenu.getState().menu) setCard(null);
    else {
      const c = h.commits[row];
      setCard({ commit: c, ...hoverCardPosition(x, y, size.current, inputs.current.refsByCommit.has(c.id)) });
    }
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const p = press.current;
    press.current = null;
    e.currentTarget.style.cursor = '';
    if (!p) return;
    const { picked } = inputs.current.drag;
    if (p.kind === 'box') {
      setRect(null);
      if (p.moved) pickInBox(p.x, p.y, point(e).x, point(e).y);
      return;
    }
    if (p.kind === 'move' && p.moved) {
      finishMove();
      return;
    }
    if (p.moved) return;
    const id = p.id;
    if (e.shiftKey && id) {
      const next = new Set(picked);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      setPicked(next);
      return;
    }
    if (!id && picked.size > 0) setPicked(new Set());
    selectCommit(id);
  };

  const pickInBox = (x1: number, y1: number, x2: number, y2: number) => {
    const cam = camera.current;
    if (!cam) return;
    const h = inputs.current.history;
    const { offsets, picked } = inputs.current.drag;
    const left = Math.min(x1, x2);
    const right = Math.max(x1, x2);
    const top = Math.min(y1, y2);
    const bottom = Math.max(y1, y2);
    const next = new Set(picked);
    const test = (row: number) => {
      const w = nodeWorld(h.layout, row, offsets.get(h.commits[row].id));
      const sx = screenX(cam, w.x);
      const sy = screenY(cam, w.y);
      if (sx >= left && sx <= right && sy >= top && sy <= bottom) next.add(h.commits[row].id);
    };
    let maxDx = 0;
    for (const o of offsets.values()) maxDx = Math.max(maxDx, Math.abs(o.dx));
    const range = visibleRows(cam, size.current, h.layout.rows, maxDx);
    if (range) for (let row = range.first; row <= range.last; row++) test(row);
    setPicked(next);
  };

  const onContextMenu = (e: React.MouseEvent<HTMLCanvasElement>) => {
    e.preventDefault();
    const { x, y } = point(e);
    const id = hitTest(x, y);
    if (!id) return;
    selectCommit(id);
    if (flows.commitMenuItems) openContextMenu(e.clientX, e.clientY, flows.commitMenuItems(id));
  };

  const fit = () => setCamera(fitCamera(history.layout, size.current));
  const zoomStep = (direction: 1 | -1) => camera.current && setCamera(stepZoom(camera.current, direction, size.current));

  // The context-menu key or Shift+F10 opens the selected commit's menu at its node (kept on the canvas).
  const openMenuAtSelection = (el: HTMLCanvasElement) => {
    const row = selectedId !== null ? history.index.get(selectedId) : undefined;
    const cam = camera.current;
    if (row === undefined || !cam || !flows.commitMenuItems) return;
    const w = nodeWorld(history.layout, row, drag.offsets.get(selectedId!));
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(screenX(cam, w.x), 0), r.width);
    const y = Math.min(Math.max(screenY(cam, w.y), 0), r.height);
    openContextMenu(r.left + x, r.top + y, flows.commitMenuItems(selectedId!));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLCanvasElement>) => {
    if (isMenuKey(e)) {
      e.preventDefault();
      return openMenuAtSelection(e.currentTarget);
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const cam = camera.current;
    if (e.key === '+' || e.key === '=') zoomStep(1);
    else if (e.key === '-') zoomStep(-1);
    else if (e.key === '0') fit();
    else if (e.key === 'h' || e.key === 'H') centreHead(cam?.scale ?? 1);
    else if (e.key === 'Escape') {
      if (drag.picked.size > 0) setPicked(new Set());
      selectCommit(null);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const layout = history.layout;
      if (layout.rows === 0) return;
      e.preventDefault();
      const current = selectedId !== null ? history.index.get(selectedId) ?? null : null;
      const row = arrowTarget(layout, current, headRow(), e.key);
      if (row === null) return;
      selectCommit(history.commits[row].id);
      if (cam) {
        const w = nodeWorld(layout, row, drag.offsets.get(history.commits[row].id));
        if (nearEdge(screenX(cam, w.x), screenY(cam, w.y), size.current)) setCamera(centreOn(layout, size.current, row, 0.5, cam.scale));
      }
      return;
    } else return;
    e.preventDefault();
  };

  const rows = history.layout.rows;
  const selected = selectedId !== null ? history.commits[history.index.get(selectedId) ?? -1] : undefined;
  const button = 'h-6 min-w-6 rounded px-1.5 text-fg-muted hover:bg-hover hover:text-fg';
  return (
    <div ref={box} className="relative h-full overflow-hidden bg-bg">
      <canvas
        ref={canvas}
        role="application"
        tabIndex={0}
        aria-label={`Commit graph with ${numbers.format(rows)} loaded commits. Arrow keys move between commits, plus and minus zoom, 0 fits, H goes to HEAD. Dragging a commit moves it on screen only. The History tab lists the same commits as text.`}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          press.current = null;
          setRect(null);
        }}
        onPointerLeave={() => {
          hovered.current = null;
          setCard(null);
          requestDraw();
        }}
        onContextMenu={onContextMenu}
        onKeyDown={onKeyDown}
        className="absolute inset-0 size-full touch-none outline-none focus-visible:ring-1 focus-visible:ring-accent/50"
      />
      <div aria-live="polite" className="sr-only">
        {selected ? `Selected commit ${shortId(selected.id)}: ${selected.subject}` : ''}
      </div>
      {rect && <div style={{ left: rect.x, top: rect.y, width: rect.w, height: rect.h }} className="pointer-events-none absolute border border-accent bg-accent-soft" />}
      {card && <HoverCard card={card} />}
      {rows === 0 && (
        <div className="pointer-events-none absolute inset-0">
          {status === 'loading' ? (
            <div className="flex h-full items-center justify-center">
              <Spinner label="Loading history…" />
            </div>
          ) : status === 'ready' ? (
            <EmptyState title="No commits yet" />
          ) : null}
        </div>
      )}
      {loadingMore && (
        <div className="absolute bottom-2 left-3 rounded bg-surface/90 px-2 py-1">
          <Spinner label="Loading older commits…" />
        </div>
      )}
      {rows > 0 && (
        <div className="absolute bottom-2 right-3 flex items-center gap-0.5 rounded-md border border-line bg-surface/95 p-0.5 text-[12px] shadow">
          <button type="button" className={button} title="Zoom out (−)" aria-label="Zoom out (−)" onClick={() => zoomStep(-1)}>
            −
          </button>
          <span aria-label={`Zoom ${zoom} percent`} className="w-11 text-center tabular-nums text-fg-muted">
            {zoom}%
          </span>
          <button type="button" className={button} title="Zoom in (+)" aria-label="Zoom in (+)" onClick={() => zoomStep(1)}>
            +
          </button>
          <span className="mx-1 h-4 w-px bg-line" />
          <button type="button" className={button} title="Fit to view (0)" onClick={fit}>
            Fit
          </button>
          {drag.offsets.size > 0 && (
            <button type="button" className={button} title="Put moved commits back" onClick={resetDragLayout}>
              Reset layout
            </button>
          )}
          <button type="button" className={button} title="Centre on HEAD (H)" onClick={() => centreHead(camera.current?.scale ?? 1)}>
            HEAD
          </button>
        </div>
      )}
    </div>
  );
}
