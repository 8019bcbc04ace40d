// The palette's fuzzy match: fuzzyScore rates how well a query's characters appear, in order, in a
// text (consecutive characters and word starts count more, shorter texts win ties), and
// fuzzyFilter keeps the items that match, best first, equal scores in list order.
//
//   fuzzyScore('fa', 'Fetch all remotes Remote')         // 9.76
//   fuzzyFilter(commands, query, (c) => `${c.title} ${c.group}`)   // at most 60

/** The palette shows at most this many rows. */
export const PALETTE_ROWS = 60;

const WORD_BREAKS = new Set([' ', '\t', '\n', '\r', '\f', '\v', '/', '.', '_', '-', ':']);

/** The score of a query against a text, or null when some character of the query is missing. */
export function fuzzyScore(query: string, text: string): number | null {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const t = text.toLowerCase();
  let score = 0;
  let from = 0;
  let last = -2;
  for (const c of q) {
    if (c === ' ') continue;
    const at = t.indexOf(c, from);
    if (at < 0) return null;
    score += 1;
    if (at === last + 1) score += 3;
    if (at === 0 || WORD_BREAKS.has(t[at - 1])) score += 4;
    last = at;
    from = at + 1;
  }
  if (q.length >= 3 && t.includes(q)) score += 10;
  return score - 0.01 * text.length;
}

/** The first `limit` matching items, higher scores first and equal scores in list order. */
export function fuzzyFilter<T>(items: readonly T[], query: string, key: (item: T) => string, limit = PALETTE_ROWS): T[] {
  const scored: { item: T; score: number; order: number }[] = [];
  items.forEach((item, order) => {
    const score = fuzzyScore(query, key(item));
    if (score !== null) scored.push({ item, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, limit).map((s) => s.item);
}
