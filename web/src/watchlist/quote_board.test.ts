import { describe, expect, it } from 'vitest';
import type { QuoteSnapshot } from '../model/records';
import { QuoteBoard, type CellLike, type RowCells } from './quote_board';

class FakeCell implements CellLike {
  textContent: string | null = '—';
  title = '';
  classes = new Set<string>();
  classList = {
    add: (...c: string[]) => c.forEach((x) => this.classes.add(x)),
    remove: (...c: string[]) => c.forEach((x) => this.classes.delete(x)),
    toggle: (c: string, force?: boolean) => {
      const on = force ?? !this.classes.has(c);
      if (on) this.classes.add(c);
      else this.classes.delete(c);
      return on;
    },
  };
}

function cells(): { [K in keyof RowCells]: FakeCell } {
  return { row: new FakeCell(), price: new FakeCell(), priceSub: new FakeCell(), change: new FakeCell(), changeSub: new FakeCell(), volume: new FakeCell() };
}

function board() {
  const frames: (() => void)[] = [];
  const b = new QuoteBoard({ request: (cb) => frames.push(cb), cancel: (h) => (frames[h - 1] = () => undefined) });
  const flush = () => frames.splice(0).forEach((f) => f());
  return { b, frames, flush };
}

let t = 0;
const quote = (symbol: string, last: number, over: Partial<QuoteSnapshot> = {}): QuoteSnapshot => ({
  symbol,
  last,
  ts: ++t,
  receivedAt: t,
  source: 'ticker',
  facts: { dayBase: { price: 1.2, time: 0 }, volume24h: { base: 1500, quote: null, contracts: null } } as never,
  ...over,
});

