// The texts the tab bar and the new-tab page make from a workspace: a tab's title, the
// market its colour dot shows, a saved layout's one-line summary and its saved time.

import { intlLocale, type Translate } from '../workspace/i18n/translate';
import { symbolCode } from '../state/compare_symbols';
import { DEFAULT_SYMBOL_ID, leafPaneIds, type Workspace, type WorkspaceTab } from '../state/workspace_model';
import type { PaneConfig } from '../model/pane';

/** The pane a tab is named after: its active pane, else the first leaf's. */
export function titlePane(workspace: Workspace): PaneConfig | undefined {
  return workspace.panes[workspace.activePaneId] ?? workspace.panes[leafPaneIds(workspace.root)[0] ?? ''];
}

/** "BTCUSDT · 4P" for several panes, "BTCUSDT · 15m" for one, the new-tab text for a new tab. */
export function defaultTabTitle(tab: WorkspaceTab, t: Translate): string {
  if (tab.isNewTab) return t('tabs.newTabTitle');
  const pane = titlePane(tab.workspace);
  const code = symbolCode(pane?.symbolId ?? DEFAULT_SYMBOL_ID);
  const count = leafPaneIds(tab.workspace.root).length;
  return count > 1 ? `${code} · ${count}P` : `${code} · ${pane?.timeframe || '15m'}`;
}

export function shownTabTitle(tab: WorkspaceTab, t: Translate): string {
  return typeof tab.customTitle === 'string' && tab.customTitle.length > 0 ? tab.customTitle : defaultTabTitle(tab, t);
}

/** The lower-cased market of the tab's title pane: "crypto", "us" or "cn". */
export function tabMarket(tab: WorkspaceTab): string {
  return (titlePane(tab.workspace)?.symbolId ?? DEFAULT_SYMBOL_ID).split(':')[0]!.toLowerCase();
}

/** "BTCUSDT 15m · ETHUSDT 1h · NVDA 5m · +1": the first three leaves, then how many more. */
export function workspaceSummary(workspace: Workspace): string {
  const ids = leafPaneIds(workspace.root);
  const parts = ids.slice(0, 3).map((id) => {
    const pane = workspace.panes[id]!;
    return `${symbolCode(pane.symbolId)} ${pane.timeframe}`;
  });
  const rest = ids.length - 3;
  return rest > 0 ? `${parts.join(' · ')} · +${rest}` : parts.join(' · ');
}

/** A saved layout's time, or nothing for a time that is missing, zero or not formattable. */
export function formatSavedAt(ms: unknown, locale: string): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  try {
    return new Intl.DateTimeFormat(intlLocale(locale), {
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    }).format(new Date(ms));
  } catch {
    return '';
  }
}
