// Times of the plan views in the user's own clock, written the same way in both languages
// so that a run log and an alert list line up column by column.

const two = (n: number): string => String(n).padStart(2, '0');

/** "2026-01-15" in local time; "—" for a missing or impossible time. */
export function localDate(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '—';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** "20:05" in local time; "—" for a missing or impossible time. */
export function localHourMinute(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '—';
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "2026-01-15 20:05:09" in local time; "—" for a missing or impossible time. */
export function localDateTime(ms: number | null | undefined): string {
  const date = localDate(ms);
  if (date === '—') return date;
  const d = new Date(ms as number);
  return `${date} ${localHourMinute(ms)}:${two(d.getSeconds())}`;
}
