// What runs when the page loads, in every window: pick a standalone guide page, else
// ask whether the core opened its database and show the storage-error page when it did
// not, else mount the application inside its error boundary, preferences and legal gate,
// with the page's notices (the core's, and the one of a lost connection) above it.
// It sits at the top beside app.tsx, which hands it the application, because it
// composes the start-up pieces of workspace/startup with the legal gate and the guides.

import { StrictMode, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { startupStorageError } from './commands/app';
import { isDesktopShell } from './platform';
import { onDemand } from './workspace/on_demand';
import { PreferencesProvider } from './workspace/i18n/preferences';
import { startPageFromQuery } from './workspace/window_params';
import { earlyOr } from './workspace/startup/early_calls';
import { LegalGate } from './legal/LegalGate';
import { PageNotices } from './workspace/startup/PageNotices';
import { CoreLostNotice } from './workspace/startup/CoreLostNotice';
import { startupStorageFailure } from './workspace/startup/storage_check';
import { StorageErrorPage } from './workspace/startup/StorageErrorPage';
import { UiErrorBoundary } from './workspace/startup/UiErrorBoundary';

// The guides open as pages of their own, never with the application: their code comes
// only when such a page is asked for.
const PushChannelGuide = onDemand(() => import('./push/PushChannelGuide').then((m) => m.PushChannelGuide));
const UsKeyGuide = onDemand(() => import('./push/UsKeyGuide').then((m) => m.UsKeyGuide));

/** What the legal gate shows once passed; `firstRun` is true on the first start ever. */
export type RenderApp = (firstRun: boolean) => ReactNode;

/** Starts the page in `element`. */
export function mount(element: HTMLElement, search: string, renderApp: RenderApp): void {
  void bootstrap(createRoot(element), search, renderApp);
}

export async function bootstrap(root: Root, search: string, renderApp: RenderApp): Promise<void> {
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
          <LegalGate>{renderApp}</LegalGate>
          <PageNotices />
          <CoreLostNotice />
        </PreferencesProvider>
      </UiErrorBoundary>
    </StrictMode>,
  );
}
