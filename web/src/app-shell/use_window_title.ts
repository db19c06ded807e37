// The window's title names the active chart (or the new-tab page), in the page and in
// the desktop window's frame.

import { useEffect } from 'react';
import * as api from '../commands';
import type { PaneConfig } from '../model/pane';
import type { Translate } from '../workspace/i18n/translate';

export interface WindowTitleInputs {
  windowId: string;
  isDetached: boolean;
  showNewTabPage: boolean;
  activePane: PaneConfig | undefined;
  t: Translate;
}

export function useWindowTitle({ windowId, isDetached, showNewTabPage, activePane, t }: WindowTitleInputs) {
  const activeSymbolId = activePane?.symbolId;
  const activeTimeframe = activePane?.timeframe;
  useEffect(() => {
    let title: string;
    if (showNewTabPage) title = `Orvex · ${t('tabs.newTabTitle')}`;
    else if (activeSymbolId !== undefined && activeTimeframe !== undefined) {
      const code = activeSymbolId.split(':')[2] ?? activeSymbolId;
      title = isDetached ? `Orvex — ${code} (${activeTimeframe})` : `Orvex · ${code} ${activeTimeframe}`;
    } else return;
    document.title = title;
    void api.setWindowTitle(windowId, title).catch(() => undefined);
  }, [showNewTabPage, activeSymbolId, activeTimeframe, isDetached, windowId, t]);
}
