// The per-window plans hook: the plan list, the latest signal, a history revision that
// views reload on, and a refresh. Outside the desktop shell it does nothing, since there
// are no plan commands to call.

import { useCallback, useEffect, useRef, useState } from 'react';
import { listTradePlans, takePlanFocus } from '../commands/plans';
import { isDesktopShell, listen } from '../platform';
import { FEED_POLL_MS } from '../model/feed_health';
import type { HistoryItem } from '../model/plans';
import { PlansFeed, type PlansSnapshot } from './plans_feed';

export interface UsePlansResult extends PlansSnapshot {
  setLatest: (latest: HistoryItem | null) => void;
  refresh: () => void;
}

const EMPTY: PlansSnapshot = { records: [], latest: null, historyRevision: 0, error: null };
const backend = { listTradePlans, takePlanFocus, listen };

export function usePlans(windowLabel: string, onFocus: (item: HistoryItem) => void): UsePlansResult {
  const [snapshot, setSnapshot] = useState<PlansSnapshot>(EMPTY);
  const feedRef = useRef<PlansFeed | null>(null);
  const focusRef = useRef(onFocus);
  focusRef.current = onFocus;

  useEffect(() => {
    if (!isDesktopShell()) return undefined;
    const feed = new PlansFeed(backend, windowLabel, (item) => focusRef.current(item), setSnapshot);
    feedRef.current = feed;
    void feed.start();
    feed.follow(FEED_POLL_MS);
    return () => {
      feed.stop();
      if (feedRef.current === feed) feedRef.current = null;
    };
  }, [windowLabel]);

  const setLatest = useCallback((latest: HistoryItem | null) => {
    if (feedRef.current) feedRef.current.setLatest(latest);
    else setSnapshot((s) => ({ ...s, latest }));
  }, []);
  const refresh = useCallback(() => void feedRef.current?.refresh(), []);
  return { ...snapshot, setLatest, refresh };
}
