// The window's top bar: brand, the active pane's symbol, the compare and indicators
// pills, the feed status (or, without the core, the lost connection), the layout pill and
// the display settings. It shows what the shell hands it and calls back; the shell
// decides what each press does.
//
// It fits any window from 1024 px wide (see topbar_fit): words beside icons go first,
// then whole items move into the "more" menu; the settings button always stays.

import { useMemo, useRef, type ReactNode } from 'react';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { isCoreAway, type CoreConnection } from '../workspace/core_connection';
import { feedStatusLabelKey, sourceFeedStatus, type PaneFeedSnapshot } from '../chart-pane/feed_status';
import { TimeframeStrip } from '../chart-pane/TimeframeStrip';
import { isTimeframeSupported } from '../model/timeframe_support';
import { symbolCode } from '../state/compare_symbols';
import type { PaneConfig } from '../model/pane';
import { fitSteps, overflowedAt, type OverflowItem, type TopBarPart } from './topbar_fit';
import { TopBarMore, type OverflowEntry } from './TopBarMore';
import { useTopBarFit } from './use_topbar_fit';

const STATUS_DOT: Readonly<Record<string, string>> = { LIVE: 'live', POLL: 'live', QUIET: 'quiet', SIM: 'sim', STALE: 'sim', ERROR: 'err' };

/** An item the shell puts in the bar: what stands there, and its entry in the "more" menu for when the bar has no room for it. */
export interface TopBarSlot {
  node: ReactNode;
  entry: Omit<OverflowEntry, 'item'>;
}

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
  candleSettings?: TopBarSlot;
  /** The bar replay pill, after the candle settings. */
  replay?: TopBarSlot;
  /** The new-plan pill, after the feed status. */
  newPlan?: TopBarSlot;
  /** The snapshot button, after the new-plan pill. */
  snapshot?: TopBarSlot;
  /** The settings trigger with its popover, at the right end. */
  settings?: ReactNode;
}

