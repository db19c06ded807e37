// The first-start dialog: tick the markets to watch, and the built-in public sources of
// those markets are switched on in one step; the first market's flagship symbol goes
// back to the workspace. Completing or dismissing it is remembered in local storage.

import { useRef, useState } from 'react';
import { isDesktopShell } from '../platform';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Market, ProviderStatus } from '../workspace/types';
import { connectMarkets, ONBOARDING_MARKETS, rememberOnboardingDismissed } from './onboarding_model';
import { errorMessage, type SourceStatus } from './source_model';
import './data_sources.css';

export interface OnboardingDialogProps {
  open: boolean;
  providers: readonly ProviderStatus[];
  onCompleted: (symbolId: string | null) => void;
  onDismiss: () => void;
  onOpenAdvancedSources: () => void;
}

export function OnboardingDialog({ open, providers, onCompleted, onDismiss, onOpenAdvancedSources }: OnboardingDialogProps) {
  const { locale } = usePreferences();
  const zh = locale === 'zh';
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
      );
      if (outcome.kind === 'failed') {
        setError(outcome.error);
      } else {
        rememberOnboardingDismissed();
        completedRef.current(outcome.symbol);
      }
    } catch (e) {
      setError(errorMessage(e));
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
        <h2 id="qx-onboarding-title">{zh ? '一步启用行情，立即开始看盘' : 'Connect markets to start charting'}</h2>
        <p className="qx-onboarding-lead">
          {zh
            ? '勾选你要查看的市场，本机将直接连接对应公共数据源（零中转、无广告、无指标/分屏限制）。'
            : 'Select the markets you trade. Your device connects directly to each public feed with zero ads or paywalls.'}
        </p>
        <div className="qx-onboarding-cards">
          {ONBOARDING_MARKETS.map((m) => {
            const on = selected.has(m.market);
            return (
              <label key={m.market} className={on ? 'qx-onboarding-card selected' : 'qx-onboarding-card'} data-market={m.market}>
                <input type="checkbox" checked={on} disabled={connecting} onChange={() => toggle(m.market)} />
                <span className="qx-onboarding-card-body">
                  <span className="qx-onboarding-card-title">
                    <strong>{zh ? m.titleZh : m.titleEn}</strong>
                    <span className={`qx-tag qx-tag-${m.market.toLowerCase()}`}>{m.market}</span>
                  </span>
                  <span className="qx-onboarding-source">{zh ? m.sourceZh : m.sourceEn}</span>
                  <span className="qx-onboarding-samples">{m.samples}</span>
                </span>
              </label>
            );
          })}
        </div>
        <p className="qx-onboarding-note">
          {zh
            ? '提示：启用后将按所选提供方的条款与地区权限直连行情，可随时在「设置 → 数据源管理」停用或切换为自有 API / 本机 Python 桥接。'
            : 'Note: Enabled feeds connect directly under each provider’s terms and regional rules. You can disable them or switch to your own API / localhost bridge anytime in Settings → Data Sources.'}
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
            {zh ? '自定义 API / 桥接' : 'Custom API / Bridge'}
          </button>
          <span className="qx-onboarding-spacer" />
          <button type="button" className="qx-btn" disabled={connecting} onClick={dismiss}>
            {zh ? '稍后再说' : 'Later'}
          </button>
          <button type="button" className="qx-btn qx-ds-primary" disabled={connecting || n === 0} onClick={() => void connect()}>
            {connecting ? (zh ? '正在连接…' : 'Connecting…') : zh ? `启用所选市场 (${n}) 并看盘` : `Connect ${n} market(s) & chart`}
          </button>
        </div>
    </Dialog>
  );
}
