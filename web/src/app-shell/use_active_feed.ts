// The feed status the top bar shows: every pane reports its own, and the bar follows
// whichever pane is active, picking up its last report at once when the focus moves.

import { useCallback, useEffect, useRef, useState } from 'react';
import { INITIAL_FEED_SNAPSHOT, type PaneFeedSnapshot } from '../chart-pane/feed_status';

/** `activeKey` names the active pane as the panes key their reports: "tab:pane". */
export function useActiveFeed(activeKey: string) {
  const [feed, setFeed] = useState<PaneFeedSnapshot>(INITIAL_FEED_SNAPSHOT);
  const feedByPane = useRef(new Map<string, PaneFeedSnapshot>());
  const activeKeyRef = useRef(activeKey);
  activeKeyRef.current = activeKey;
  useEffect(() => {
    setFeed(feedByPane.current.get(activeKey) ?? INITIAL_FEED_SNAPSHOT);
  }, [activeKey]);
  const onPaneFeed = useCallback((key: string, snapshot: PaneFeedSnapshot) => {
    feedByPane.current.set(key, snapshot);
    if (key === activeKeyRef.current) setFeed(snapshot);
  }, []);
  return { feed, onPaneFeed };
}
