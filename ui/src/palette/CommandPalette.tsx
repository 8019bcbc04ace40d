// The command palette: a query field over the mode's command list, filtered by the fuzzy match
// as the user types. Arrow keys move the selection, Enter or a click runs the selected command
// (the palette closes first, so a command may open it again in another mode), Escape or a click
// on the backdrop closes it. Every opening mounts a fresh body, so the query starts empty.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useFocusTrap } from '../widgets/focusTrap';
import { fuzzyFilter } from './fuzzy';
import { paletteCommands, type CommandContext, type PaletteCommand } from './commands';
import { liveCommandContext } from './live';
import { closePalette, modeTexts, usePalette, type PaletteMode } from './paletteStore';

const keyOf = (c: PaletteCommand) => `${c.title} ${c.group}`;

function run(command: PaletteCommand | undefined): void {
  if (!command) return;
  closePalette();
  command.run();
}

function PaletteBody({ mode, context }: { mode: PaletteMode; context: () => CommandContext }) {
  const [commands] = useState(() => paletteCommands(mode, context()));
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const visible = useMemo(() => fuzzyFilter(commands, query, keyOf), [commands, query]);
  const texts = modeTexts[mode];
  useFocusTrap(box, true);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const row = list.current?.children[selected] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected, visible]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') closePalette();
    else if (e.key === 'ArrowDown') setSelected((i) => Math.min(i + 1, Math.max(visible.length - 1, 0)));
    else if (e.key === 'ArrowUp') setSelected((i) => Math.max(i - 1, 0));
    else if (e.key === 'Enter') run(visible[selected]);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const optionId = (i: number) => `palette-option-${i}`;
  return (
    <div className="fixed inset-0 z-40 flex items-start justify-center bg-black/40 pt-[12vh]" onClick={(e) => e.target === e.currentTarget && closePalette()}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={texts.label}
        data-palette=""
        className="flex max-h-[min(520px,70vh)] w-[600px] max-w-[90vw] flex-col overflow-hidden rounded-lg border border-line-strong bg-raised shadow-2xl"
      >
        <input
          ref={field}
          data-palette-field=""
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-autocomplete="list"
          aria-label={texts.label}
          aria-activedescendant={visible.length > 0 ? optionId(selected) : undefined}
          placeholder={texts.placeholder}
          spellCheck={false}
          autoComplete="off"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
          className="selectable shrink-0 border-b border-line bg-transparent px-4 py-3 text-[14px] outline-none placeholder:text-fg-faint"
        />
        {visible.length === 0 ? (
          <p className="px-4 py-6 text-center text-fg-muted">{texts.empty}</p>
        ) : (
          <ul ref={list} id="palette-list" role="listbox" aria-label="Commands" className="min-h-0 flex-1 overflow-y-auto py-1">
            {visible.map((c, i) => (
              <li
                key={c.id}
                id={optionId(i)}
                role="option"
                aria-selected={i === selected}
                onPointerMove={() => i !== selected && setSelected(i)}
                onClick={() => run(c)}
                className={`flex cursor-default items-center gap-3 px-4 py-1.5 ${i === selected ? 'bg-accent-soft' : ''}`}
              >
                <span className="min-w-0 truncate">{c.title}</span>
                <span className="shrink-0 text-[12px] text-fg-faint">{c.group}</span>
                <span className="flex-1" />
                {c.shortcut && <kbd className="shrink-0 rounded border border-line px-1.5 font-sans text-[11px] text-fg-muted">{c.shortcut}</kbd>}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

export function CommandPalette({ context = liveCommandContext }: { context?: () => CommandContext }) {
  const open = usePalette((s) => s.open);
  const mode = usePalette((s) => s.mode);
  const opening = usePalette((s) => s.opening);
  return open ? <PaletteBody key={opening} mode={mode} context={context} /> : null;
}
