import { useState, type ReactNode } from 'react';

export const LEGAL_ACK_KEY = 'orvex.legal.acknowledgement';

function hasAcknowledgement(): boolean {
  try {
    return window.localStorage.getItem(LEGAL_ACK_KEY) !== null;
  } catch {
    return false;
  }
}

/**
 * Stands where the legal documents' gate will: it fixes `firstRun` once and lets the
 * application through. The first-run dialog arrives with the legal documents.
 */
export function LegalGate({ children }: { children: (firstRun: boolean) => ReactNode }) {
  const [firstRun] = useState(() => !hasAcknowledgement());
  return <>{children(firstRun)}</>;
}
