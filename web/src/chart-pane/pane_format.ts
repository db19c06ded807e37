// Texts around a chart pane: the labels and colours of compared symbols, the venue of a
// symbol, the number formats of the readout and the legend, the link badge's tooltip and
// the readout's session and volume cells. Pure functions; the components write what
// these return straight into their elements.

import { timeframeToMs, venueLabel } from '../../chart-engine/domain';
import { translate, type Translate } from '../workspace/i18n/translate';

const COMPARE_COLORS = ['#f59e0b', '#a855f7', '#ec4899', '#38bdf8'] as const;

export function compareColor(i: number): string {
  return COMPARE_COLORS[Math.abs(Math.trunc(i)) % COMPARE_COLORS.length]!;
}

/** A compared symbol's code (third ":"-part), else its whole id. */
export function compareLabel(symbolId: string): string {
  const code = symbolId.split(':')[2];
  return code ? code : symbolId;
}

export function symbolVenueLabel(symbolId: string, locale: string): string {
  const [market = '', exchange = ''] = symbolId.split(':');
  if (market === 'CRYPTO' && exchange) return venueLabel(exchange, locale);
  if (exchange && exchange !== 'BRIDGE') return exchange;
  if (market === 'CN') return translate(locale, 'pane.venueCn');
  if (market === 'US') return translate(locale, 'pane.venueUs');
  return market;
}

const UNITS: readonly [number, string][] = [
  [1e12, 'T'],
  [1e9, 'B'],
  [1e6, 'M'],
  [1e3, 'K'],
];

function compact(abs: number, smallDecimals: number): string {
  for (const [size, suffix] of UNITS) if (abs >= size) return `${(abs / size).toFixed(2)}${suffix}`;
  return abs.toFixed(smallDecimals);
}

export function formatCompactVolume(v: number): string {
  if (!Number.isFinite(v)) return '--';
  return (v < 0 ? '-' : '') + compact(Math.abs(v), 2);
}

/**
 * An indicator value as the legend shows it. `formatPrice` is the engine's price format,
 * used for indicators drawn over the candles so they read like prices.
 */
export function formatIndicatorValue(
  v: number,
  isMain: boolean,
  compactAxis: boolean,
  precision: number,
  formatPrice?: (p: number) => string,
): string {
  if (!Number.isFinite(v)) return '--';
  if (isMain && formatPrice) return formatPrice(v);
  if (compactAxis) return (v < 0 ? '-' : '') + compact(Math.abs(v), Math.min(2, precision));
  let digits = precision;
  const abs = Math.abs(v);
  // Tiny values would print as zeros; show three significant digits instead.
  if (abs > 0 && abs < 0.001 && precision < 6) digits = Math.min(10, Math.ceil(-Math.log10(abs)) + 3);
  return v.toFixed(digits);
}

const FULL_VOLUME = new Intl.NumberFormat('en-US', { maximumSignificantDigits: 17 });

export function formatFullVolume(v: number): string {
  return FULL_VOLUME.format(v);
}

const US_TIME = new Intl.DateTimeFormat('en-GB', { timeZone: 'America/New_York', hour: '2-digit', minute: '2-digit', hour12: false });

export function usBarTime(utcMs: number): string {
  return US_TIME.format(new Date(utcMs));
}

export interface LinkFlags {
  syncSymbol?: boolean;
  syncCrosshair?: boolean;
  syncTimeframe?: boolean;
  syncViewport?: boolean;
}

export function linkTooltip(group: string, flags: LinkFlags, t: Translate): string {
  const label = t(`link.${group}`);
  if (group === 'NONE') return t('pane.linkTooltip', { group: label, dims: '' });
  const dims: string[] = [];
  if (flags.syncSymbol) dims.push(t('pane.linkTooltipSym'));
  if (flags.syncCrosshair) dims.push(t('pane.linkTooltipCross'));
  if (flags.syncTimeframe) dims.push(t('pane.linkTooltipTf'));
  if (flags.syncViewport) dims.push(t('pane.linkTooltipVp'));
  return t('pane.linkTooltip', { group: label, dims: ` (${dims.join(' · ')})` });
}

