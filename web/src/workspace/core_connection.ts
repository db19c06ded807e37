// The page's connection to the core as the screens read it: one value for the whole
// page, kept by the platform's bridge, re-read by every component that shows something
// live whenever it changes.
//
//   const connection = useCoreConnection();
//   const stale = isCoreAway(connection);

import { useSyncExternalStore } from 'react';
import { coreConnection, onCoreConnection, type CoreConnection } from '../platform';

export { isCoreAway, type CoreConnection } from '../platform';

export function useCoreConnection(): CoreConnection {
  return useSyncExternalStore(onCoreConnection, coreConnection, coreConnection);
}
