// A chart pane on the page: the canvas host, the engine and its controller, with the
// pane's feed status and error line. The controller does the work; this component only
// creates the engine, hands the controller the latest inputs and shows its snapshot.

import { useContext, useEffect, useMemo, useRef, useState } from 'react';
import { ChartEngine } from '../../chart-engine/engine';
import { chartThemeFor } from '../../chart-engine/theme';
import { SyncCoordinatorContext } from '../app-shell/sync_context';
import { usePreferences } from '../workspace/i18n/preferences';
import { browserPaneHost, ChartPaneController, type PaneInputs } from './chart_pane_controller';
import { dataSourceMarket, INITIAL_FEED_SNAPSHOT, type PaneFeedSnapshot } from './feed_status';

const DOT_CLASS: Readonly<Record<string, string>> = { LIVE: 'live', POLL: 'live', QUIET: 'quiet', STALE: 'err', ERROR: 'err', SIM: 'sim' };

const DOT_COLOR: Readonly<Record<string, string>> = { live: '#26a69a', quiet: '#f59e0b', err: '#ef5350', sim: '#a78bfa' };

export interface ChartPaneProps {
  inputs: PaneInputs;
  onOpenDataSources?: (market?: string) => void;
  /** The shell's status pill follows the active pane's feed through this. */
  onFeedSnapshotChange?: (paneId: string, snapshot: PaneFeedSnapshot) => void;
}

export function ChartPane({ inputs, onOpenDataSources, onFeedSnapshotChange }: ChartPaneProps) {
  const { t, locale, themeMode, priceColors } = usePreferences();
  const hostRef = useRef<HTMLDivElement | null>(null);
  const [feed, setFeed] = useState<PaneFeedSnapshot>(INITIAL_FEED_SNAPSHOT);
  const [sourceDisabled, setSourceDisabled] = useState(false);
  const full: PaneInputs = useMemo(() => ({ ...inputs, themeMode, priceColors }), [inputs, themeMode, priceColors]);
  const latest = useRef(full);
  latest.current = full;
  const controllerRef = useRef<ChartPaneController | null>(null);
  // Texts made after a language switch follow the new language.
  const tRef = useRef(t);
  tRef.current = t;
  const feedRef = useRef(onFeedSnapshotChange);
  feedRef.current = onFeedSnapshotChange;
  // The window's coordinator keeps linked panes in step, here and in other windows.
  const syncCoordinator = useContext(SyncCoordinatorContext);
  const syncRef = useRef(syncCoordinator);
  syncRef.current = syncCoordinator;

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return undefined;
    const now = latest.current;
    const controller = new ChartPaneController(now, {
      host: browserPaneHost(() => hostRef.current),
      t: (key, vars) => tRef.current(key, vars),
      syncCoordinator: syncRef.current,
      callbacks: {
        onFeedSnapshotChange: (paneId, snapshot) => {
          setFeed(snapshot);
          feedRef.current?.(paneId, snapshot);
        },
        onSourceDisabledChange: (_paneId, on) => setSourceDisabled(on),
      },
    });
    const c = now.config;
    const engine = new ChartEngine({
      theme: chartThemeFor(now.themeMode, now.priceColors ?? 'greenUp'),
      candleStyle: c.candleStyle as never,
      priceScaleMode: c.scaleMode,
      scalePriceOnly: c.scalePriceOnly,
      magnetMode: c.magnetMode,
      showVolume: c.showVolume,
      showOverlayLabels: c.showOverlayLabels,
      showHud: now.showHud,
    });
    engine.mount(host);
    controller.attach(engine);
    controllerRef.current = controller;
    const onVisibility = () => controller.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      controllerRef.current = null;
      controller.dispose();
    };
    // The engine lives as long as the pane's identity in the window.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [full.windowId, full.tabId, full.config.paneId]);

  useEffect(() => {
    controllerRef.current?.update(full);
  }, [full]);

  const market = dataSourceMarket(full.config.symbolId);
  return (
    <section
      className="qx-chart-pane"
      style={{ flex: 1, alignSelf: 'stretch', display: 'flex', flexDirection: 'column', minWidth: 0, minHeight: 0 }}
      data-pane-id={full.config.paneId} data-feed-status={feed.status}>
      <div className="qx-chart-pane-status" style={{ display: 'flex', gap: 8, alignItems: 'center', padding: '2px 8px', minHeight: 22 }}>
        <span
          className={`qx-feed-dot ${DOT_CLASS[feed.status] ?? ''}`}
          data-testid="feed-dot"
          style={{ width: 7, height: 7, borderRadius: 4, background: DOT_COLOR[DOT_CLASS[feed.status] ?? ''] ?? 'var(--orvex-text-dim)' }}
        />
        <span className="qx-mono">{full.config.symbolId}</span>
        {feed.latencyMs !== null && <span className="qx-mono">{Math.round(feed.latencyMs)} ms</span>}
        {feed.errorMsg && (
          <span className="qx-chart-pane-error" role="status">
            {feed.errorMsg}
          </span>
        )}
        {sourceDisabled && (
          <button type="button" className="qx-btn" onClick={() => onOpenDataSources?.(market)}>
            {locale === 'en' ? 'Connect data source' : '立即连接数据源'}
          </button>
        )}
      </div>
      <div className="qx-chart-pane-canvas" ref={hostRef} style={{ flex: 1, position: 'relative', minHeight: 0 }} />
    </section>
  );
}
