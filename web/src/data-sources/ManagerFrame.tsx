// The data-source manager's frame around the panes: the header with the overall health
// and the refresh and close buttons, the tab list down the side with each tab's health
// and count, and the banners over the pane (desktop only, load failure, action outcome).

import { HealthDot } from './EndpointRow';
import { MARKETS, marketBadge, marketLabelKey, summaryText, type SourceTab, type Tone } from './source_model';
import type { SourceManager } from './use_source_manager';

function RefreshIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M21 12a9 9 0 1 1-2.64-6.36M21 3v6h-6" />
    </svg>
  );
}

export function ManagerHeader({ m, onClose }: { m: SourceManager; onClose: () => void }) {
  const { t, views, refreshing } = m;
  const overallTone = views?.overall.tone ?? 'disabled';
  return (
    <header className="qx-ds-header">
      <div>
        <h2 id="qx-ds-title">{t('sources.title')}</h2>
        <p>{t('sources.subtitle')}</p>
      </div>
      <div className="qx-ds-header-actions">
        <span className={`qx-ds-summary-pill qx-ds-summary-${overallTone}`}>
          <HealthDot tone={overallTone} />
          {summaryText(views?.overall ?? null, t)}
        </span>
        <button
          type="button"
          className={refreshing ? 'qx-btn qx-ds-icon spinning' : 'qx-btn qx-ds-icon'}
          disabled={refreshing}
          title={t('sources.refreshStatus')}
          aria-label={t('sources.refreshStatus')}
          onClick={() => m.refresh(true)}>
          <RefreshIcon />
        </button>
        <button type="button" className="qx-btn qx-ds-icon" title={t('sources.close')} aria-label={t('sources.close')} onClick={onClose}>
          ×
        </button>
      </div>
    </header>
  );
}

export function ManagerNav({ m }: { m: SourceManager }) {
  const { t, locale, views, tab } = m;
  const navItem = (id: SourceTab, text: string, tone: Tone, badge: string | null, badgeOn: boolean) => (
    <button key={id} type="button" role="tab" aria-selected={tab === id} data-tab={id} className={tab === id ? 'qx-ds-tab active' : 'qx-ds-tab'} onClick={() => m.switchTab(id)}>
      <HealthDot tone={tone} />
      <span className="qx-ds-tab-label">{text}</span>
      {badge !== null && <span className={badgeOn ? 'qx-ds-badge on' : 'qx-ds-badge'}>{badge}</span>}
    </button>
  );
  const bridges = views?.overall.bridgeActiveCount ?? 0;
  return (
    <nav className="qx-ds-nav" role="tablist" aria-label={t('sources.title')}>
      {navItem('ALL', t('sources.overview'), views?.overall.tone ?? 'disabled', views ? String(views.overall.activeCount) : null, (views?.overall.activeCount ?? 0) > 0)}
      <div className="qx-ds-nav-heading">{t('sources.markets')}</div>
      {MARKETS.map((market) =>
        navItem(
          market,
          t(marketLabelKey(market)),
          views?.summaries[market].tone ?? 'disabled',
          views ? marketBadge(views.summaries[market], locale) : null,
          (views?.summaries[market].activeCount ?? 0) > 0,
        ),
      )}
      <div className="qx-ds-nav-heading">{t('sources.developer')}</div>
      {navItem('BRIDGE', t('sources.pythonBridge'), bridges > 0 ? 'healthy' : 'disabled', bridges > 0 ? String(views?.overall.bridgeActiveCount) : null, true)}
    </nav>
  );
}

export function ManagerBanners({ m }: { m: SourceManager }) {
  const { t, desktop, loadError, actionError, message } = m;
  return (
    <>
      {!desktop && <div className="qx-ds-banner info">{t('sources.desktopOnly')}</div>}
      {loadError && (
        <div className="qx-ds-banner error" role="alert">
          {loadError}
        </div>
      )}
      {actionError && (
        <div className="qx-ds-banner error qx-ds-action-error">
          <span>{actionError}</span>
          <button type="button" className="qx-ds-banner-close" aria-label="×" onClick={m.clearActionError}>
            ×
          </button>
        </div>
      )}
      {message && (
        <div className="qx-ds-banner ok" role="status">
          <span>{message}</span>
          <button type="button" className="qx-ds-banner-close" aria-label="×" onClick={m.clearMessage}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
