// The gate in front of the application: until the current documents are accepted only
// the first-start legal dialog shows. An acceptance in another window opens this one
// too. When local storage refuses the acceptance, the user may go on for this run and
// is asked again at the next start.

import { useEffect, useState, type ReactNode } from 'react';
import { onDemand } from '../workspace/on_demand';
import { pageStorage } from '../platform/storage';
import { acknowledgeLegal, isLegalAcknowledged, LEGAL_ACK_KEY } from './legal_state';

// A returning user never sees the texts at start, so they load only for a first start.
const LegalDialog = onDemand(() => import('./LegalDialog').then((m) => m.LegalDialog));

export function LegalGate({ children }: { children: (firstRun: boolean) => ReactNode }) {
  const [firstRun] = useState(() => !isLegalAcknowledged(pageStorage()));
  const [acknowledged, setAcknowledged] = useState(!firstRun);
  const [storageUnavailable, setStorageUnavailable] = useState(false);

  useEffect(() => {
    if (acknowledged) return;
    const onStorage = (e: StorageEvent) => {
      if (e.key === LEGAL_ACK_KEY && isLegalAcknowledged(pageStorage())) setAcknowledged(true);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [acknowledged]);

  if (!acknowledged) {
    return (
      <LegalDialog
        firstRun
        storageUnavailable={storageUnavailable}
        onContinue={() => {
          if (storageUnavailable || acknowledgeLegal(pageStorage(), Date.now())) setAcknowledged(true);
          else setStorageUnavailable(true);
        }}
      />
    );
  }
  return <>{children(firstRun)}</>;
}
