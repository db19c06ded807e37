// What a pane draws over its own candles from elsewhere: compared symbols, one-minute
// bars for volume profiles, studies of the local bridge and the signal markers of a
// plan chart. Each overlay is off or one current run; a newer run drops the answers of
// an older one.
//
// Compared symbols load through chart sessions of their own in the core, keyed by the
// pane and the symbol so that a refresh reuses the session. A session is closed as soon
// as its symbol leaves the list (and all of them when the pane goes); otherwise every
// symbol ever compared would keep a session, and its memory, until the window closed.

import { BarBuffer } from '../../chart-engine/bar_buffer';
import type { AlertMarker, CompareSeries } from '../../chart-engine/indicator_types';
import type { BarsLoadResult } from '../commands';
import { compareColor, compareLabel } from './pane_format';

export const COMPARE_BARS = 1_500;
export const PROFILE_BARS = 5_000;
export const PROFILE_REFRESH_MS = 60_000;

export type CompareStatus = 'loading' | 'ready' | 'error';

export interface CompareItem {
  symbolId: string;
  label: string;
  color: string;
  status: CompareStatus;
}

export type FetchBars = (
  symbolId: string, timeframe: string, limit: number, adjustment: string, forceRefresh: boolean, sessionKey: string,
  progressive: boolean, filter: string | null, regularHours: boolean, background: boolean,
) => Promise<BarsLoadResult>;

export interface CompareRequest {
  paneKey: string;
  timeframe: string;
  adjustment: string;
  regularHours: boolean;
  symbols: readonly string[];
}

export const compareSessionKey = (paneKey: string, symbol: string): string => `${paneKey}:cmp:${symbol}`;

export class CompareOverlay {
  private run = 0;
  private open = new Set<string>();
  items: CompareItem[] = [];

  constructor(
    private readonly fetchBars: FetchBars,
    private readonly closeSession: (key: string) => Promise<void>,
    private readonly apply: (series: CompareSeries[]) => void,
    private readonly onItems: (items: CompareItem[]) => void,
  ) {}

  /** Closes the sessions of symbols that are not in `keep` any more. */
  private closeExcept(keep: ReadonlySet<string>): void {
    for (const key of [...this.open]) {
      if (keep.has(key)) continue;
      this.open.delete(key);
      void this.closeSession(key).catch(() => undefined);
    }
  }

  async refresh(req: CompareRequest): Promise<void> {
    const run = ++this.run;
    const keys = req.symbols.map((s) => compareSessionKey(req.paneKey, s));
    this.closeExcept(new Set(keys));
    if (req.symbols.length === 0) {
      this.setItems([]);
      this.apply([]);
      return;
    }
    const items = req.symbols.map((s, i): CompareItem => ({ symbolId: s, label: compareLabel(s), color: compareColor(i), status: 'loading' }));
    this.setItems(items);
    for (const k of keys) this.open.add(k);
    const results = await Promise.all(
      req.symbols.map(async (symbol, i): Promise<CompareSeries | null> => {
        try {
          const adj = symbol.startsWith('CRYPTO:') ? 'NONE' : req.adjustment;
          const r = await this.fetchBars(symbol, req.timeframe, COMPARE_BARS, adj, false, keys[i]!, false, null, req.regularHours, true);
          if (r.bars.count === 0) return null;
          return {
            symbolId: symbol,
            label: compareLabel(symbol),
            color: compareColor(i),
            timestamps: r.bars.timestamps.subarray(0, r.bars.count),
            closes: r.bars.closes.subarray(0, r.bars.count),
          };
        } catch {
          return null;
        }
      }),
    );
    if (run !== this.run) return;
    this.setItems(items.map((it, i) => ({ ...it, status: results[i] ? 'ready' : 'error' })));
    this.apply(results.filter((s): s is CompareSeries => s !== null));
  }

  private setItems(items: CompareItem[]): void {
    this.items = items;
    this.onItems(items);
  }

