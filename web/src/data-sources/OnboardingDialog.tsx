// The first-start dialog: tick the markets to watch, and the built-in public sources of
// those markets are switched on in one step; the first market's flagship symbol goes
// back to the workspace. Completing or dismissing it is remembered in local storage.

import { useRef, useState } from 'react';
import { isDesktopShell } from '../platform';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { ProviderStatus } from '../model/records';
import { connectMarkets, ONBOARDING_MARKETS, rememberOnboardingDismissed } from './onboarding_model';
import { coreErrorText } from '../workspace/i18n/core_message';
import type { SourceStatus } from './source_model';
import './data_sources.css';
import type { Market } from '../../chart-engine/domain';

export interface OnboardingDialogProps {
  open: boolean;
  providers: readonly ProviderStatus[];
  onCompleted: (symbolId: string | null) => void;
  onDismiss: () => void;
  onOpenAdvancedSources: () => void;
}

export function OnboardingDialog({ open, providers, onCompleted, onDismiss, onOpenAdvancedSources }: OnboardingDialogProps) {
  const { t } = usePreferences();
  const [selected, setSelected] = useState<Set<Market>>(() => new Set(ONBOARDING_MARKETS.map((m) => m.market)));
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  const dismiss = () => {
    rememberOnboardingDismissed();
    onDismiss();
  };
  const dismissRef = useRef(dismiss);
  dismissRef.current = dismiss;


  const completedRef = useRef(onCompleted);
  completedRef.current = onCompleted;

  if (!open) return null;

  const toggle = (m: Market) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(m)) next.delete(m);
      else next.add(m);
      return next;
    });

  const connect = async () => {
    if (selected.size === 0 || running.current) return;
    running.current = true;
    setConnecting(true);
    setError(null);
    try {
      const outcome = await connectMarkets(
        selected,
        providers as readonly SourceStatus[],
        (providerId, endpointUrl) => api.updateProviderConfig({ providerId, enabled: true, endpointUrl, apiKey: null, clearApiKey: false }),
        isDesktopShell(),
        (e) => coreErrorText(e, t),
      );
      if (outcome.kind === 'failed') {
        setError(outcome.error);
      } else {
        rememberOnboardingDismissed();
        completedRef.current(outcome.symbol);
      }
    } catch (e) {
      setError(coreErrorText(e, t));
    } finally {
      running.current = false;
      setConnecting(false);
    }
  };

  const n = selected.size;
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    // Escape dismisses, also while a connection runs: the connection goes on by itself.
    // A press beside it does nothing.
    <Dialog onClose={() => dismissRef.current()} closeOnPress={null} className="qx-modal qx-onboarding-modal" labelledBy="qx-onboarding-title" onKeyDown={stop} onPointerDown={stop}>
        <h2 id="qx-onboarding-title">{t('onboarding.title')}</h2>
        <p className="qx-onboarding-lead">
          {t('onboarding.intro')}
        </p>
        <div className="qx-onboarding-cards">
          {ONBOARDING_MARKETS.map((m) => {
            const on = selected.has(m.market);
            return (
              <label key={m.market} className={on ? 'qx-onboarding-card selected' : 'qx-onboarding-card'} data-market={m.market}>
                <input type="checkbox" checked={on} disabled={connecting} onChange={() => toggle(m.market)} />
                <span className="qx-onboarding-card-body">
                  <span className="qx-onboarding-card-title">
                    <strong>{t(m.titleKey)}</strong>
                    <span className={`qx-tag qx-tag-${m.market.toLowerCase()}`}>{m.market}</span>
                  </span>
                  <span className="qx-onboarding-source">{t(m.sourceKey)}</span>
                  <span className="qx-onboarding-samples">{m.samples}</span>
                </span>
              </label>
            );
          })}
        </div>
        <p className="qx-onboarding-note">
          {t('onboarding.note')}
        </p>
        {error && (
          <p className="qx-onboarding-error" role="alert">
            {error}
          </p>
        )}
        <div className="qx-onboarding-footer">
          <button
            type="button"
            className="qx-btn"
            disabled={connecting}
            onClick={() => {
              dismiss();
              onOpenAdvancedSources();
            }}>
            {t('onboarding.custom')}
          </button>
          <span className="qx-onboarding-spacer" />
          <button type="button" className="qx-btn" disabled={connecting} onClick={dismiss}>
            {t('onboarding.later')}
          </button>
          <button type="button" className="qx-btn qx-ds-primary" disabled={connecting || n === 0} onClick={() => void connect()}>
            {connecting ? t('onboarding.connecting') : t('onboarding.connect', { n })}
          </button>
        </div>
    </Dialog>
  );
}
