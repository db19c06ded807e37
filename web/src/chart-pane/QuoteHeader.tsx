// The live quote in a pane's readout bar, and the round plan button that follows the
// pointer on the price axis.
//
// The quote header watches one symbol under a watcher of its own. Stale quotes (a late
// cache answer, an older tick) never replace a newer one, so the price does not jump
// back; until the first quote it asks every few seconds what keeps the source quiet.
// While the page cannot reach the core the last price stays, marked as no longer moving.

import { useEffect, useReducer, useRef, useState, type SyntheticEvent } from 'react';
import type { ChartEngine } from '../../chart-engine/engine';
import { quoteIssues, setWatchlistViewport, subscribeWatchlistQuotes } from '../commands';
import { Icon } from '../workspace/icons';
import { coreMessageText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import { changeModeLabel, changeModesLine, formatPrice, isOlderQuote, quoteDetailsTooltip, quoteIssueLabel, sessionStatusLine } from '../workspace/quote_format';
import type { QuoteSnapshot } from '../model/records';
import { chartTailOf, quoteBesideChart, sameTail, type ChartTail } from './chart_quote';
import { offeredPlanPrice, planButtonPlacement, textColumns } from './pane_format';

export const ISSUE_POLL_MS = 5_000;

type QuoteEngine = Pick<ChartEngine, 'setLatestQuotePrice'>;
type TailEngine = Pick<ChartEngine, 'onReadoutChange' | 'buffer'>;

export interface ChartQuoteHeaderProps {
  symbol: string;
  zh: boolean;
  owner: string;
  engine: QuoteEngine | null;
  /** The engine while it holds this symbol's loaded chart: the quote says no less than its bars. */
  chart?: TailEngine | null;
  /** The length of one of the chart's bars. */
  barMs?: number;
  precision?: number;
  regularHoursOnly?: boolean;
  /** The page lost the core: the price shown is the last one heard, not a live one. */
  stale?: boolean;
  /** The pane's feed has failed (the pill's ERR): only then does the line name an error. */
  feedFailed?: boolean;
}

const EXTENDED = new Set(['PRE', 'POST', 'OVERNIGHT']);

/** What the header shows of a quote beside its chart: it renders again only when this changes. */
function shownKey(quote: QuoteSnapshot | null, zh: boolean, feedFailed: boolean, regularHoursOnly: boolean): string {
  if (!quote) return '';
  const session = quote.facts?.session;
  const hidden = regularHoursOnly && typeof session === 'string' && EXTENDED.has(session);
  return [quote.last, hidden, changeModesLine(quote, zh), sessionStatusLine(quote, zh, feedFailed), typeof quote.facts?.error === 'string'].join('\u0000');
}

export function ChartQuoteHeader({ symbol, zh, owner, engine, chart = null, barMs = 0, precision, regularHoursOnly = false, stale = false, feedFailed = false }: ChartQuoteHeaderProps) {
  const { t } = usePreferences();
  // The newest quote heard. Quotes come with every live bar; most say what the header
  // already shows (the chart's bar gave the same price a moment before), and only one
  // that changes what it shows renders it again. Its details are written when the
  // pointer or the focus comes to it, not at every quote.
  const heard = useRef<QuoteSnapshot | null>(null);
  const [, rendered] = useReducer((n: number) => n + 1, 0);
  const [issue, setIssue] = useState('');
  // The chart's newest bars, read again on every readout (a load, a new or moved bar);
  // the header renders only when they change, not as the crosshair moves.
  const [tail, setTail] = useState<ChartTail | null>(null);
  useEffect(() => {
    if (!chart) {
      setTail(null);
      return undefined;
    }
    const read = () => {
      const next = chartTailOf(chart.buffer, symbol, barMs);
      setTail((kept) => (sameTail(kept, next) ? kept : next));
    };
    read();
    return chart.onReadoutChange(read);
  }, [chart, symbol, barMs]);
  const quote = heard.current && quoteBesideChart(heard.current, tail);
  const hasQuote = quote !== null;
  // What this render shows, against which a quote arriving is judged.
  const shown = useRef('');
  const view = useRef({ tail, zh, feedFailed, regularHoursOnly });
  shown.current = shownKey(quote, zh, feedFailed, regularHoursOnly);
  view.current = { tail, zh, feedFailed, regularHoursOnly };

  useEffect(() => {
    let gone = false;
    let off: (() => void) | null = null;
    const watcher = `${owner}:quote:${crypto.randomUUID()}`;
    const take = (q: QuoteSnapshot) => {
      if (gone || !q || q.symbol !== symbol || !Number.isFinite(q.last)) return;
      const current = heard.current;
      if (current && isOlderQuote(q, current)) return;
      heard.current = q;
      const v = view.current;
      if (shownKey(quoteBesideChart(q, v.tail), v.zh, v.feedFailed, v.regularHoursOnly) !== shown.current) rendered();
    };
    subscribeWatchlistQuotes(watcher, take)
      .then(async (unsubscribe) => {
        if (gone) {
          unsubscribe();
          return;
        }
        off = unsubscribe;
        const first = await setWatchlistViewport(watcher, [symbol]);
        if (Array.isArray(first)) first.forEach(take);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [symbol, owner]);

  useEffect(() => {
    if (hasQuote) return undefined;
    let alive = true;
    const ask = () =>
      quoteIssues([symbol])
        .then((answer) => {
          if (alive) setIssue(typeof answer?.[symbol] === 'string' ? answer[symbol]! : '');
        })
        .catch(() => undefined);
    void ask();
    const timer = window.setInterval(() => void ask(), ISSUE_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [symbol, hasQuote]);

  const session = quote?.facts?.session;
  const shownPrice = quote && Number.isFinite(quote.last) && !(regularHoursOnly && typeof session === 'string' && EXTENDED.has(session)) ? quote.last : null;
  const lastGiven = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    if (!engine) return;
    if (lastGiven.current !== shownPrice) engine.setLatestQuotePrice(shownPrice);
    lastGiven.current = shownPrice;
  }, [engine, shownPrice]);
  useEffect(
    () => () => {
      lastGiven.current = undefined;
      engine?.setLatestQuotePrice(null);
    },
    [engine],
  );

  // The details of the newest quote beside the chart as it is now, written when asked for.
  const details = useRef<() => string>(() => '');
  details.current = () => {
    if (stale) return t('quote.stopped');
    const newest = heard.current && quoteBesideChart(heard.current, view.current.tail);
    return newest ? quoteDetailsTooltip(newest, zh, feedFailed) : '';
  };
  const writeDetails = (e: SyntheticEvent<HTMLElement>) => {
    e.currentTarget.title = details.current();
  };

  // The quote breaks its strip's line only where its last price and day change would not
  // fit: the room it keeps is theirs at the widest price the chart's bars reach (the
  // strip's price cells keep the same), whatever it says, before the first quote too.
  // While the feed has failed it keeps room up to the end of the words that say so, which
  // must never be cut short: the strip then takes a line for them where it must.
  const failed = feedFailed && quote !== null && typeof quote.facts?.error === 'string';
  const words = failed
    ? `${changeModeLabel('last', zh)}  ${changeModesLine(quote, zh)}  ${sessionStatusLine(quote, zh, true)}`
    : `${changeModeLabel('last', zh)}  ${changeModeLabel('day', zh)} +00.00%`;
  const room = { minWidth: `min(100%, calc(var(--qx-readout-price, 8ch) + ${textColumns(words)}ch + ${failed ? 24 : 18}px))` };
  // The strip keeps the quote's place before the first quote comes: its arrival would
  // otherwise add a line to a narrow pane's strip and move the chart under the pointer.
  if (!quote) {
    if (!issue) return <span className="qx-quote-slot" style={room} aria-hidden="true" />;
    return (
      <span className="qx-quote-slot qx-chart-quote" style={room} title={issue === 'DISABLED' ? undefined : coreMessageText(issue, t)} data-issue={issue}>
        {`${changeModeLabel('last', zh)} — · ${quoteIssueLabel(issue, zh)}`}
      </span>
    );
  }
  const facts = sessionStatusLine(quote, zh, feedFailed);
  return (
    <span
      className={`qx-quote-slot qx-chart-quote${stale ? ' stale' : ''}${failed ? ' failed' : ''}`}
      style={room}
      tabIndex={0}
      onPointerEnter={writeDetails}
      onFocus={writeDetails}
      data-last={quote.last}
      data-stale={stale ? 'true' : undefined}>
      <b>{changeModeLabel('last', zh)}</b> <span className="qx-chart-quote-price">{formatPrice(quote.last, { symbol, precision })}</span>
      <span className="qx-chart-quote-change">{changeModesLine(quote, zh)}</span>
      {facts && <span className="qx-chart-quote-facts">{facts}</span>}
    </span>
  );
}

type PlanEngine = Pick<ChartEngine, 'getLayout' | 'priceScale' | 'buffer'>;

/** Moved by writing its style on pointer moves; the pane does not render for it. */
export function PlanPriceButton({ engine, label, onPrice }: { engine: PlanEngine; label: string; onPrice: (price: number) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const price = useRef<number | null>(null);

  useEffect(() => {
    const b = button.current;
    const stage = b?.parentElement;
    if (!b || !stage) return undefined;
    const hide = () => {
      b.dataset['visible'] = 'false';
    };
    const place = (y: number) => {
      const axis = engine.getLayout().priceAxisRect;
      const at = planButtonPlacement(axis, y);
      if (!at) return hide();
      const p = offeredPlanPrice(engine.priceScale.coordinateToPrice(y - axis.y), engine.priceScale.precision);
      price.current = p;
      b.style.left = `${at.left}px`;
      b.style.top = `${at.top}px`;
      const text = p === null ? label : `${label} · ${p}`;
      b.title = text;
      b.setAttribute('aria-label', text);
      b.dataset['visible'] = p !== null && engine.buffer.length > 0 ? 'true' : 'false';
    };
    const onMove = (e: PointerEvent) => {
      if (e.target === b) return;
      const box = stage.getBoundingClientRect();
      const x = e.clientX - box.left;
      const y = e.clientY - box.top;
      const a = engine.getLayout().priceAxisRect;
      if (e.buttons === 0 && x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height) place(y);
      else hide();
    };
    const onFocus = () => {
      if (price.current === null) {
        const a = engine.getLayout().priceAxisRect;
        place(a.y + a.height / 2);
      }
    };
    stage.addEventListener('pointermove', onMove);
    stage.addEventListener('pointerleave', hide);
    b.addEventListener('focus', onFocus);
    b.addEventListener('blur', hide);
    return () => {
      stage.removeEventListener('pointermove', onMove);
      stage.removeEventListener('pointerleave', hide);
      b.removeEventListener('focus', onFocus);
      b.removeEventListener('blur', hide);
    };
  }, [engine, label]);

  return (
    <button
      ref={button}
      type="button"
      className="qx-plan-price-btn"
      data-visible="false"
      aria-label={label}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => {
        if (price.current !== null) onPrice(price.current);
      }}>
      <Icon name="plus" size={13} />
    </button>
  );
}
