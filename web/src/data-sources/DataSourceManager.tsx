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
  const zh = locale === 'zh';
  const pick = (a: string, b: string) => (zh ? a : b);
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
        return pick('已清除访问令牌', 'Access token cleared');
      }),
    onSaveKey: (row: Row, key: string, enable: boolean) =>
      run(
        rowKey(row),
        async () => {
          await api.updateProviderConfig({ providerId: row.provider.id, enabled: enable ? true : row.active, endpointUrl: row.url, apiKey: key });
          const name = label(row.provider.id);
          return enable ? pick(`已保存密钥并启用 ${name}`, `Saved token and enabled ${name}`) : pick('访问令牌已保存并生效', 'Access token saved');
        },
        enable,
      ),
    onRemove: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.forgetSavedEndpoint(row.provider.id, row.url);
        return row.isPreset ? pick('已清除该预设保存的令牌', 'Cleared saved token') : pick('已移除自定义数据源地址', 'Custom endpoint removed');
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
        return pick(`已快速启用 ${label(target.providerId)}`, `Enabled ${label(target.providerId)}`);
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
          ? pick(`已启用网络代理：${stored}（HTTP 与 WebSocket 立即生效）`, `Proxy active: ${stored} (applies to HTTP & WebSocket immediately)`)
          : pick('已切换为直连网络（清除应用内代理）', 'Cleared in-app proxy (using direct / system network)'),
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
      setMessage(pick(`已保存示例脚本至 ${path ?? ''}`, `Saved starter script to ${path ?? ''}`));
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
          <strong>{us ? pick('美股网络加速代理（HTTP / WebSocket）', 'US Network Proxy (HTTP & WebSocket)') : pick('应用内网络代理（HTTP / WebSocket 加速）', 'In-App Network Proxy (HTTP & WebSocket)')}</strong>
          <span className={storedProxy ? 'qx-ds-pill amber' : 'qx-ds-pill'}>{storedProxy ? pick('代理已启用', 'Proxy Active') : pick('直连 / 系统默认', 'Direct')}</span>
        </div>
        <p>
          {us
            ? pick(
                '访问 Yahoo / Finnhub / Alpaca 较慢时可配置本地 HTTP 代理端口（实时 WS 同步走代理）；或直接启用上方「东方财富美股」国内免代理高速直连。',
                'Configure a local HTTP proxy for Yahoo / Finnhub / Alpaca (covers both REST and live WebSocket), or enable EastMoney US above for direct low-latency CN access.',
              )
            : pick(
                '国内访问 Yahoo / Finnhub / Alpaca / Binance 延迟偏高时，填入本地代理端口即可对全部 HTTP 与实时 WS 生效（本机 127.0.0.1 桥接自动直连）。',
                'Route remote HTTP & real-time WebSocket feeds through a local HTTP proxy (loopback 127.0.0.1 bridges always bypass).',
              )}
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
            {proxyBusy ? pick('应用中…', 'Applying…') : pick('保存并重测', 'Apply & Test')}
          </button>
          {storedProxy && (
            <button type="button" className="qx-btn" disabled={proxyLocked} onClick={() => void applyProxy(null)}>
              {pick('清除直连', 'Direct')}
            </button>
          )}
        </form>
        <div className="qx-ds-chips">
          <span>{pick('常用端口：', 'Presets:')}</span>
          {PROXY_PRESETS.map((p) => (
            <button key={p.url} type="button" className={trimmed === p.url ? 'qx-ds-chip active' : 'qx-ds-chip'} disabled={proxyLocked} onClick={() => setProxyInput(p.url)}>
              {p.label}
            </button>
          ))}
          {us && (
            <button type="button" className="qx-ds-link" onClick={() => setGuide('PROXY_FAQ')}>
              {pick('代理与排障指南 →', 'Proxy & FAQ →')}
            </button>
          )}
        </div>
      </div>
    );
  };

  const addToggle = (market: Market) => (
    <button type="button" className={drawer === market ? 'qx-btn active' : 'qx-btn'} aria-pressed={drawer === market} onClick={() => setDrawer((d) => (d === market ? null : market))}>
      {pick('+ 添加自定义 API', '+ Add custom API')}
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
              US: pick('Yahoo WS · 东方财富美股 · Finnhub · Alpaca', 'Yahoo WS · EastMoney US · Finnhub · Alpaca'),
              CN: pick('东方财富 · 支持前后复权', 'EastMoney · Adjusted'),
            }[m];
            return (
              <div key={m} className={on ? 'qx-ds-tile connected' : 'qx-ds-tile'} data-market={m}>
                <span className={`qx-tag qx-tag-${m.toLowerCase()}`}>{t(marketLabelKey(m))}</span>
                <span className="qx-ds-tile-status">
                  <HealthDot tone={s.tone} />
                  {on ? pick(`${s.activeCount} 个已启用`, `${s.activeCount} active`) : pick('未启用', 'Off')}
                </span>
                <p>{desc}</p>
                <div className="qx-ds-tile-actions">
                  {!on && (
                    <button type="button" className="qx-btn qx-ds-primary" disabled={locked} onClick={() => quickEnable(m)}>
                      {busyKey === `quick:${m}` ? pick('连接中…', 'Enabling…') : pick('一键启用', 'Quick enable')}
                    </button>
                  )}
                  <button type="button" className="qx-btn" onClick={() => switchTab(m)}>
                    {pick('管理 →', 'Manage →')}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
        <h3 className="qx-ds-heading">
          {pick('当前已启用的数据源', 'Active Data Sources')} <span>({views.activeRows.length})</span>
        </h3>
        {views.activeRows.length === 0 ? (
          <div className="qx-ds-empty">
            {pick(
              '还没有启用任何行情源。点击上方任意市场的「一键启用」，即可零配置直连实时行情。',
              'No data sources enabled yet. Click "Quick enable" on any market above to connect directly.',
            )}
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
          <div className="qx-ds-segmented" role="group" aria-label={pick('筛选加密数据源', 'Filter crypto feeds')}>
            <button type="button" aria-pressed={cryptoFilter === 'ALL'} className={cryptoFilter === 'ALL' ? 'active' : ''} onClick={() => setCryptoFilter('ALL')}>
              {pick('全部', 'All')} ({all.length})
            </button>
            <button type="button" aria-pressed={cryptoFilter === 'ACTIVE'} className={cryptoFilter === 'ACTIVE' ? 'active' : ''} onClick={() => setCryptoFilter('ACTIVE')}>
              {pick('已启用', 'Active')} ({all.filter((r) => r.active).length})
            </button>
          </div>
          {addToggle('CRYPTO')}
        </div>
        {drawerFor('CRYPTO')}
        {venueGroups.length === 0 ? (
          <div className="qx-ds-empty">
            {pick('当前没有已启用的加密行情源，切换回「全部」即可开启 Binance / OKX / Bitget。', 'No active crypto feeds. Switch to "All" to enable Binance, OKX, or Bitget.')}
          </div>
        ) : (
          venueGroups.map((g) => (
            <div key={g.venue} className="qx-ds-card qx-ds-venue" data-venue={g.venue}>
              <div className="qx-ds-card-head">
                <HealthDot tone={g.healthTone} />
                <strong>{g.venue}</strong>
                {g.isBridge && <span className="qx-ds-pill cyan">127.0.0.1</span>}
                <span className="qx-ds-venue-count">{pick(`${g.activeCount} / ${g.totalProducts} 已启用`, `${g.activeCount} / ${g.totalProducts} active`)}</span>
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
              ? pick(
                  'Yahoo 已支持实时 WS + 盘前盘后；国内可启用「东方财富美股」高速直连，也可填免费 Finnhub / Alpaca Key 接入官方毫秒级 WS。多源同时开启时可点「设为首选」一键切换。',
                  'Yahoo streams live via WebSocket + extended hours. Enable EastMoney US for fast CN direct, or add a free Finnhub / Alpaca API key for official sub-second WebSocket ticks.',
                )
              : pick('支持不复权、前复权与后复权行情；同一格式可保存多个地址并按需切换。', 'Supports unadjusted, forward & backward adjusted prices. Save multiple endpoints and enable one per format.')}
          </p>
          {us && (
            <button type="button" className="qx-btn" onClick={() => setGuide('OVERVIEW')}>
              {pick('免费 Key 开启教程', 'Free Key Guide')}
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
            <p>{pick('直连公共行情接口、自有网关与本机 Python 桥接 · 令牌仅存本地', 'Direct market feeds, custom gateways & local Python bridges · Keys stay on device')}</p>
          </div>
          <div className="qx-ds-header-actions">
            <span className={`qx-ds-summary-pill qx-ds-summary-${overallTone}`}>
              <HealthDot tone={overallTone} />
              {summaryText(views?.overall ?? null, locale, t)}
            </span>
            <button
              type="button"
              className={refreshing ? 'qx-btn qx-ds-icon spinning' : 'qx-btn qx-ds-icon'}
              disabled={refreshing}
              title={pick('立即刷新连接状态', 'Refresh connection status')}
              aria-label={pick('立即刷新连接状态', 'Refresh connection status')}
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
            {navItem('ALL', pick('全部概览', 'Overview'), overallTone, views ? String(views.overall.activeCount) : null, (views?.overall.activeCount ?? 0) > 0)}
            <div className="qx-ds-nav-heading">{pick('行情市场', 'Markets')}</div>
            {MARKETS.map((m) => navItem(m, t(marketLabelKey(m)), views?.summaries[m].tone ?? 'disabled', views ? marketBadge(views.summaries[m], locale) : null, (views?.summaries[m].activeCount ?? 0) > 0))}
            <div className="qx-ds-nav-heading">{pick('自定义扩展', 'Developer')}</div>
            {navItem(
              'BRIDGE',
              pick('Python 桥接', 'Python Bridge'),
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
            {pick(
              '健康状态每 30 秒自动复查（HTTP 与 WS 独立检测）。Orvex 直连所选接口，不中转行情亦不提供再分发授权。',
              'Checked every 30s (HTTP & WS independently). Orvex connects directly without relaying or granting redistribution rights.',
            )}
          </p>
          <button type="button" className="qx-btn qx-ds-primary" onClick={onClose}>
            {pick('完成', 'Done')}
          </button>
        </footer>
    </Dialog>
  );
}
