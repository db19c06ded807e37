// The plan views keep the monitor's state current while they are shown: the list is read
// at once and then every few seconds. The shell may hand a new refresh function on every
// render; the timer keeps running regardless and always calls the latest one.

import { useEffect, useRef, type MutableRefObject } from 'react';

export const PLAN_REFRESH_MS = 4_000;

/** Calls `refresh` now and every `PLAN_REFRESH_MS` while `enabled`; answers the ref that holds the latest one. */
export function useRepeatingRefresh(refresh: () => void, enabled: boolean): MutableRefObject<() => void> {
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    if (!enabled) return undefined;
    latest.current();
    const timer = window.setInterval(() => latest.current(), PLAN_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [enabled]);
  return latest;
}
