// The provider statuses the manager shows, polled while it is open. Outside the desktop
// shell nothing is sent: the list is empty at once and stays so.

import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../commands';
import { isDesktopShell } from '../platform';
import { StatusPoller } from './source_actions';
import type { SourceStatus } from './source_model';

export interface StatusPoll {
  /** Null until the first answer. */
  statuses: SourceStatus[] | null;
  refreshing: boolean;
  loadError: string | null;
  /** Reads the statuses again; a manual refresh spins the button until it is answered. */
  refresh(manual: boolean): void;
}

export function useStatusPoll(): StatusPoll {
  const [statuses, setStatuses] = useState<SourceStatus[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const pollerRef = useRef<StatusPoller | null>(null);

  useEffect(() => {
    if (!isDesktopShell()) {
      setStatuses([]);
      return;
    }
    const poller = new StatusPoller({
      fetch: () => api.listProviderStatuses() as Promise<SourceStatus[]>,
      onStatuses: setStatuses,
      onError: setLoadError,
      onRefreshing: setRefreshing,
    });
    pollerRef.current = poller;
    poller.start();
    return () => poller.stop();
  }, []);

  const refresh = useCallback((manual: boolean) => void pollerRef.current?.request(manual), []);
  return { statuses, refreshing, loadError, refresh };
}