describe('QuoteBoard', () => {
  it('paints live quotes once per frame and alternates the flash classes', () => {
    const { b, frames, flush } = board();
    b.locale = 'en';
    b.catalog.set('A', { precision: 3, baseAsset: 'A' });
    b.setListed(['A']);
    const c = cells();
    b.register('A', c);
    expect(c.price.textContent).toBe('—');
    b.live(quote('A', 1.234));
    b.live(quote('A', 1.234));
    expect(frames).toHaveLength(1);
    flush();
    expect(c.price.textContent).toBe('1.234');
    expect(c.row.classes.size).toBe(0); // the first price does not flash
    expect(c.volume.textContent).toBe('24h 1.5K A');
    expect(c.change.classes.has('qx-up')).toBe(true);
    b.live(quote('A', 1.235));
    flush();
    expect([...c.row.classes]).toEqual(['qx-wl-flash-up-a']);
    b.live(quote('A', 1.236));
    flush();
    expect([...c.row.classes]).toEqual(['qx-wl-flash-up-b']);
    b.live(quote('A', 1.1));
    flush();
    expect([...c.row.classes]).toEqual(['qx-wl-flash-down-a']);
    expect(c.change.classes.has('qx-down')).toBe(true);
  });

  it('ignores unlisted symbols and drops the cache of symbols that leave the list', () => {
    const { b, frames } = board();
    b.setListed(['A', 'B']);
    b.quiet([quote('A', 1), quote('B', 2)]);
    b.setListed(['A']);
    expect([...b.cache.keys()]).toEqual(['A']);
    b.live(quote('B', 3));
    expect(frames).toHaveLength(0);
  });

  it('shows the issue or the sorted placeholder on rows without a quote, and resets on a provider change', () => {
    const { b } = board();
    b.locale = 'en';
    b.setListed(['A', 'B']);
    const a = cells();
    const bb = cells();
    b.register('A', a);
    b.register('B', bb);
    b.quiet([quote('A', 5)]);
    b.setIssues({ B: 'DISABLED' }, ['B']);
    expect(bb.row.title).toBe('Source disabled');
    b.setIssues({ B: 'TIMEOUT' }, ['B']);
    expect(bb.row.title).toBe('Source connection error\nTIMEOUT');
    b.setIssues({}, ['B']);
    b.sorted = true;
    b.repaintAll();
    expect(bb.row.title).toBe('No quote');
    b.reset();
    expect(a.price.textContent).toBe('—');
    expect(a.volume.textContent).toBe('');
    expect(b.cache.size).toBe(0);
  });

  it("names why a row has no quote in the screen's language, a text the core did not fix as written", () => {
    const { b } = board();
    b.setListed(['A']);
    const a = cells();
    b.register('A', a);
    for (const [locale, issue, want] of [
      ['zh', 'upstream network error: Market API returned HTTP 503 Service Unavailable', '来源连接异常\n上游网络错误：行情 API 返回 HTTP 503 Service Unavailable'],
      ['zh', "adapter not found for id 'US:NYSE:IBM'", "来源连接异常\n找不到标识为 'US:NYSE:IBM' 的数据源适配器"],
      ['zh', 'socket hang up', '来源连接异常\nsocket hang up'],
      ['zh', 'DISABLED', '来源未启用'],
      ['en', 'upstream request timed out', 'Source connection error\nupstream request timed out'],
    ] as const) {
      b.locale = locale;
      b.setIssues({ A: issue }, ['A']);
      expect(a.row.title).toBe(want);
    }
  });

  // A row says on itself how its source stands: the issue the core gives while the
  // source counts as failing dims it under "ERR", and a price the local cache stands in
  // with is dimmed under "Stale" until the source's quote replaces it.
  it('marks a failed source and a cached stand-in on the row itself, and lets go once live', () => {
    const { b } = board();
    b.locale = 'en';
    b.setListed(['A']);
    const a = cells();
    b.register('A', a);
    const marks = () => ({
      failed: a.row.classes.has('qx-wl-feed-failed'),
      stale: a.row.classes.has('qx-wl-feed-stale'),
      sub: a.priceSub.textContent,
      price: a.price.textContent,
    });
    b.quiet([quote('A', 5, { source: 'cache', ts: 10_000 })]);
    expect(marks()).toEqual({ failed: false, stale: true, sub: 'Stale', price: '5.00' });
    // The source's quote, timed before the stored bar (a day's bar at the day's open), replaces it.
    b.quiet([quote('A', 6, { source: 'candle', ts: 1, dayBar: true })]);
    expect(marks()).toEqual({ failed: false, stale: false, sub: '', price: '6.00' });
    // A request that failed once puts its error on the quote; the row stays live.
    b.quiet([quote('A', 6, { facts: { error: 'upstream network error' } })]);
    expect(marks().failed).toBe(false);
    expect(a.row.title).not.toMatch(/Connection error|upstream network error/);
    // The source counts as failing: the price stays, dimmed and marked.
    b.setIssues({ A: 'upstream network error' }, ['A']);
    expect(marks()).toEqual({ failed: true, stale: false, sub: 'ERR', price: '6.00' });
    expect(a.row.title.split('\n').slice(0, 2)).toEqual(['Source connection error', 'upstream network error']);
    expect(a.row.title).toMatch(/Connection error/);
    b.locale = 'zh';
    b.repaintAll();
    expect(marks().sub).toBe('异常');
    // It answers again.
    b.setIssues({}, ['A']);
    expect(marks()).toEqual({ failed: false, stale: false, sub: '', price: '6.00' });
    // A switched-off source has no failure to show on a quoted row.
    b.setIssues({ A: 'DISABLED' }, ['A']);
    expect(marks().failed).toBe(false);
  });

  // A row that never had a price (no stored seed, a source failing from the start) is
  // marked as its source's priced rows are, not left a bare dash until a quote comes.
  it('marks a row without a price as failed while its source fails, in either order of issue and row', () => {
    const { b } = board();
    b.setListed(['A', 'B']);
    const marks = (c: ReturnType<typeof cells>) => ({
      failed: c.row.classes.has('qx-wl-feed-failed'),
      sub: c.priceSub.textContent,
      price: c.price.textContent,
    });
    const a = cells();
    b.register('A', a);
    b.locale = 'en';
    b.setIssues({ A: 'upstream network error: Bridge HTTP 500', B: 'upstream network error: Bridge HTTP 500' }, ['A']);
    expect(marks(a)).toEqual({ failed: true, sub: 'ERR', price: '—' });
    expect(a.row.title.split('\n')[0]).toBe('Source connection error');
    // A row rendered after the issue came (scrolled into view) is marked as it registers.
    const bb = cells();
    b.register('B', bb);
    expect(marks(bb)).toEqual({ failed: true, sub: 'ERR', price: '—' });
    b.locale = 'zh';
    b.repaintAll();
    expect(marks(a).sub).toBe('异常');
    // Its first price keeps the mark while the source still counts as failing.
    b.quiet([quote('A', 7)]);
    expect(marks(a)).toEqual({ failed: true, sub: '异常', price: '7.00' });
    for (const [issue, want] of [
      [undefined, { failed: false, sub: '', price: '—' }],
      ['DISABLED', { failed: false, sub: '', price: '—' }],
    ] as const) {
      b.setIssues(issue ? { B: issue } : {}, ['B']);
      expect(marks(bb)).toEqual(want);
    }
    b.setIssues({ B: 'upstream request timed out' }, ['B']);
    b.reset();
    expect(marks(bb)).toEqual({ failed: false, sub: '', price: '—' });
  });

  // A row removed and added again (or filtered out and in) may be answered with a quote
  // the core kept from before: the board never shows one older than the row showed, and
  // one heard before the row left stands as stale until the source speaks again. The
  // answers are handed in the order that showed the fault: re-added, then the old one.
  it('never shows a re-added row a price older than it showed, nor one from before it left, as live', () => {
    let clock = 1_000_000;
    const frames: (() => void)[] = [];
    const b = new QuoteBoard({ request: (cb) => frames.push(cb), cancel: () => undefined }, () => clock);
    b.locale = 'en';
    const a = cells();
    const marks = () => ({ price: a.price.textContent, stale: a.row.classes.has('qx-wl-feed-stale'), sub: a.priceSub.textContent });
    const q = (last: number, ts: number, receivedAt: number, source = 'candle') => quote('A', last, { ts, receivedAt, source });
    b.setListed(['A']);
    b.register('A', a);
    b.quiet([q(11.5, 100, clock - 5_000)]);
    b.quiet([q(11.72, 200, clock - 1_000)]);
    expect(marks()).toEqual({ price: '11.72', stale: false, sub: '' });
    // Removed; minutes later added again.
    b.setListed([]);
    b.unregister('A', a);
    clock += 150_000;
    b.setListed(['A']);
    b.register('A', a);
    expect(marks().price).toBe('—');
    // The core answers with a quote five rounds old: the row moved on from it.
    b.quiet([q(11.53, 50, clock - 160_000)]);
    expect(marks()).toEqual({ price: '—', stale: false, sub: '' });
    // The one the row last showed, heard before it left: the price of then, marked so.
    b.quiet([q(11.72, 200, clock - 151_000)]);
    expect(marks()).toEqual({ price: '11.72', stale: true, sub: 'Stale' });
    // A live quote of now takes the row back.
    b.live(q(11.8, 300, clock));
    frames.splice(0).forEach((f) => f());
    expect(marks()).toEqual({ price: '11.80', stale: false, sub: '' });
    // It is remembered no longer: a later removal starts from the new price.
    b.quiet([q(11.6, 250, clock - 100)]);
    expect(marks().price).toBe('11.80');
  });

  it('shows a local-cache stand-in of a re-added row as stale, and forgets removals on a provider change', () => {
    let clock = 5_000;
    const b = new QuoteBoard({ request: () => 0, cancel: () => undefined }, () => clock);
    b.locale = 'en';
    const a = cells();
    b.setListed(['A']);
    b.register('A', a);
    b.quiet([quote('A', 9, { ts: 500, receivedAt: 4_000 })]);
    b.setListed([]);
    clock += 60_000;
    b.setListed(['A']);
    b.quiet([quote('A', 8, { ts: 100, receivedAt: clock, source: 'cache' })]);
    expect([a.price.textContent, a.priceSub.textContent]).toEqual(['8.00', 'Stale']);
    b.setListed([]);
    b.reset();
    b.setListed(['A']);
    b.quiet([quote('A', 7, { ts: 50, receivedAt: 1 })]);
    expect([a.price.textContent, a.priceSub.textContent]).toEqual(['7.00', '']);
  });

  // After a restart the core may stand in for the source with more than one stored price
  // (a day's bar from a first chart load, a minute bar stored later): whichever comes
  // first, the row's stale seed is the newest of them.
  it.each([
    ['the day first', [52.23, 53.39]],
    ['the minute first', [53.39, 52.23]],
  ])('seeds a stale row with the newest stored price: %s', (_, order) => {
    const { b } = board();
    b.locale = 'en';
    const a = cells();
    b.setListed(['A']);
    b.register('A', a);
    const stored = { 52.23: { ts: 1_000, receivedAt: 10 }, 53.39: { ts: 1_000 + 9 * 3_600_000, receivedAt: 5 } } as const;
    for (const last of order) b.quiet([quote('A', last, { ...stored[last as keyof typeof stored], source: 'cache' })]);
    expect([a.price.textContent, a.priceSub.textContent]).toEqual(['53.39', 'Stale']);
  });

  it('drops live quotes after closing', () => {
    const { b, frames } = board();
    b.setListed(['A']);
    b.close();
    b.live(quote('A', 1));
    expect(frames).toHaveLength(0);
  });
});
