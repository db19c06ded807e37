// The watchlist's conversation with the core about quotes: the live stream, the viewport
// the core streams, the issue poll and the sorted refresh rounds. Every answer is checked
// against the step that asked for it, so a superseded or cleaned-up request paints nothing.

import { useEffect, useMemo, useRef, useState } from 'react';
import * as api from '../commands';
import type { Locale } from '../model/locale';
import type { ChangeMode } from '../workspace/quote_format';
import { FEED_POLL_MS } from '../model/feed_health';
import type { QuoteSnapshot } from '../model/records';
import { QuoteBoard } from './quote_board';

export const VIEWPORT_DEBOUNCE_MS = 120;
export const ROUND_BATCH = 20;
export const ROUND_PAUSE_MS = 30_000;

export interface QuoteInputs {
  /** The window's id; the panel's watcher ids begin with it and ":". */
  watcherId: string;
  providerRevision: number;
  groupId: string;
  filtered: readonly string[];
  viewport: readonly string[];
  sorted: boolean;
  changeMode: ChangeMode;
  locale: Locale;
  catalog: ReadonlyMap<string, { precision?: number | null; baseAsset?: string }>;
}

export function useQuoteBoard(): QuoteBoard {
  return useMemo(
    () =>
      new QuoteBoard({
        request: (cb) => window.requestAnimationFrame(cb),
        cancel: (h) => window.cancelAnimationFrame(h),
      }),
    [],
  );
}

/** Publishes the sort snapshot: the cache as of the last completed round, or null while unsorted. */
export function useWatchlistQuotes(
  board: QuoteBoard,
  setSnapshot: (snapshot: ReadonlyMap<string, QuoteSnapshot> | null) => void,
  inputs: QuoteInputs,
): void {
  const { providerRevision, groupId, filtered, viewport, sorted, changeMode, locale, catalog } = inputs;
  // Each subscription watches under an id of its own (per mount of the panel and per
  // provider change), and its viewport goes with it. The core does not run a page's calls
  // in the order they were sent: under one shared id, the late clean-up of the subscription
  // that went would remove the viewport, or the watcher, that the next one set up, and the
  // rows would never get a price.
  const watcherId = useMemo(
    () => `${inputs.watcherId}:watchlist:${crypto.randomUUID()}`,
    [inputs.watcherId, providerRevision],
  );
  const filteredKey = filtered.join(',');
  const viewportKey = viewport.join(',');
  const [snapshotRevision, setSnapshotRevision] = useState(0);
  const publish = (snap: ReadonlyMap<string, QuoteSnapshot> | null) => {
    setSnapshot(snap);
    setSnapshotRevision((n) => n + 1);
  };
  const latest = useRef(inputs);
  latest.current = inputs;

  useEffect(() => {
    board.open();
    return () => board.close();
  }, [board]);

  // Pruning comes first so that a quote arriving next is judged against the new list.
  useEffect(() => {
    board.setListed(filteredKey ? filteredKey.split(',') : []);
  }, [board, filteredKey]);

  useEffect(() => {
    board.changeMode = changeMode;
    board.locale = locale;
    board.sorted = sorted;
    board.catalog = new Map(catalog);
    board.repaintAll();
  }, [board, changeMode, locale, sorted, catalog, snapshotRevision]);

  const firstRevision = useRef(providerRevision);
  useEffect(() => {
    if (firstRevision.current === providerRevision) return;
    firstRevision.current = providerRevision;
    board.reset();
  }, [board, providerRevision]);

  useEffect(() => {
    let live = true;
    let unsubscribe: (() => void) | null = null;
    api
      .subscribeWatchlistQuotes(watcherId, (q) => {
        if (live) board.live(q);
      })
      .then((stop) => {
        // An answer after the clean-up still closes the subscription it opened.
        if (live) unsubscribe = stop;
        else stop();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [board, watcherId, providerRevision]);

  const viewportState = useRef<{ seq: number; groupId: string | null; watcherId: string | null; timer: ReturnType<typeof setTimeout> | null }>({
    seq: 0,
    groupId: null,
    watcherId: null,
    timer: null,
  });
  useEffect(() => {
    const st = viewportState.current;
    // A new group, or a new watcher that has no viewport yet, is told at once.
    const immediate = st.groupId === null || st.groupId !== groupId || st.watcherId !== watcherId;
    st.groupId = groupId;
    st.watcherId = watcherId;
    if (st.timer !== null) clearTimeout(st.timer);
    const seq = ++st.seq;
    const symbols = viewportKey ? viewportKey.split(',') : [];
    st.timer = setTimeout(
      () => {
        st.timer = null;
        api
          .setWatchlistViewport(watcherId, symbols)
          .then((quotes) => {
            if (seq === st.seq) board.quiet(quotes);
          })
          .catch(() => undefined);
      },
      immediate ? 0 : VIEWPORT_DEBOUNCE_MS,
    );
  }, [board, viewportKey, groupId, providerRevision, watcherId]);
  useEffect(
    () => () => {
      const st = viewportState.current;
      if (st.timer !== null) clearTimeout(st.timer);
      st.seq += 1;
    },
    [],
  );

  // Every rendered row, quoted or not: the issue of a symbol is how the core tells that
  // its source counts as failed, which a quoted row shows as the pane and the plans do.
  useEffect(() => {
    let live = true;
    let seq = 0;
    const poll = () => {
      const asked = board.renderedSymbols();
      const mine = ++seq;
      if (asked.length === 0) {
        board.setIssues({}, []);
        return;
      }
      api
        .quoteIssues(asked)
        .then((answer) => {
          if (live && mine === seq) board.setIssues(answer, asked);
        })
        .catch(() => undefined);
    };
    poll();
    const timer = setInterval(poll, FEED_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [board, viewportKey, providerRevision]);

  useEffect(() => {
    if (!sorted) {
      publish(null);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    publish(new Map(board.cache));
    const round = async () => {
      const list = latest.current.filtered;
      for (let i = 0; i < list.length && live; i += ROUND_BATCH) {
        let quotes: QuoteSnapshot[] = [];
        try {
          quotes = await api.fetchQuoteRound(list.slice(i, i + ROUND_BATCH));
        } catch {
          // A failed batch counts as empty; the next round asks again.
        }
        if (live) board.quiet(quotes);
      }
      if (!live) return;
      publish(new Map(board.cache));
      timer = setTimeout(() => void round(), ROUND_PAUSE_MS);
    };
    void round();
    return () => {
      live = false;
      if (timer !== null) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [board, sorted, filteredKey, providerRevision]);
}
