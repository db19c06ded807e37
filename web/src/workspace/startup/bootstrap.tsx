// What runs when the page loads, in every window: pick a standalone guide page, else
// ask whether the core opened its database and show the storage-error page when it did
// not, else mount the application inside its error boundary, preferences and legal gate.

import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { startupStorageError } from '../../commands/app';
import { isDesktopShell } from '../../platform';
import { onDemand } from '../on_demand';
import { PreferencesProvider } from '../i18n/preferences';
import { startPageFromQuery } from '../window_params';
import { AppShell } from './AppShell';
import { earlyOr } from './early_calls';
import { LegalGate } from './LegalGate';
import { PageNotices } from './PageNotices';
import { startupStorageFailure } from './storage_check';
import { StorageErrorPage } from './StorageErrorPage';
import { UiErrorBoundary } from './UiErrorBoundary';

// The guides open as pages of their own, never with the application: their code comes
// only when such a page is asked for.
const PushChannelGuide = onDemand(() => import('./GuidePages').then((m) => m.PushChannelGuide));
const UsKeyGuide = onDemand(() => import('./GuidePages').then((m) => m.UsKeyGuide));

/** Starts the page in `element`. */
export function mount(element: HTMLElement, search: string): void {
  void bootstrap(createRoot(element), search);
}

export async function bootstrap(root: Root, search: string): Promise<void> {
  const start = startPageFromQuery(search);
  if (start.kind !== 'app') {
    const Guide = start.kind === 'push-guide' ? PushChannelGuide : UsKeyGuide;
    root.render(
      <StrictMode>
        <UiErrorBoundary>
          <PreferencesProvider>
            <Guide standalone initialSection={start.section} />
          </PreferencesProvider>
        </UiErrorBoundary>
      </StrictMode>,
    );
    return;
  }
  const failure = await startupStorageFailure(isDesktopShell(), (cmd) => earlyOr(cmd, startupStorageError));
  if (failure) {
    root.render(<StorageErrorPage text={failure} />);
    return;
  }
  root.render(
    <StrictMode>
      <UiErrorBoundary>
        <PreferencesProvider>
          <LegalGate>{(firstRun) => <AppShell firstRun={firstRun} />}</LegalGate>
          <PageNotices />
        </PreferencesProvider>
      </UiErrorBoundary>
    </StrictMode>,
  );
}
