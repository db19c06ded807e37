// The watchlist's quote side outside React: the latest accepted quote of every listed
// symbol, the cells of the rendered rows, and the painting of quotes straight into those
// cells. Live quotes are coalesced into one paint per animation frame, so a burst of
// ticks never re-renders the list. A row says on itself how its source stands, by the
// word every view of that source shares (`rowFeedHealth`): a failed source's price and
// change are dimmed under the pill's word for an error, and a price the local cache
// stands in with until the source speaks is dimmed under the word for stale data.

import {
  changeModesLine,
  formatChangePct,
  formatVolumeLabel,
  isOlderQuote,
  quoteChangeSummary,
  quoteDetailsTooltip,
  quoteIssueLabel,
  type ChangeMode,
} from '../workspace/quote_format';
import type { Locale } from '../model/locale';
import { coreMessageText } from '../workspace/i18n/core_message';
import { translate, translatorFor } from '../workspace/i18n/translate';
import type { QuoteSnapshot } from '../model/records';
import { rowFeedHealth, type FeedHealth } from '../model/feed_health';
import { acceptQuote, formatRowPrice, symbolDecimals } from './watchlist_logic';

/** The parts of an element the board writes; real rows pass their elements. */
export interface CellLike {
  textContent: string | null;
  title: string;
  classList: { add(...c: string[]): void; remove(...c: string[]): void; toggle(c: string, force?: boolean): boolean };
}

export interface RowCells {
  row: CellLike;
  price: CellLike;
  priceSub: CellLike;
  change: CellLike;
  changeSub: CellLike;
  volume: CellLike;
}

export interface CatalogFacts {
  precision?: number | null;
  baseAsset?: string;
}

export interface FrameScheduler {
  request(cb: () => void): number;
  cancel(handle: number): void;
}

const FLASH_CLASSES = ['qx-wl-flash-up-a', 'qx-wl-flash-up-b', 'qx-wl-flash-down-a', 'qx-wl-flash-down-b'];
const DASH = '—';
/** The row's mark of a source that does not stand as live: the words of the pill and the plan cards. */
const HEALTH_MARKS: Readonly<Record<Exclude<FeedHealth, 'live'>, string>> = {
  failed: 'watchlist.feedFailed',
  stale: 'watchlist.feedStale',
};

function setColour(cell: CellLike, value: number | undefined): void {
  cell.classList.toggle('qx-up', value !== undefined && value >= 0);
  cell.classList.toggle('qx-down', value !== undefined && value < 0);
}

function markHealth(cells: RowCells, health: FeedHealth): void {
  cells.row.classList.toggle('qx-wl-feed-failed', health === 'failed');
  cells.row.classList.toggle('qx-wl-feed-stale', health === 'stale');
}

/** How many symbols that left the list the board remembers the last quote of. */
export const REMEMBERED_REMOVALS = 512;

/** A symbol that left the list: when, and the newest quote it had. */
interface Removal {
  at: number;
  last: QuoteSnapshot | undefined;
}

export class QuoteBoard {
  readonly cache = new Map<string, QuoteSnapshot>();
  // A row that comes back (removed and added again, filtered out and in) may be answered
  // with a quote the core kept from before: never one older than the row showed, and one
  // received before it left is shown as stale, not live, until the source speaks again.
  private removals = new Map<string, Removal>();
  private heldOver = new Set<string>();
  private issues = new Map<string, string>();
  private rows = new Map<string, RowCells>();
  private parity = new Map<string, boolean>();
  private pending = new Set<string>();
  private frame: number | null = null;
  private listed = new Set<string>();
  private closed = false;

  changeMode: ChangeMode = 'day';
  locale: Locale = 'zh';
  sorted = false;
  catalog = new Map<string, CatalogFacts>();

  constructor(
    private readonly frames: FrameScheduler,
    private readonly now: () => number = Date.now,
  ) {}

