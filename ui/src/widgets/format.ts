// Text formatting shared by the views.

/** The first 8 characters of an object id (lists, menus, inspector, tooltips). */
export function shortId(id: string): string {
  return id.slice(0, 8);
}

const dateTime = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const dateOnly = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
const relative = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
const number = new Intl.NumberFormat();

/** Seconds since the epoch as the user's locale writes a date and time. */
export function formatDateTime(seconds: number): string {
  return dateTime.format(new Date(seconds * 1000));
}

/** Seconds since the epoch relative to now ("just now", "5 minutes ago", "yesterday", or a date). */
export function formatRelative(seconds: number, nowMs: number = Date.now()): string {
  const d = seconds - nowMs / 1000;
  const a = Math.abs(d);
  if (a < 60) return 'just now';
  if (a < 3600) return relative.format(Math.round(d / 60), 'minute');
  if (a < 86_400) return relative.format(Math.round(d / 3600), 'hour');
  if (a < 604_800) return relative.format(Math.round(d / 86_400), 'day');
  return dateOnly.format(new Date(seconds * 1000));
}

/** "1 file", "2 files", "1,204 commits". */
export function formatCount(n: number, word: string, plural = `${word}s`): string {
  return `${number.format(n)} ${n === 1 ? word : plural}`;
}
