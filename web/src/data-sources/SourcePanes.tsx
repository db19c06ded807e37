// The manager's panes: the overview (a tile per market, every active source, the proxy),
// the crypto pane (sources grouped by venue, filterable to the active ones) and the US
// and A-share panes (every endpoint, the custom-API drawer, the key guide for US).

import { CustomApiDrawer } from './BridgeSetup';
import { EndpointRow, HealthDot } from './EndpointRow';
import { ProxyCard } from './ProxyCard';
import { MARKETS, marketLabelKey, productLabel, rowKey } from './source_model';
import type { Market } from '../../chart-engine/domain';
import type { SourceManager } from './use_source_manager';

function AddApiToggle({ m, market }: { m: SourceManager; market: Market }) {
  return (
    <button type="button" className={m.drawer === market ? 'qx-btn active' : 'qx-btn'} aria-pressed={m.drawer === market} onClick={() => m.toggleDrawer(market)}>
      {m.t('sources.addCustomApi')}
    </button>
  );
}

function AddApiDrawer({ m, market }: { m: SourceManager; market: Market }) {
  return (
    <CustomApiDrawer
      market={market}
      open={m.drawer === market}
      disabled={m.locked}
      busy={m.busyKey === `add:${market}`}
      onClose={m.closeDrawer}
      onSubmit={(url, token, hint) => m.add(market, url, token, hint || null)}
    />
  );
}

export function OverviewPane({ m }: { m: SourceManager }) {
  const { t, views } = m;
  if (!views) return null;
  const descriptions: Record<Market, string> = { CRYPTO: 'Binance · OKX · Bitget', US: t('sources.usProviders'), CN: t('sources.cnProviders') };
  return (
    <div className="qx-ds-pane">
      <div className="qx-ds-tiles">
        {MARKETS.map((market) => {
          const s = views.summaries[market];
          const on = s.activeCount > 0;
          return (
            <div key={market} className={on ? 'qx-ds-tile connected' : 'qx-ds-tile'} data-market={market}>
              <span className={`qx-tag qx-tag-${market.toLowerCase()}`}>{t(marketLabelKey(market))}</span>
              <span className="qx-ds-tile-status">
                <HealthDot tone={s.tone} />
                {on ? t('sources.marketActive', { n: s.activeCount }) : t('sources.off')}
              </span>
              <p>{descriptions[market]}</p>
              <div className="qx-ds-tile-actions">
                {!on && (
                  <button type="button" className="qx-btn qx-ds-primary" disabled={m.locked} onClick={() => m.quickEnable(market)}>
                    {m.busyKey === `quick:${market}` ? t('sources.enabling') : t('sources.quickEnable')}
                  </button>
                )}
                <button type="button" className="qx-btn" onClick={() => m.switchTab(market)}>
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
        <div className="qx-ds-empty">{t('sources.noneActive')}</div>
      ) : (
        <ul className="qx-ds-rows">
          {views.activeRows.map((row) => (
            <EndpointRow key={`${row.market}|${rowKey(row)}`} row={row} title={m.label(row.provider.id)} showMarketBadge onOpenGuide={m.setGuide} {...m.rowHandlers} />
          ))}
        </ul>
      )}
      <ProxyCard m={m} us={false} />
    </div>
  );
}

export function CryptoPane({ m }: { m: SourceManager }) {
  const { t, views, cryptoFilter } = m;
  if (!views) return null;
  const all = views.rowsByMarket.CRYPTO;
  return (
    <div className="qx-ds-pane">
      <div className="qx-ds-toolbar">
        <div className="qx-ds-segmented" role="group" aria-label={t('sources.filterCryptoFeeds')}>
          <button type="button" aria-pressed={cryptoFilter === 'ALL'} className={cryptoFilter === 'ALL' ? 'active' : ''} onClick={() => m.setCryptoFilter('ALL')}>
            {t('sources.all')} ({all.length})
          </button>
          <button type="button" aria-pressed={cryptoFilter === 'ACTIVE'} className={cryptoFilter === 'ACTIVE' ? 'active' : ''} onClick={() => m.setCryptoFilter('ACTIVE')}>
            {t('sources.active')} ({all.filter((r) => r.active).length})
          </button>
        </div>
        <AddApiToggle m={m} market="CRYPTO" />
      </div>
      <AddApiDrawer m={m} market="CRYPTO" />
      {m.venueGroups.length === 0 ? (
        <div className="qx-ds-empty">{t('sources.noneActiveCrypto')}</div>
      ) : (
        m.venueGroups.map((g) => (
          <div key={g.venue} className="qx-ds-card qx-ds-venue" data-venue={g.venue}>
            <div className="qx-ds-card-head">
              <HealthDot tone={g.healthTone} />
              <strong>{g.venue}</strong>
              {g.isBridge && <span className="qx-ds-pill cyan">127.0.0.1</span>}
              <span className="qx-ds-venue-count">{t('sources.venueActive', { active: g.activeCount, total: g.totalProducts })}</span>
            </div>
            <ul className="qx-ds-rows">
              {g.rows.map((row) => (
                <EndpointRow key={rowKey(row)} row={row} title={productLabel(row.provider.id, m.locale, m.bridgeLabel)} {...m.rowHandlers} />
              ))}
            </ul>
          </div>
        ))
      )}
    </div>
  );
}

export function MarketPane({ m, market }: { m: SourceManager; market: 'US' | 'CN' }) {
  const { t, views } = m;
  if (!views) return null;
  const us = market === 'US';
  return (
    <div className="qx-ds-pane">
      <div className="qx-ds-toolbar">
        <p className="qx-ds-note">{us ? t('sources.usHelp') : t('sources.cnHelp')}</p>
        {us && (
          <button type="button" className="qx-btn" onClick={() => m.setGuide('OVERVIEW')}>
            {t('sources.freeKeyGuide')}
          </button>
        )}
        <AddApiToggle m={m} market={market} />
      </div>
      <AddApiDrawer m={m} market={market} />
      <ul className="qx-ds-rows">
        {views.rowsByMarket[market].map((row) => (
          <EndpointRow key={rowKey(row)} row={row} title={m.label(row.provider.id)} onOpenGuide={us ? m.setGuide : undefined} {...m.rowHandlers} />
        ))}
      </ul>
      {us && <ProxyCard m={m} us />}
      <p className="qx-ds-legal">{t('sources.presetRights')}</p>
    </div>
  );
}
