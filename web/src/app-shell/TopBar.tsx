// The window's top bar: brand, the active pane's symbol, the compare and indicators
// pills, the feed status (or, without the core, the lost connection), the layout pill and
// the display settings. It shows what the shell hands it and calls back; the shell
// decides what each press does.

import type { ReactNode } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { isCoreAway, type CoreConnection } from '../workspace/core_connection';
import type { PaneFeedSnapshot } from '../chart-pane/feed_status';
import { TimeframeStrip } from '../chart-pane/TimeframeStrip';
import { isTimeframeSupported } from '../model/timeframe_support';
import { symbolCode } from '../state/compare_symbols';
import type { PaneConfig } from '../model/pane';

const STATUS_LABEL: Readonly<Record<string, string>> = {
  LOADING: 'topbar.syncing',
  QUIET: 'topbar.quiet',
  STALE: 'topbar.stale',
  ERROR: 'topbar.error',
  SIM: 'topbar.sim',
};
const STATUS_DOT: Readonly<Record<string, string>> = { LIVE: 'live', POLL: 'live', QUIET: 'quiet', SIM: 'sim', STALE: 'sim', ERROR: 'err' };

export interface TopBarProps {
  isDetached: boolean;
  activePane: PaneConfig | undefined;
  feed: PaneFeedSnapshot;
  /** Whether the page reaches the core; without it the pill says so, whatever the feed. */
  connection: CoreConnection;
  paneCount: number;
  comparePopoverOpen: boolean;
  indicatorsModalOpen: boolean;
  layoutPopoverOpen: boolean;
  onOpenSymbolSearch: () => void;
  onComparePill: () => void;
  onOpenIndicators: () => void;
  onLayoutPill: () => void;
  onSelectTimeframe?: (timeframe: string) => void;
  /** The active pane's candle settings, after the pane's pills. */
  candleSettings?: ReactNode;
  /** The settings trigger with its popover, at the right end. */
  settings?: ReactNode;
  /** The bar replay pill, after the candle settings. */
  replay?: ReactNode;
  /** The new-plan pill and the snapshot button, before the layout pill. */
  planActions?: ReactNode;
}

export function TopBar({
  isDetached,
  activePane,
  feed,
  connection,
  paneCount,
  comparePopoverOpen,
  indicatorsModalOpen,
  layoutPopoverOpen,
  onOpenSymbolSearch,
  onComparePill,
  onOpenIndicators,
  onLayoutPill,
  onSelectTimeframe,
  candleSettings,
  settings,
  replay,
  planActions,
}: TopBarProps) {
  const { t } = usePreferences();
  const multiPane = paneCount > 1;
  const away = isCoreAway(connection);
  const statusLabel = away
    ? t(connection === 'lost' ? 'topbar.disconnected' : 'topbar.reconnecting')
    : t(STATUS_LABEL[feed.status] ?? 'topbar.connected');
  let statusTitle = away
    ? feed.errorMsg || statusLabel
    : feed.status === 'QUIET'
      ? t('topbar.quietTooltip')
      : feed.status === 'STALE'
        ? feed.errorMsg || t('topbar.staleTooltip')
        : statusLabel;
  if (typeof feed.latencyMs === 'number' && Number.isFinite(feed.latencyMs)) {
    statusTitle += ` · ${t('topbar.snapshotTime', { ms: feed.latencyMs.toFixed(1) })}`;
  }
  const compareCount = activePane?.compareSymbols.length ?? 0;
  const indicatorCount = activePane?.indicators.length ?? 0;
  const marketOf = (id: string) => id.split(':')[0] ?? '';
  return (
    <header className="qx-topbar">
      <div className="qx-group qx-topbar-left">
        <div className="qx-brand" title={t(isDetached ? 'brand.detachedTitle' : 'brand.title')}>
          <img className="qx-brand-mark" src="/orvex-icon.png" alt="Orvex" />
          <span className="qx-brand-name">Orvex</span>
          {isDetached && <span className="qx-brand-badge">{t('topbar.detachedBadge')}</span>}
        </div>
        {activePane && (
          <>
            <span className="qx-divider" />
            <button
              type="button"
              className="qx-symbol-trigger"
              title={t('topbar.searchTooltip')}
              onClick={onOpenSymbolSearch}>
              <span className={`qx-tag qx-tag-${marketOf(activePane.symbolId).toLowerCase()}`}>
                {marketOf(activePane.symbolId) === 'CRYPTO' ? activePane.symbolId.split(':')[1] ?? '' : marketOf(activePane.symbolId)}
              </span>
              <span className="qx-symbol-code">{symbolCode(activePane.symbolId)}</span>
              <span className="qx-kbd">⌘K</span>
            </button>
            <span className="qx-divider" />
            <TimeframeStrip
              activeTimeframe={activePane.timeframe}
              allowed={(tf) => isTimeframeSupported(activePane.symbolId, tf)}
              onSelect={(tf) => onSelectTimeframe?.(tf)}
            />
            <span className="qx-divider" />
            <span className="qx-compare-trigger-wrap">
              <button
                type="button"
                className={`qx-topbar-pill${comparePopoverOpen || compareCount > 0 ? ' active' : ''}`}
                aria-label={t('compare.pillAria')}
                title={compareCount > 0 ? t('compare.pillManage') : t('compare.pillTitle')}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={onComparePill}>
                {`⊕ ${t('compare.pill')}`}
                {compareCount > 0 && <span className="qx-pill-count">{compareCount}</span>}
              </button>
            </span>
            <button
              type="button"
              className={`qx-topbar-pill${indicatorsModalOpen || indicatorCount > 0 ? ' active' : ''}`}
              title={t('topbar.indicatorsTooltip')}
              aria-label={t('topbar.indicatorsLabel')}
              onClick={onOpenIndicators}>
              {t('topbar.indicatorsLabel')}
              {indicatorCount > 0 && <span className="qx-pill-count">{indicatorCount}</span>}
            </button>
            {candleSettings}
            {replay}
          </>
        )}
      </div>
      <span className="qx-topbar-spacer" />
      <div className="qx-group qx-topbar-right">
        <span
          className={`qx-latency-pill${feed.status === 'ERROR' ? ' err' : feed.status === 'STALE' ? ' warn' : ''}`}
          title={statusTitle}
          data-status={feed.status}
          data-connection={connection}>
          <span className={`qx-dot${STATUS_DOT[feed.status] ? ` ${STATUS_DOT[feed.status]}` : ''}`} />
          <span className="qx-latency-val">{statusLabel}</span>
        </span>
        <span className="qx-divider" />
        {planActions}
        <button
          type="button"
          className={`qx-topbar-pill qx-layout-pill${layoutPopoverOpen || multiPane ? ' active' : ''}`}
          title={t('topbar.layout')}
          aria-label={t('topbar.layout')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={onLayoutPill}>
          {t('topbar.layout')}
          {multiPane && <span className="qx-pill-count">{paneCount}P</span>}
        </button>
        <span className="qx-divider" />
        {settings}
      </div>
    </header>
  );
}
