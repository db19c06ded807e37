// The one chart pane of a window until the workspace screens arrive: the pane the page
// address names, with the shell duties a pane depends on (the provider revision, bumped
// after every read of the provider statuses, and the indicator catalog).

import { useEffect, useMemo, useState } from 'react';
import { listen } from '../platform';
import { listIndicators, listProviderStatuses } from '../commands';
import type { InitialPane } from '../workspace/window_params';
import { ChartPane } from './ChartPane';
import type { PaneInputs } from './chart_pane_controller';
import { defaultPaneIndicators, readIndicatorCatalog, type IndicatorMeta } from '../model/indicator_catalog';

export function WindowChartPane({ windowId, pane }: { windowId: string; pane: InitialPane & { symbolId: string } }) {
  const [providerRevision, setProviderRevision] = useState(0);
  const [catalog, setCatalog] = useState<readonly IndicatorMeta[]>([]);

  useEffect(() => {
    let alive = true;
    // A failed read still counts as read: panes then load and show the source's own error.
    const readProviders = () =>
      listProviderStatuses()
        .catch(() => undefined)
        .then(() => {
          if (alive) setProviderRevision((r) => r + 1);
        });
    void readProviders();
    listIndicators()
      .then((answer) => {
        const list = readIndicatorCatalog(answer);
        if (alive && list) setCatalog(list);
      })
      .catch(() => undefined);
    const off = listen('market-provider-changed', () => void readProviders()).catch(() => () => undefined);
    return () => {
      alive = false;
      void off.then((fn) => fn());
    };
  }, []);

  const [indicators] = useState(defaultPaneIndicators);
  const inputs: PaneInputs = useMemo(
    () => ({
      windowId,
      config: {
        paneId: 'pane-1',
        symbolId: pane.symbolId,
        timeframe: pane.timeframe ?? '1h',
        adjustment: pane.adjustment ?? 'NONE',
        scaleMode: pane.scaleMode ?? 'LINEAR',
        scalePriceOnly: false,
        candleStyle: 'SOLID',
        magnetMode: pane.magnetMode ?? 'OFF',
        regularHours: pane.regularHours,
        showVolume: true,
        showOverlayLabels: true,
        linkGroup: pane.linkGroup ?? 'NONE',
        indicators,
      },
      isActive: true,
      isMultiPane: false,
      showHud: false,
      themeMode: 'dark',
      symbols: [],
      providerRevision,
      indicatorCatalog: catalog,
    }),
    [windowId, pane, indicators, providerRevision, catalog],
  );
  return <ChartPane inputs={inputs} />;
}