/** A slot's node, marked with the item it is so the bar's stylesheet can move it out. */
const placed = (item: OverflowItem, slot: TopBarSlot | undefined) =>
  slot && (
    <span className="qx-topbar-slot" data-fit-item={item}>
      {slot.node}
    </span>
  );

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
  newPlan,
  snapshot,
}: TopBarProps) {
  const { t } = usePreferences();
  const bar = useRef<HTMLElement>(null);
  const right = useRef<HTMLDivElement>(null);
  const multiPane = paneCount > 1;
  const away = isCoreAway(connection);
  // The pill tells how the pane's source stands; a request of the pane's that the source
  // refused is the pane's own message.
  const status = sourceFeedStatus(feed);
  const statusLabel = away
    ? t(connection === 'lost' ? 'topbar.disconnected' : 'topbar.reconnecting')
    : t(feedStatusLabelKey(status));
  let statusTitle = away
    ? feed.errorMsg || statusLabel
    : status === 'QUIET'
      ? t('topbar.quietTooltip')
      : status === 'STALE'
        ? feed.errorMsg || t('topbar.staleTooltip')
        : statusLabel;
  if (typeof feed.latencyMs === 'number' && Number.isFinite(feed.latencyMs)) {
    statusTitle += ` · ${t('topbar.snapshotTime', { ms: feed.latencyMs.toFixed(1) })}`;
  }
  const compareCount = activePane?.compareSymbols.length ?? 0;
  const indicatorCount = activePane?.indicators.length ?? 0;
  const marketOf = (id: string) => id.split(':')[0] ?? '';

  const hasPane = activePane !== undefined;
  const hasCandles = hasPane && candleSettings !== undefined;
  const hasReplay = hasPane && replay !== undefined;
  const hasPlan = newPlan !== undefined;
  const hasSnapshot = snapshot !== undefined;
  const steps = useMemo(() => {
    const shown = new Set<TopBarPart>(['brand', 'feed', 'layout']);
    if (hasPane) for (const part of ['symbol', 'timeframes', 'compare', 'indicators'] as const) shown.add(part);
    if (hasCandles) shown.add('candles');
    if (hasReplay) shown.add('replay');
    if (hasPlan) shown.add('plan');
    if (hasSnapshot) shown.add('snapshot');
    return fitSteps(shown);
  }, [hasPane, hasCandles, hasReplay, hasPlan, hasSnapshot]);
  const { level, compact } = useTopBarFit(steps, bar, right);

  const compareActive = comparePopoverOpen || compareCount > 0;
  const indicatorsActive = indicatorsModalOpen || indicatorCount > 0;
  const layoutActive = layoutPopoverOpen || multiPane;
  const entries: Record<OverflowItem, Omit<OverflowEntry, 'item'> | undefined> = {
    compare: {
      label: t('compare.pillAria'),
      icon: <span className="qx-topbar-glyph">⊕</span>,
      count: compareCount > 0 ? String(compareCount) : undefined,
      active: compareActive,
      onSelect: onComparePill,
    },
    indicators: {
      label: t('topbar.indicatorsLabel'),
      icon: <Icon name="indicators" />,
      count: indicatorCount > 0 ? String(indicatorCount) : undefined,
      active: indicatorsActive,
      onSelect: onOpenIndicators,
    },
    candles: candleSettings?.entry,
    replay: replay?.entry,
    plan: newPlan?.entry,
    snapshot: snapshot?.entry,
    layout: {
      label: t('topbar.layout'),
      icon: <Icon name="layout" />,
      count: multiPane ? `${paneCount}P` : undefined,
      active: layoutActive,
      onSelect: onLayoutPill,
    },
  };
  const moved = overflowedAt(steps, level).flatMap((item) => {
    const entry = entries[item];
    return entry ? [{ item, ...entry }] : [];
  });

  return (
    <header ref={bar} className="qx-topbar" data-compact={compact}>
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
            <span className="qx-divider" data-fit-divider="indicators" />
            <span className="qx-compare-trigger-wrap" data-fit-item="compare">
              <button
                type="button"
                className={`qx-topbar-pill${compareActive ? ' active' : ''}`}
                aria-label={t('compare.pillAria')}
                title={compareCount > 0 ? t('compare.pillManage') : t('compare.pillTitle')}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={onComparePill}>
                <span className="qx-topbar-glyph" aria-hidden="true">
                  ⊕
                </span>
                <span className="qx-topbar-word">{t('compare.pill')}</span>
                {compareCount > 0 && <span className="qx-pill-count">{compareCount}</span>}
              </button>
            </span>
            <button
              type="button"
              className={`qx-topbar-pill${indicatorsActive ? ' active' : ''}`}
              data-fit-item="indicators"
              title={t('topbar.indicatorsTooltip')}
              aria-label={t('topbar.indicatorsLabel')}
              onClick={onOpenIndicators}>
              <span className="qx-topbar-word-long">{t('topbar.indicatorsLabel')}</span>
              <span className="qx-topbar-word-short">{t('topbar.indicators')}</span>
              {indicatorCount > 0 && <span className="qx-pill-count">{indicatorCount}</span>}
            </button>
            {placed('candles', candleSettings)}
            {placed('replay', replay)}
          </>
        )}
      </div>
      <span className="qx-topbar-spacer" />
      <div ref={right} className="qx-group qx-topbar-right">
        <span
          className={`qx-latency-pill${status === 'ERROR' ? ' err' : status === 'STALE' ? ' warn' : ''}`}
          title={statusTitle}
          data-status={status}
          data-connection={connection}>
          <span className={`qx-dot${STATUS_DOT[status] ? ` ${STATUS_DOT[status]}` : ''}`} />
          <span className="qx-latency-val">{statusLabel}</span>
        </span>
        <span className="qx-divider" />
        {placed('plan', newPlan)}
        {placed('snapshot', snapshot)}
        {(newPlan || snapshot) && <span className="qx-divider" data-fit-divider={newPlan ? 'plan' : 'snapshot'} />}
        <button
          type="button"
          className={`qx-topbar-pill qx-layout-pill${layoutActive ? ' active' : ''}`}
          data-fit-item="layout"
          title={t('topbar.layout')}
          aria-label={t('topbar.layout')}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={onLayoutPill}>
          {t('topbar.layout')}
          {multiPane && <span className="qx-pill-count">{paneCount}P</span>}
        </button>
        <span className="qx-divider" data-fit-divider="layout" />
        <TopBarMore entries={moved} />
        {settings}
      </div>
    </header>
  );
}