  dispose(): void {
    this.run += 1;
    this.closeExcept(new Set());
  }
}

export interface ProfileRequest {
  symbolId: string;
  adjustment: string;
  sessionKey: string;
  filter: string | null;
  regularHours: boolean;
}

export interface ProfileTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

/** One-minute bars for minute-based volume profiles, refreshed once a minute. */
export class MinuteProfileFeed {
  private active: { key: string; sig: string; timer: unknown; stopped: boolean } | null = null;

  constructor(
    private readonly fetchBars: FetchBars,
    private readonly closeSession: (key: string) => Promise<void>,
    private readonly setMinutes: (buffer?: BarBuffer) => void,
    private readonly timers: ProfileTimers,
    private readonly newId: () => string,
  ) {}

  get sessionKey(): string | null {
    return this.active?.key ?? null;
  }

  /** `req` null: the profile is not needed; otherwise it runs with these inputs. */
  update(req: ProfileRequest | null): void {
    const sig = req ? JSON.stringify([req.symbolId, req.adjustment, req.filter, req.regularHours]) : '';
    if (this.active && this.active.sig === sig) return;
    this.stop();
    if (!req) return;
    const state = { key: `${req.sessionKey}-vp-${this.newId()}`, sig, timer: null as unknown, stopped: false };
    this.active = state;
    const cycle = async () => {
      state.timer = null;
      try {
        const r = await this.fetchBars(req.symbolId, '1m', PROFILE_BARS, req.adjustment, false, state.key, false, req.filter, req.regularHours, true);
        if (!state.stopped && r.meta?.['simulated'] !== true) {
          const buffer = new BarBuffer(Math.max(16, r.bars.count));
          buffer.loadColumnar(r.bars);
          this.setMinutes(buffer);
        }
      } catch {
        if (!state.stopped) this.setMinutes();
      }
      // A cycle cancelled in flight still closes its session.
      if (state.stopped) void this.closeSession(state.key).catch(() => undefined);
      else state.timer = this.timers.setTimeout(() => void cycle(), PROFILE_REFRESH_MS);
    };
    void cycle();
  }

  stop(): void {
    const state = this.active;
    if (!state) return;
    this.active = null;
    state.stopped = true;
    if (state.timer !== null) {
      this.timers.clearTimeout(state.timer);
      state.timer = null;
      void this.closeSession(state.key).catch(() => undefined);
    }
    this.setMinutes();
  }
}

/** Studies of the local bridge: answers the number of studies (plus one for markers). */
export function bridgeStudyCount(answer: unknown): { studies: unknown[]; markers: unknown[]; count: number } | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as { enabled?: unknown; studies?: unknown; markers?: unknown };
  if (a.enabled !== true) return null;
  const studies = Array.isArray(a.studies) ? a.studies : [];
  const markers = Array.isArray(a.markers) ? a.markers : [];
  if (studies.length === 0 && markers.length === 0) return null;
  return { studies, markers, count: studies.length + (markers.length > 0 ? 1 : 0) };
}

export interface PlanSignal {
  kind?: string;
  side?: string;
  barTime: number;
  price: number;
  exitMode?: string;
  exitThreshold?: number | null;
  references?: string[];
}

export function signalMarkers(signals: readonly PlanSignal[]): AlertMarker[] {
  return signals.map((s) => {
    const price = s.exitMode === 'TOUCH' && typeof s.exitThreshold === 'number' ? s.exitThreshold : s.price;
    let label = 'TP';
    if (s.kind === 'ENTRY') label = s.side === 'LONG' ? 'L' : 'S';
    else if (s.kind === 'EXIT_INDETERMINATE') label = '?';
    else if (s.kind === 'STOP_LOSS') label = 'SL';
    const up = s.kind === 'ENTRY' ? s.side === 'LONG' : s.kind === 'TAKE_PROFIT';
    return { time: s.barTime, price, label, up };
  });
}
