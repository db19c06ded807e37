// The data-source manager: every market-data provider of the core with its endpoints
// and their health, switched on and off, given tokens, preferred for charts, extended
// by custom APIs and local bridges, and the application-wide proxy. It keeps no
// settings of its own: each change is a command, after which the statuses are read again.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell } from '../platform';
import { UsKeyGuide } from '../push/UsKeyGuide';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Market } from '../workspace/types';
import { BridgePane, CustomApiDrawer, INITIAL_BRIDGE_FORM, STARTER_SCRIPT, STARTER_SCRIPT_NAME, type BridgeForm } from './BridgeSetup';
import { EndpointRow, HealthDot, type KeyRequest } from './EndpointRow';
import { runGuarded, StatusPoller } from './source_actions';
import {
  addFailureText,
  cryptoVenueGroups,
  errorMessage,
  initialTab,
  MARKETS,
  marketBadge,
  marketLabelKey,
  productLabel,
  providerLabel,
  PROXY_PRESETS,
  quickEnableTarget,
  rowKey,
  sourceViews,
  summaryText,
  type EndpointRow as Row,
  type SourceStatus,
  type SourceTab,
} from './source_model';
import './data_sources.css';

export interface DataSourceManagerProps {
  open: boolean;
  initialMarket: SourceTab | string;
  onClose: () => void;
  /** Reloads the host's symbol list; true when the action switched a source on. */
  onChanged: (enabledSomething: boolean) => void;
}

/** Mounted only while open, so every opening starts fresh. */
export function DataSourceManager(props: DataSourceManagerProps) {
  if (!props.open) return null;
  return <ManagerDialog {...props} />;
}

function RefreshIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M21 12a9 9 0 1 1-2.64-6.36M21 3v6h-6" />
    </svg>
  );
}

