// The room the readout strip keeps for its values: the widest price and volume that any
// bar of the chart can put into its cells. The strip wraps in a narrow pane, so a cell
// that grew with the bar under the pointer (or shrank back) would move the chart below it
// by a line as the pointer moves.
//
// The widths follow the range of the bars' values, not the buffer's revision: a live
// tick rewrites only the newest bar, so it is folded into the range on its own, and the
// whole buffer is read again only when older bars may have changed (a load, a page of
// earlier bars, a rewritten older bar). The texts are measured again only when the range
// (or what formats it) changes.

import type { Translate } from '../workspace/i18n/translate';
import { formatCompactVolume, readoutSessionColumns, textColumns } from './pane_format';

/** What the range reads of the chart's bar buffer. */
export interface RangeBuffer {
  readonly length: number;
  /** Moves whenever a bar other than the newest may have changed or indices shifted. */
  readonly historyRevision: number;
  readonly highs: ArrayLike<number>;
  readonly lows: ArrayLike<number>;
  readonly volumes: ArrayLike<number>;
}

/**
 * The highest high, the lowest low and the largest volume of a buffer's bars. A newest bar
 * rewritten by live ticks keeps in the range the values it passed through: the room never
 * shrinks under a moving bar, which would move the chart as surely as growing.
 */
export class BarValueRange {
  high = -Infinity;
  low = Infinity;
  volume = 0;
  private buffer: RangeBuffer | null = null;
  private history = NaN;
  /** Bars folded in so far; the last of them may have been rewritten since. */
  private counted = 0;

  /** Brings the range up to the buffer's bars; true when it changed. */
  follow(b: RangeBuffer): boolean {
    const before = [this.high, this.low, this.volume];
    let from = Math.max(0, this.counted - 1);
    if (b !== this.buffer || b.historyRevision !== this.history || b.length < this.counted) {
      this.buffer = b;
      this.history = b.historyRevision;
      this.high = -Infinity;
      this.low = Infinity;
      this.volume = 0;
      from = 0;
    }
    for (let i = from; i < b.length; i++) {
      const h = b.highs[i]!;
      const l = b.lows[i]!;
      const v = b.volumes[i]!;
      if (h > this.high) this.high = h;
      if (l < this.low) this.low = l;
      if (v > this.volume) this.volume = v;
    }
    this.counted = b.length;
    return this.high !== before[0] || this.low !== before[1] || this.volume !== before[2];
  }

  get empty(): boolean {
    return this.counted === 0;
  }
}

export type ReadoutWidths = Record<'price' | 'volume' | 'session', number>;

/** The formats the widths are measured in. */
export interface ReserveFormats {
  formatPrice: (p: number) => string;
  /** What the price format depends on (the scale's mode and decimals): a change of it changes every price's width. */
  priceFormat: string;
  usIntraday: boolean;
  t: Translate;
}

/** The cells' widths in columns, measured again only when the range or a format changes. */
export class ReadoutReserve {
  readonly range = new BarValueRange();
  private widths: ReadoutWidths | null = null;
  private formats: Omit<ReserveFormats, 'formatPrice'> | null = null;

  /** The widths for the buffer's bars now, and whether they differ from the last ones. */
  follow(b: RangeBuffer, f: ReserveFormats): { widths: ReadoutWidths; changed: boolean } {
    const moved = this.range.follow(b);
    const kept = this.formats;
    const sameFormats = kept !== null && kept.priceFormat === f.priceFormat && kept.usIntraday === f.usIntraday && kept.t === f.t;
    if (this.widths && !moved && sameFormats) return { widths: this.widths, changed: false };
    const r = this.range;
    const price = r.empty ? 0 : Math.max(textColumns(f.formatPrice(r.high)), textColumns(f.formatPrice(r.low)));
    const widths = { price, volume: r.empty ? 0 : textColumns(formatCompactVolume(r.volume)), session: readoutSessionColumns(f.usIntraday, f.t) };
    const changed = !this.widths || widths.price !== this.widths.price || widths.volume !== this.widths.volume || widths.session !== this.widths.session;
    this.widths = widths;
    this.formats = { priceFormat: f.priceFormat, usIntraday: f.usIntraday, t: f.t };
    return { widths, changed };
  }
}
