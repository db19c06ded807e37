// One page-wide answer to "may this symbol be charted at this timeframe": built from the
// latest provider statuses, so the loader, the workspace model and the timeframe strip
// never disagree.

import type { ProviderStatus, TimeframeRange } from './records';

let routes = new Map<string, TimeframeRange[]>();

/** The route of a symbol id: everything before its last colon ("CRYPTO:BINANCE"). */
export function symbolRoute(symbolId: string): string {
  const at = symbolId.lastIndexOf(':');
  return at < 0 ? symbolId : symbolId.slice(0, at);
}

/** Replaces the table with the routes the enabled providers are selected for. */
export function setTimeframeRoutes(statuses: readonly ProviderStatus[]): void {
  const next = new Map<string, TimeframeRange[]>();
  for (const s of statuses) {
    if (!s || s.enabled !== true || !Array.isArray(s.timeframeRanges)) continue;
    if (!Array.isArray(s.chartRoutes)) continue;
    for (const r of s.chartRoutes) {
      // A later provider on the same route wins, as the status list orders them.
      if (r && r.selected === true) next.set(`${r.market}:${r.exchange}`, s.timeframeRanges);
    }
  }
  routes = next;
}

function admits(ranges: readonly TimeframeRange[], timeframe: string): boolean {
  if (timeframe.length < 2) return false;
  const unit = timeframe.slice(-1);
  const digits = timeframe.slice(0, -1);
  if (!/^\d+$/.test(digits)) return false;
  const n = Number(digits);
  return ranges.some((r) => r.unit === unit && r.min <= n && n <= r.max);
}

export function isTimeframeSupported(symbolId: string, timeframe: string): boolean {
  const ranges = routes.get(symbolRoute(symbolId));
  return ranges === undefined || admits(ranges, timeframe);
}

export function nearestSupportedTimeframe(symbolId: string, timeframe: string): string {
  const ranges = routes.get(symbolRoute(symbolId));
  if (ranges === undefined || admits(ranges, timeframe)) return timeframe;
  if (admits(ranges, '1m')) return '1m';
  const first = ranges[0];
  return first ? `${first.min}${first.unit}` : timeframe;
}