  /** The filtered list changed: quotes of symbols that left it are dropped, and remembered. */
  setListed(symbols: readonly string[]): void {
    const before = this.listed;
    this.listed = new Set(symbols);
    const at = this.now();
    for (const id of before) {
      if (this.listed.has(id)) continue;
      this.removals.delete(id);
      this.removals.set(id, { at, last: this.cache.get(id) });
      this.heldOver.delete(id);
    }
    while (this.removals.size > REMEMBERED_REMOVALS) this.removals.delete(this.removals.keys().next().value!);
    for (const id of [...this.cache.keys()]) if (!this.listed.has(id)) this.cache.delete(id);
  }

  register(symbol: string, cells: RowCells): void {
    this.rows.set(symbol, cells);
    this.paint(symbol, false);
  }

  unregister(symbol: string, cells: RowCells): void {
    if (this.rows.get(symbol) === cells) this.rows.delete(symbol);
  }

  renderedSymbols(): string[] {
    return [...this.rows.keys()];
  }

  /** A live quote: painted with flash in the next animation frame when accepted. */
  live(quote: QuoteSnapshot): void {
    if (this.closed || !this.accept(quote)) return;
    this.pending.add(quote.symbol);
    if (this.frame !== null) return;
    this.frame = this.frames.request(() => {
      this.frame = null;
      const symbols = [...this.pending];
      this.pending.clear();
      for (const s of symbols) this.paint(s, true);
    });
  }

  /** Quotes of a viewport call or a sorted round: painted at once, without flash. */
  quiet(quotes: readonly QuoteSnapshot[]): void {
    if (this.closed || !Array.isArray(quotes)) return;
    for (const q of quotes) if (this.accept(q)) this.paint(q.symbol, false);
  }

  setIssues(answer: Readonly<Record<string, string>>, asked: readonly string[]): void {
    this.issues = new Map(Object.entries(answer ?? {}).filter((e): e is [string, string] => typeof e[1] === 'string'));
    for (const s of asked) this.paint(s, false);
  }

  /** Another provider set: every quote may be stale, so all rows read "—" until new quotes come. */
  reset(): void {
    this.cache.clear();
    this.removals.clear();
    this.heldOver.clear();
    this.pending.clear();
    this.parity.clear();
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    for (const cells of this.rows.values()) {
      cells.row.classList.remove(...FLASH_CLASSES);
      this.blank(cells, '');
    }
    this.issues.clear();
  }

  repaintAll(): void {
    for (const s of this.rows.keys()) this.paint(s, false);
  }

  /** Takes quotes again after a close (a remount in development runs clean-ups twice). */
  open(): void {
    this.closed = false;
  }

  close(): void {
    this.closed = true;
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.pending.clear();
  }

  /** How the row of a symbol stands: its source failed, its price only the cache's, or live. */
  private health(symbol: string): FeedHealth {
    const health = rowFeedHealth(this.cache.get(symbol), this.issues.get(symbol));
    return health === 'live' && this.heldOver.has(symbol) ? 'stale' : health;
  }

  private accept(quote: QuoteSnapshot): boolean {
    if (!quote || typeof quote !== 'object') return false;
    const removal = this.removals.get(quote.symbol);
    const cached = this.cache.get(quote.symbol);
    if (!acceptQuote(quote, this.listed, cached)) return false;
    // Older than the row showed before it left: a price it moved on from. (A stand-in of
    // the local cache is shown as stale whatever its age.)
    if (!cached && removal?.last && quote.source !== 'cache' && isOlderQuote(quote, removal.last)) return false;
    this.cache.set(quote.symbol, quote);
    if (removal) {
      // Heard before the row left: the price of then, not of now.
      const before = typeof quote.receivedAt === 'number' && quote.receivedAt < removal.at;
      if (before) this.heldOver.add(quote.symbol);
      else {
        this.heldOver.delete(quote.symbol);
        this.removals.delete(quote.symbol);
      }
    }
    return true;
  }

