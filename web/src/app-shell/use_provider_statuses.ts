// The market providers' statuses and what hangs on them: the timeframe routes, the
// panes' permission to load (the provider revision), and whether a first start offers
// the onboarding dialog.

import { useCallback, useRef, useState, type Dispatch } from 'react';
import { isDesktopShell } from '../platform';
import * as api from '../commands';
import { setTimeframeRoutes } from '../model/timeframe_support';
import type { ProviderStatus } from '../model/records';
import { earlyOr } from '../workspace/startup/early_calls';
import type { WorkspaceAction } from '../state/workspace_store';
import { pageStorage } from '../platform/storage';

const ONBOARDING_DISMISSED_KEY = 'orvex.onboarding.dismissed.v1';

function onboardingDismissed(): boolean {
  try {
    return pageStorage()?.getItem(ONBOARDING_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

export interface ProviderStatusesInputs {
  alive: { readonly current: boolean };
  isDetached: boolean;
  firstRun: boolean;
  dispatch: Dispatch<WorkspaceAction>;
}

export function useProviderStatuses({ alive, isDetached, firstRun, dispatch }: ProviderStatusesInputs) {
  const [providerStatuses, setProviderStatuses] = useState<ProviderStatus[]>([]);
  const [providerRevision, setProviderRevision] = useState(0);
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  const providerSeq = useRef(0);
  const onboardingDecided = useRef(false);
  const loadProviders = useCallback(() => {
    const seq = ++providerSeq.current;
    earlyOr('list_provider_statuses', () => api.listProviderStatuses())
      .then(
        (statuses) => {
          if (!alive.current || seq !== providerSeq.current) return;
          const list = Array.isArray(statuses) ? statuses : [];
          setProviderStatuses(list);
          setTimeframeRoutes(list);
          if (!onboardingDecided.current) {
            onboardingDecided.current = true;
            if (!isDetached && isDesktopShell() && !list.some((p) => p.enabled === true)) {
              if (firstRun || !onboardingDismissed()) setOnboardingOpen(true);
            }
          }
          dispatch({ type: 'panes/normaliseTimeframes' });
        },
        () => undefined,
      )
      .then(() => {
        // Answered or not, the panes may load now and show their own errors.
        if (alive.current && seq === providerSeq.current) setProviderRevision((r) => r + 1);
      });
  }, [alive, firstRun, isDetached, dispatch]);
  /** Lets the panes load again without asking the core (after a restore, say). */
  const bumpProviderRevision = useCallback(() => setProviderRevision((r) => r + 1), []);

  return { providerStatuses, providerRevision, bumpProviderRevision, loadProviders, onboardingOpen, setOnboardingOpen };
}
