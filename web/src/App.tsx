import { useEffect, useState } from 'react';
import { invoke, isDesktopShell } from './platform';
import { describeStorageState, type StorageState } from './storageState';

// Placeholder screen until the workspace arrives: the product name and whether the
// core opened its database, read through the bridge as the real start-up will.
export function App() {
  const inShell = isDesktopShell();
  const [state, setState] = useState<StorageState>(inShell ? { kind: 'checking' } : { kind: 'preview' });

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    invoke<string | null>('startup_storage_error').then(
      (text) => live && setState(text ? { kind: 'failed', text } : { kind: 'ready' }),
      (err: unknown) => live && setState({ kind: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [inShell]);

  const view = describeStorageState(state);
  return (
    <main className="qx-placeholder">
      <h1>Orvex</h1>
      <p className={`qx-status qx-status-${state.kind}`} data-testid="storage-status">
        {view}
      </p>
    </main>
  );
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}