export function isUsIntraday(symbolId: string, timeframe: string): boolean {
  return symbolId.startsWith('US:') && timeframeToMs(timeframe) < 86_400_000;
}

const SESSION_KEYS: Readonly<Record<string, string>> = { PRE: 'pane.barPre', POST: 'pane.barPost', OVERNIGHT: 'pane.barOvernight' };

export function readoutSessionLabel(usIntraday: boolean, sessionKind: string, time: number, t: Translate): string {
  if (!usIntraday) return '';
  return `${t(SESSION_KEYS[sessionKind] ?? 'pane.barRegular')} ${usBarTime(time)} ET`;
}

/** The columns of the widest label `readoutSessionLabel` writes, whatever the bar's session. */
export function readoutSessionColumns(usIntraday: boolean, t: Translate): number {
  if (!usIntraday) return 0;
  return Math.max(...['REGULAR', ...Object.keys(SESSION_KEYS)].map((kind) => textColumns(readoutSessionLabel(true, kind, 0, t))));
}

export interface VolumeReadout {
  volume: number;
  reportedVolume: number;
  volumeCompressed: boolean;
  sessionKind: string;
}

/** The readout's volume cell: its text and its title. */
export function readoutVolume(
  r: VolumeReadout,
  extendedVolumeIncomplete: boolean,
  usIntraday: boolean,
  t: Translate,
): { text: string; title: string } {
  const reported = Number.isFinite(r.reportedVolume) ? formatFullVolume(r.reportedVolume) : '—';
  const missing = extendedVolumeIncomplete && usIntraday && r.sessionKind !== 'REGULAR' && r.reportedVolume === 0 && r.volume === 0;
  let text: string;
  if (missing) text = '—';
  else if (Number.isFinite(r.volume)) {
    if (r.volume !== r.reportedVolume) text = t('pane.volumeEstimate', { volume: formatFullVolume(r.volume), reported });
    else if (r.volumeCompressed) text = reported;
    else text = formatCompactVolume(r.volume);
  } else text = Number.isFinite(r.reportedVolume) ? t('pane.volumeConflict', { reported }) : '—';
  return { text, title: missing ? t('pane.extendedVolumeMissing') : t('pane.volumeReported', { volume: reported }) };
}

/** Columns a text takes in the readout strip's monospace font: a CJK character takes two. */
export function textColumns(s: string): number {
  let n = 0;
  for (const ch of s) n += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u.test(ch) ? 2 : 1;
  return n;
}

export function changeText(changePct: number): string {
  return `${changePct > 0 ? '+' : ''}${changePct.toFixed(2)}%`;
}

/** Where a menu of the given size opens so that it stays inside the window. */
export function menuPosition(x: number, y: number, winW: number, winH: number, w = 236, h = 250): { left: number; top: number } {
  return { left: Math.min(x, winW - w), top: Math.min(y, winH - h) };
}

/**
 * The price a plan button offers at a price-scale reading: rounded to the scale's
 * decimals, or four significant digits when that rounding would give 0.
 */
export function offeredPlanPrice(p: number, precision: number): number | null {
  if (!Number.isFinite(p) || p <= 0) return null;
  const digits = Math.max(0, Math.min(20, Math.trunc(precision)));
  const rounded = Number(p.toFixed(digits));
  return rounded === 0 ? Number(p.toPrecision(4)) : rounded;
}

/** The plan button's left edge and centre line on the price axis, or null for hidden. */
export function planButtonPlacement(axis: { x: number; y: number; height: number }, y: number): { left: number; top: number } | null {
  if (!(axis.height > 0)) return null;
  return { left: Math.max(4, axis.x - 10), top: Math.min(axis.y + axis.height - 11, Math.max(axis.y + 11, y)) };
}
