// The watchlist panel's arithmetic, free of React and the DOM: which rows exist for a
// scroll offset, which symbols the core streams, where a dragged row lands, where a
// context menu opens, which change modes a list offers and how the sort buttons cycle,
// and whether an arriving quote may replace the cached one.

import { isOlderQuote, type ChangeMode } from '../workspace/quote_format';
import type { QuoteSnapshot } from '../model/records';

export const ROW_HEIGHT = 42;
export const OVERSCAN_ROWS = 6;
export const VIEWPORT_EXTRA_ROWS = 2;
export const DEFAULT_LIST_HEIGHT = 520;
export const MENU_RIGHT_MARGIN = 178;
export const MENU_BOTTOM_MARGIN = 124;

export interface VirtualWindow {
  /** First and end (exclusive) of the visible rows. */
  firstVisible: number;
  visibleEnd: number;
  /** First and end (exclusive) of the rendered rows. */
  renderStart: number;
  renderEnd: number;
  /** First and end (exclusive) of the rows whose symbols the core streams. */
  viewportStart: number;
  viewportEnd: number;
  totalHeight: number;
  offsetTop: number;
}

export function virtualWindow(count: number, scrollTop: number, listHeight: number): VirtualWindow {
  const top = Math.max(0, scrollTop);
  const h = Math.max(ROW_HEIGHT, listHeight);
  const firstVisible = Math.min(count, Math.floor(top / ROW_HEIGHT));
  const visibleEnd = Math.min(count, Math.ceil((top + h) / ROW_HEIGHT));
  const clamp = (i: number) => Math.max(0, Math.min(count, i));
  const renderStart = clamp(firstVisible - OVERSCAN_ROWS);
  return {
    firstVisible,
    visibleEnd,
    renderStart,
    renderEnd: clamp(visibleEnd + OVERSCAN_ROWS),
    viewportStart: clamp(firstVisible - VIEWPORT_EXTRA_ROWS),
    viewportEnd: clamp(visibleEnd + VIEWPORT_EXTRA_ROWS),
    totalHeight: count * ROW_HEIGHT,
    offsetTop: renderStart * ROW_HEIGHT,
  };
}

/**
 * The group's full list after dropping `source` on `target`: the source takes the index
 * the target had before the source was taken out, so it lands after the target when
 * moved down and before it when moved up. Null when nothing moves.
 */
export function dropReorder(symbols: readonly string[], source: string, target: string): string[] | null {
  if (source === target) return null;
  const from = symbols.indexOf(source);
  const to = symbols.indexOf(target);
  if (from < 0 || to < 0) return null;
  const next = symbols.filter((s) => s !== source);
  next.splice(to, 0, source);
  return next;
}

export function pinToTop(symbols: readonly string[], symbol: string): string[] {
  return [symbol, ...symbols.filter((s) => s !== symbol)];
}

/** A context menu's position: at the pointer, kept away from the right and bottom edges. */
export function menuPosition(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, windowWidth - MENU_RIGHT_MARGIN)),
    y: Math.max(0, Math.min(y, windowHeight - MENU_BOTTOM_MARGIN)),
  };
}

export type SortKey = ChangeMode;
export type SortDirection = -1 | 0 | 1;

/** Modes the list offers: last and day always, rolling with crypto, sessions with US stocks. */
export function availableModes(symbols: readonly string[]): ChangeMode[] {
  const modes: ChangeMode[] = ['last', 'day'];
  if (symbols.some((s) => s.startsWith('CRYPTO:'))) modes.push('rolling');
  if (symbols.some((s) => s.startsWith('US:') && !s.includes(':BRIDGE:'))) modes.push('pre', 'post', 'overnight');
  return modes;
}

/** A key or mode the list does not offer counts as the day's change. */
export function effectiveMode<T extends ChangeMode>(mode: T, available: readonly ChangeMode[]): ChangeMode {
  return available.includes(mode) ? mode : 'day';
}

/** A sort button's click: a new key or an unsorted list starts descending, then ascending, then unsorted. */
export function nextSort(current: { key: SortKey; direction: SortDirection }, clicked: SortKey): { key: SortKey; direction: SortDirection } {
  if (clicked !== current.key || current.direction === 0) return { key: clicked, direction: -1 };
  if (current.direction === -1) return { key: clicked, direction: 1 };
  return { key: clicked, direction: 0 };
}

/** Whether a quote replaces the cached one: listed symbol, finite price, not older. */
export function acceptQuote(quote: QuoteSnapshot, listed: ReadonlySet<string>, cached: QuoteSnapshot | undefined): boolean {
  if (!quote || typeof quote.symbol !== 'string' || !listed.has(quote.symbol)) return false;
  if (typeof quote.last !== 'number' || !Number.isFinite(quote.last)) return false;
  return !cached || !isOlderQuote(quote, cached);
}

/** Price decimals of a symbol: the catalog's precision, else 8 for the tiny meme coins, else 2. */
export function symbolDecimals(symbolId: string, precision: unknown): number {
  if (typeof precision === 'number' && Number.isInteger(precision) && precision >= 0) return precision;
  return symbolId.includes('PEPE') || symbolId.includes('SHIB') ? 8 : 2;
}

/** The row's price text: tiny prices get enough decimals to show their digits. */
export function formatRowPrice(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return '--';
  const abs = Math.abs(value);
  let d = decimals;
  if (abs !== 0 && abs < 0.001 && d < 6) d = Math.min(8, Math.ceil(-Math.log10(abs)) + 3);
  return value.toFixed(Math.min(100, Math.max(0, d)));
}

/** The market badge of a row: "C" for crypto, else the market. */
export function marketBadge(symbolId: string): { text: string; market: string } {
  const market = symbolId.split(':', 1)[0] ?? '';
  return { text: market === 'CRYPTO' ? 'C' : market, market: market.toLowerCase() };
}