function ManagerDialog({ initialMarket, onClose, onChanged }: DataSourceManagerProps) {
  const { t, locale } = usePreferences();
  const desktop = isDesktopShell();

  const [tab, setTab] = useState<SourceTab>(() => initialTab(initialMarket));
  const [statuses, setStatuses] = useState<SourceStatus[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [drawer, setDrawer] = useState<Market | null>(null);
  const [cryptoFilter, setCryptoFilter] = useState<'ALL' | 'ACTIVE'>('ALL');
  const [bridgeForm, setBridgeForm] = useState<BridgeForm>(INITIAL_BRIDGE_FORM);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [storedProxy, setStoredProxy] = useState<string | null>(null);
  const [proxyInput, setProxyInput] = useState('');
  const [proxyBusy, setProxyBusy] = useState(false);
  const proxyLocked = proxyBusy || !desktop;
  const [guide, setGuide] = useState<string | null>(null);
  const [keyRequest, setKeyRequest] = useState<KeyRequest | null>(null);

  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;
  const pollerRef = useRef<StatusPoller | null>(null);

  useEffect(() => {
    // Outside the desktop shell nothing is sent: the panes show no sources and every
    // changing control stays off under the desktop-only banner.
    if (!isDesktopShell()) {
      setStatuses([]);
      return;
    }
    const poller = new StatusPoller({
      fetch: () => api.listProviderStatuses() as Promise<SourceStatus[]>,
      onStatuses: setStatuses,
      onError: setLoadError,
      onRefreshing: setRefreshing,
    });
    pollerRef.current = poller;
    poller.start();
    let live = true;
    api.getNetworkProxy().then(
      (proxy) => {
        if (!live) return;
        const value = typeof proxy === 'string' && proxy.length > 0 ? proxy : null;
        setStoredProxy(value);
        setProxyInput(value ?? '');
      },
      () => undefined,
    );
    return () => {
      live = false;
      poller.stop();
    };
  }, []);

  const refresh = useCallback((manual: boolean) => void pollerRef.current?.request(manual), []);

  // Escape and a press outside close the dialog, unless the key guide is open over it.
  const guideRef = useRef(guide);
  guideRef.current = guide;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const views = useMemo(() => (statuses ? sourceViews(statuses) : null), [statuses]);
  const bridgeLabel = t('sources.bridge');
  const cryptoRows = useMemo(() => {
    const rows = views?.rowsByMarket.CRYPTO ?? [];
    return cryptoFilter === 'ACTIVE' ? rows.filter((r) => r.active) : rows;
  }, [views, cryptoFilter]);
  const venueGroups = useMemo(() => cryptoVenueGroups(cryptoRows, bridgeLabel, locale), [cryptoRows, bridgeLabel, locale]);

  const locked = busyKey !== null || !desktop;

  const run = useCallback(
    (key: string, action: () => Promise<string | null | void>, enabledSomething = false) =>
      runGuarded(
        {
          setBusy: setBusyKey,
          setError: setActionError,
          setMessage,
          refresh: () => refresh(false),
          onChanged: (on) => onChangedRef.current(on),
          t,
        },
        key,
        action,
        enabledSomething,
      ),
    [refresh, t],
  );

  const label = (id: string) => providerLabel(id, locale, bridgeLabel);

  const rowHandlers = {
    disabled: locked,
    busyKey,
    pendingKeyRequest: keyRequest,
    onToggle: (row: Row) =>
      void run(
        rowKey(row),
        async () => {
          await api.updateProviderConfig({ providerId: row.provider.id, enabled: !row.active, endpointUrl: row.url });
        },
        !row.active,
      ),
    onPrefer: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.preferChartSource(row.market, row.provider.id);
      }),
    onClearKey: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.updateProviderConfig({ providerId: row.provider.id, enabled: row.active, endpointUrl: row.url, clearApiKey: true });
        return t('sources.accessTokenCleared');
      }),
    onSaveKey: (row: Row, key: string, enable: boolean) =>
      run(
        rowKey(row),
        async () => {
          await api.updateProviderConfig({ providerId: row.provider.id, enabled: enable ? true : row.active, endpointUrl: row.url, apiKey: key });
          const name = label(row.provider.id);
          return enable ? t('sources.tokenSavedEnabled', { name }) : t('sources.accessTokenSaved');
        },
        enable,
      ),
    onRemove: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.forgetSavedEndpoint(row.provider.id, row.url);
        return row.isPreset ? t('sources.clearedSavedToken') : t('sources.customEndpointRemoved');
      }),
  };

  const add = (market: Market, url: string, token: string, hint: string | null) =>
    run(
      `add:${market}`,
      async () => {
        let status: Awaited<ReturnType<typeof api.addMarketApi>>;
        try {
          status = await api.addMarketApi(market, url, token, hint);
        } catch (e) {
          throw new Error(addFailureText(e, market, url, t));
        }
        setDrawer(null);
        return t('sources.added', { format: label(String(status?.id ?? '')) });
      },
      true,
    );

  const quickEnable = (market: Market) => {
    if (!statuses) return;
    const target = quickEnableTarget(statuses, market);
    if (!target) {
      switchTab(market);
      return;
    }
    void run(
      `quick:${market}`,
      async () => {
        await api.updateProviderConfig({ providerId: target.providerId, enabled: true, endpointUrl: target.url });
        return t('sources.quickEnabled', { name: label(target.providerId) });
      },
      true,
    );
  };

  const applyProxy = async (value: string | null) => {
    setProxyBusy(true);
    setActionError(null);
    setMessage(null);
    try {
      const answer = await api.setNetworkProxy(value);
      const stored = typeof answer === 'string' && answer.length > 0 ? answer : null;
      setStoredProxy(stored);
      setProxyInput(stored ?? '');
      refresh(true);
      setMessage(
        stored
          ? t('sources.proxyApplied', { proxy: stored })
          : t('sources.proxyCleared'),
      );
    } catch (e) {
      setActionError(errorMessage(e));
    } finally {
      setProxyBusy(false);
    }
  };

  const saveScript = async () => {
    try {
      const answer = await api.saveTextDownload(STARTER_SCRIPT_NAME, STARTER_SCRIPT);
      const path = typeof answer?.path === 'string' ? answer.path : null;
      setSavedPath(path);
      setActionError(null);
      setMessage(t('sources.scriptSaved', { path: path ?? '' }));
    } catch (e) {
      setActionError(errorMessage(e));
    }
  };

  function switchTab(next: SourceTab) {
    setTab(next);
    setActionError(null);
    setMessage(null);
    setDrawer(null);
  }

  const configureFromGuide = (providerId: string, key?: string) => {
    setGuide(null);
    setTab('US');
    setDrawer(null);
    setActionError(null);
    setMessage(null);
    setKeyRequest({ providerId, key: key ?? '', nonce: Date.now() });
  };

  const overallTone = views?.overall.tone ?? 'disabled';
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  const proxyCard = (us: boolean) => {
    const trimmed = proxyInput.trim();
    return (
      <div className="qx-ds-card qx-ds-proxy-card">
        <div className="qx-ds-card-head">
          <strong>{us ? t('sources.usProxyTitle') : t('sources.proxyTitle')}</strong>
          <span className={storedProxy ? 'qx-ds-pill amber' : 'qx-ds-pill'}>{storedProxy ? t('sources.proxyActive') : t('sources.directNetwork')}</span>
        </div>
        <p>
          {us
            ? t('sources.usProxyHelp')
            : t('sources.proxyHelp')}
        </p>
        <form
          className="qx-ds-proxy-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (proxyLocked || trimmed === (storedProxy ?? '')) return;
            void applyProxy(trimmed === '' ? null : trimmed);
          }}>
          <input
            name="proxyUrl"
            type="text"
            autoCapitalize="off"
            spellCheck={false}
            disabled={proxyLocked}
            value={proxyInput}
            placeholder="http://127.0.0.1:7890"
            onChange={(e) => setProxyInput(e.target.value)}
          />
          <button type="submit" className="qx-btn qx-ds-primary" disabled={proxyLocked || trimmed === (storedProxy ?? '')}>
            {proxyBusy ? t('sources.applying') : t('sources.applyTest')}
          </button>
          {storedProxy && (
            <button type="button" className="qx-btn" disabled={proxyLocked} onClick={() => void applyProxy(null)}>
              {t('sources.clearProxy')}
            </button>
          )}
        </form>
        <div className="qx-ds-chips">
          <span>{t('sources.presets')}</span>
          {PROXY_PRESETS.map((p) => (
            <button key={p.url} type="button" className={trimmed === p.url ? 'qx-ds-chip active' : 'qx-ds-chip'} disabled={proxyLocked} onClick={() => setProxyInput(p.url)}>
              {p.label}
            </button>
          ))}
          {us && (
            <button type="button" className="qx-ds-link" onClick={() => setGuide('PROXY_FAQ')}>
              {t('sources.proxyFaq')}
            </button>
          )}
        </div>
      </div>
    );
  };

  const addToggle = (market: Market) => (
    <button type="button" className={drawer === market ? 'qx-btn active' : 'qx-btn'} aria-pressed={drawer === market} onClick={() => setDrawer((d) => (d === market ? null : market))}>
      {t('sources.addCustomApi')}
    </button>
  );

  const drawerFor = (market: Market) => (
    <CustomApiDrawer
      market={market}
      open={drawer === market}
      disabled={locked}
      busy={busyKey === `add:${market}`}
      onClose={() => setDrawer(null)}
      onSubmit={(url, token, hint) => add(market, url, token, hint || null)}
    />
  );

  const overviewPane = () => {
    if (!views) return null;
    return (
      <div className="qx-ds-pane">
        <div className="qx-ds-tiles">
          {MARKETS.map((m) => {
            const s = views.summaries[m];
            const on = s.activeCount > 0;
            const desc = {
              CRYPTO: 'Binance · OKX · Bitget',
              US: t('sources.usProviders'),
              CN: t('sources.cnProviders'),
            }[m];
            return (
              <div key={m} className={on ? 'qx-ds-tile connected' : 'qx-ds-tile'} data-market={m}>
                <span className={`qx-tag qx-tag-${m.toLowerCase()}`}>{t(marketLabelKey(m))}</span>
                <span className="qx-ds-tile-status">
                  <HealthDot tone={s.tone} />
                  {on ? t('sources.marketActive', { n: s.activeCount }) : t('sources.off')}
                </span>
                <p>{desc}</p>
                <div className="qx-ds-tile-actions">
                  {!on && (
                    <button type="button" className="qx-btn qx-ds-primary" disabled={locked} onClick={() => quickEnable(m)}>
                      {busyKey === `quick:${m}` ? t('sources.enabling') : t('sources.quickEnable')}
                    </button>
                  )}
                  <button type="button" className="qx-btn" onClick={() => switchTab(m)}>
                    {t('sources.manage')}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
        <h3 className="qx-ds-heading">
          {t('sources.activeDataSources')} <span>({views.activeRows.length})</span>
        </h3>
        {views.activeRows.length === 0 ? (
          <div className="qx-ds-empty">
            {t('sources.noneActive')}
          </div>
        ) : (
          <ul className="qx-ds-rows">
            {views.activeRows.map((row) => (
              <EndpointRow key={`${row.market}|${rowKey(row)}`} row={row} title={label(row.provider.id)} showMarketBadge onOpenGuide={setGuide} {...rowHandlers} />
            ))}
          </ul>
        )}
        {proxyCard(false)}
      </div>
    );
  };

  const cryptoPane = () => {
    if (!views) return null;
    const all = views.rowsByMarket.CRYPTO;
    return (
      <div className="qx-ds-pane">
        <div className="qx-ds-toolbar">
          <div className="qx-ds-segmented" role="group" aria-label={t('sources.filterCryptoFeeds')}>
            <button type="button" aria-pressed={cryptoFilter === 'ALL'} className={cryptoFilter === 'ALL' ? 'active' : ''} onClick={() => setCryptoFilter('ALL')}>
              {t('sources.all')} ({all.length})
            </button>
            <button type="button" aria-pressed={cryptoFilter === 'ACTIVE'} className={cryptoFilter === 'ACTIVE' ? 'active' : ''} onClick={() => setCryptoFilter('ACTIVE')}>
              {t('sources.active')} ({all.filter((r) => r.active).length})
            </button>
          </div>
          {addToggle('CRYPTO')}
        </div>
        {drawerFor('CRYPTO')}
        {venueGroups.length === 0 ? (
          <div className="qx-ds-empty">
            {t('sources.noneActiveCrypto')}
          </div>
        ) : (
          venueGroups.map((g) => (
            <div key={g.venue} className="qx-ds-card qx-ds-venue" data-venue={g.venue}>
              <div className="qx-ds-card-head">
                <HealthDot tone={g.healthTone} />
                <strong>{g.venue}</strong>
                {g.isBridge && <span className="qx-ds-pill cyan">127.0.0.1</span>}
                <span className="qx-ds-venue-count">{t('sources.venueActive', { active: g.activeCount, total: g.totalProducts })}</span>
              </div>
              <ul className="qx-ds-rows">
                {g.rows.map((row) => (
                  <EndpointRow key={rowKey(row)} row={row} title={productLabel(row.provider.id, locale, bridgeLabel)} {...rowHandlers} />
                ))}
              </ul>
            </div>
          ))
        )}
      </div>
    );
  };

  const marketPane = (market: 'US' | 'CN') => {
    if (!views) return null;
    const us = market === 'US';
    return (
      <div className="qx-ds-pane">
        <div className="qx-ds-toolbar">
          <p className="qx-ds-note">
            {us
              ? t('sources.usHelp')
              : t('sources.cnHelp')}
          </p>
          {us && (
            <button type="button" className="qx-btn" onClick={() => setGuide('OVERVIEW')}>
              {t('sources.freeKeyGuide')}
            </button>
          )}
          {addToggle(market)}
        </div>
        {drawerFor(market)}
        <ul className="qx-ds-rows">
          {views.rowsByMarket[market].map((row) => (
            <EndpointRow key={rowKey(row)} row={row} title={label(row.provider.id)} onOpenGuide={us ? setGuide : undefined} {...rowHandlers} />
          ))}
        </ul>
        {us && proxyCard(true)}
        <p className="qx-ds-legal">{t('sources.presetRights')}</p>
      </div>
    );
  };

  const navItem = (id: SourceTab, text: string, tone: Parameters<typeof HealthDot>[0]['tone'], badge: string | null, badgeOn: boolean) => (
    <button key={id} type="button" role="tab" aria-selected={tab === id} data-tab={id} className={tab === id ? 'qx-ds-tab active' : 'qx-ds-tab'} onClick={() => switchTab(id)}>
      <HealthDot tone={tone} />
      <span className="qx-ds-tab-label">{text}</span>
      {badge !== null && <span className={badgeOn ? 'qx-ds-badge on' : 'qx-ds-badge'}>{badge}</span>}
    </button>
  );


  return (
    <Dialog
      onClose={() => closeRef.current()}
      canClose={() => guideRef.current === null}
      backdropClassName="qx-ds-backdrop"
      closeOnPress="pointerdown"
      over={guide !== null && <UsKeyGuide initialSection={guide} onClose={() => setGuide(null)} onConfigureProvider={configureFromGuide} />}
      className="qx-sources-modal qx-ds-modal"
      labelledBy="qx-ds-title"
      onPointerDown={stop}
      onMouseDown={stop}
      onKeyDown={stop}>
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
              onClick={() => refresh(true)}>
              <RefreshIcon />
            </button>
            <button type="button" className="qx-btn qx-ds-icon" title={t('sources.close')} aria-label={t('sources.close')} onClick={onClose}>
              ×
            </button>
          </div>
        </header>
        <div className="qx-ds-body">
          <nav className="qx-ds-nav" role="tablist" aria-label={t('sources.title')}>
            {navItem('ALL', t('sources.overview'), overallTone, views ? String(views.overall.activeCount) : null, (views?.overall.activeCount ?? 0) > 0)}
            <div className="qx-ds-nav-heading">{t('sources.markets')}</div>
            {MARKETS.map((m) => navItem(m, t(marketLabelKey(m)), views?.summaries[m].tone ?? 'disabled', views ? marketBadge(views.summaries[m], locale) : null, (views?.summaries[m].activeCount ?? 0) > 0))}
            <div className="qx-ds-nav-heading">{t('sources.developer')}</div>
            {navItem(
              'BRIDGE',
              t('sources.pythonBridge'),
              (views?.overall.bridgeActiveCount ?? 0) > 0 ? 'healthy' : 'disabled',
              (views?.overall.bridgeActiveCount ?? 0) > 0 ? String(views?.overall.bridgeActiveCount) : null,
              true,
            )}
          </nav>
          <div className="qx-ds-content" role="tabpanel" data-tab={tab}>
            {!desktop && <div className="qx-ds-banner info">{t('sources.desktopOnly')}</div>}
            {loadError && (
              <div className="qx-ds-banner error" role="alert">
                {loadError}
              </div>
            )}
            {actionError && (
              <div className="qx-ds-banner error qx-ds-action-error">
                <span>{actionError}</span>
                <button type="button" className="qx-ds-banner-close" aria-label="×" onClick={() => setActionError(null)}>
                  ×
                </button>
              </div>
            )}
            {message && (
              <div className="qx-ds-banner ok" role="status">
                <span>{message}</span>
                <button type="button" className="qx-ds-banner-close" aria-label="×" onClick={() => setMessage(null)}>
                  ×
                </button>
              </div>
            )}
            {!views ? (
              <p className="qx-ds-loading">{t('sources.loading')}</p>
            ) : tab === 'ALL' ? (
              overviewPane()
            ) : tab === 'CRYPTO' ? (
              cryptoPane()
            ) : tab === 'US' || tab === 'CN' ? (
              marketPane(tab)
            ) : (
              <BridgePane
                rows={views.bridgeRows}
                rowHandlers={rowHandlers}
                form={bridgeForm}
                onForm={setBridgeForm}
                disabled={locked}
                busyKey={busyKey}
                savedPath={savedPath}
                onConnect={(market, url, token) => void add(market, url, token, null)}
                onSaveScript={() => void saveScript()}
                onRevealScript={() => savedPath && void api.revealSavedFile(savedPath).catch(() => undefined)}
              />
            )}
          </div>
        </div>
        <footer className="qx-ds-footer">
          <p>
            {t('sources.footerNote')}
          </p>
          <button type="button" className="qx-btn qx-ds-primary" onClick={onClose}>
            {t('sources.done')}
          </button>
        </footer>
    </Dialog>
  );
}