  /** A row without a price; `health` is still its source's, so a failing source marks it as it marks a priced row. */
  private blank(cells: RowCells, title: string, health: FeedHealth = 'live'): void {
    cells.price.textContent = DASH;
    cells.priceSub.textContent = health === 'failed' ? translate(this.locale, HEALTH_MARKS.failed) : '';
    cells.change.textContent = DASH;
    cells.changeSub.textContent = '';
    cells.volume.textContent = '';
    setColour(cells.change, undefined);
    setColour(cells.changeSub, undefined);
    markHealth(cells, health === 'failed' ? 'failed' : 'live');
    cells.row.title = title;
  }

  /** The row's tooltip while the source keeps quiet: what is wrong, then the core's words for why. */
  private issueTitle(symbol: string): string {
    const issue = this.issues.get(symbol);
    const label = quoteIssueLabel(issue, this.locale === 'zh');
    if (!issue || issue === 'DISABLED') return label;
    return `${label}\n${coreMessageText(issue, translatorFor(this.locale))}`;
  }

  paint(symbol: string, flash: boolean): void {
    const cells = this.rows.get(symbol);
    if (!cells) return;
    const quote = this.cache.get(symbol);
    const locale = this.locale;
    // The shared quote formats still take a flag for Chinese.
    const zh = locale === 'zh';
    if (!quote) {
      this.blank(cells, this.issueTitle(symbol) || (this.sorted ? translate(locale, 'watchlist.noQuote') : ''), this.health(symbol));
      return;
    }
    const facts = this.catalog.get(symbol);
    const decimals = symbolDecimals(symbol, facts?.precision);
    const before = cells.price.textContent ?? DASH;
    const text = formatRowPrice(quote.last, decimals);
    cells.price.textContent = text;

    const summary = quoteChangeSummary(quote, this.changeMode, zh);
    const health = this.health(symbol);
    markHealth(cells, health);
    cells.priceSub.textContent =
      health !== 'live'
        ? translate(locale, HEALTH_MARKS[health])
        : summary.regularClosePrice !== null
          ? translate(locale, 'watchlist.closeShort', { price: formatRowPrice(summary.regularClosePrice, decimals) })
          : '';
    cells.change.textContent = summary.primaryPct !== undefined ? formatChangePct(summary.primaryPct) : DASH;
    setColour(cells.change, summary.primaryPct);
    if (summary.secondaryLabel && summary.secondaryPct !== undefined) {
      cells.changeSub.textContent = `${summary.secondaryLabel} ${formatChangePct(summary.secondaryPct)}`;
      setColour(cells.changeSub, summary.secondaryPct);
    } else {
      cells.changeSub.textContent = '';
      setColour(cells.changeSub, undefined);
    }
    const volume = formatVolumeLabel(quote, zh, facts?.baseAsset);
    cells.volume.textContent = volume === DASH ? '' : volume;
    // The row's tooltip names the source's failure first and, in the quote's details,
    // calls its connection failed only when the row does.
    cells.row.title = [health === 'failed' ? this.issueTitle(symbol) : '', changeModesLine(quote, zh), quoteDetailsTooltip(quote, zh, health === 'failed')]
      .filter((s) => s)
      .join('\n');

    if (flash) this.flash(symbol, cells, before, text);
  }

  private flash(symbol: string, cells: RowCells, before: string, after: string): void {
    const prev = Number(before);
    const next = Number(after);
    // A first price (the row read "—") is news, not a move.
    if (before === DASH || before === '' || !Number.isFinite(prev) || !Number.isFinite(next) || prev === next) return;
    const odd = !this.parity.get(symbol);
    this.parity.set(symbol, odd);
    cells.row.classList.remove(...FLASH_CLASSES);
    // Two classes per direction: switching class restarts the animation on every change.
    cells.row.classList.add(`qx-wl-flash-${next > prev ? 'up' : 'down'}-${odd ? 'a' : 'b'}`);
  }
}
