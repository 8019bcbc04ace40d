// The small Markdown subset the privacy document uses: "## " headings, paragraphs, ordered and
// unordered list items, **bold** and `code`. The text is turned into React elements, never HTML.
import type { ReactNode } from 'react';

export type MarkdownBlock =
  | { type: 'heading'; text: string }
  | { type: 'paragraph'; text: string }
  | { type: 'list'; ordered: boolean; items: string[] };

export function parseMarkdown(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let list: { type: 'list'; ordered: boolean; items: string[] } | null = null;
  const close = () => {
    if (list) blocks.push(list);
    list = null;
  };
  for (const line of text.split(/\r?\n/)) {
    const ordered = /^\d+\.\s+(.*)$/.exec(line);
    const unordered = ordered ? null : /^-\s+(.*)$/.exec(line);
    const item = ordered ?? unordered;
    if (item) {
      const isOrdered = ordered !== null;
      if (list && list.ordered !== isOrdered) close();
      if (!list) list = { type: 'list', ordered: isOrdered, items: [] };
      list.items.push(item[1]);
      continue;
    }
    if (line.trim() === '') continue;
    close();
    if (line.startsWith('# ')) continue;
    if (line.startsWith('## ')) blocks.push({ type: 'heading', text: line.slice(3) });
    else blocks.push({ type: 'paragraph', text: line });
  }
  close();
  return blocks;
}

export function inlineMarkdown(text: string): ReactNode[] {
  return text.split(/(\*\*[^*]+\*\*|`[^`]+`)/).map((piece, i) => {
    if (/^\*\*[^*]+\*\*$/.test(piece)) return <strong key={i}>{piece.slice(2, -2)}</strong>;
    if (/^`[^`]+`$/.test(piece)) return <code key={i} className="rounded bg-hover px-1 font-mono text-[12px]">{piece.slice(1, -1)}</code>;
    return piece;
  });
}

export function MarkdownView({ text }: { text: string }) {
  return (
    <div className="selectable space-y-3 leading-relaxed">
      {parseMarkdown(text).map((block, i) => {
        if (block.type === 'heading') return <h3 key={i} className="pt-2 text-[14px] font-semibold">{block.text}</h3>;
        if (block.type === 'paragraph') return <p key={i}>{inlineMarkdown(block.text)}</p>;
        const items = block.items.map((item, j) => <li key={j}>{inlineMarkdown(item)}</li>);
        return block.ordered ? (
          <ol key={i} className="list-decimal space-y-1 pl-6">{items}</ol>
        ) : (
          <ul key={i} className="list-disc space-y-1 pl-6">{items}</ul>
        );
      })}
    </div>
  );
}
