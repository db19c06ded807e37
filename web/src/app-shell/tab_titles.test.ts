import { describe, expect, it } from 'vitest';
import { translate } from '../workspace/i18n/translate';
import { defaultTabTitle, formatSavedAt, shownTabTitle, tabMarket, workspaceSummary } from './tab_titles';
import { applyGridPreset, createWorkspace, splitPane, type Workspace, type WorkspaceTab } from '../state/workspace_model';

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const zh = (key: string, vars?: Record<string, unknown>) => translate('zh', key, vars);

const tab = (workspace: Workspace, extra: Partial<WorkspaceTab> = {}): WorkspaceTab => ({ id: 't', activeLayoutId: null, workspace, ...extra });

describe('tab titles', () => {
  const one = createWorkspace({ symbolId: 'US:NASDAQ:NVDA', timeframe: '1h' });
  const four = applyGridPreset(createWorkspace({ symbolId: 'CN:SSE:600519', timeframe: '1d' }), '4');
  const cases: { name: string; tab: WorkspaceTab; en: string; zh: string; market: string }[] = [
    { name: 'one pane: code and timeframe', tab: tab(one), en: 'NVDA · 1h', zh: 'NVDA · 1h', market: 'us' },
    { name: 'several panes: code and count', tab: tab(four), en: '600519 · 4P', zh: '600519 · 4P', market: 'cn' },
    { name: 'new tab', tab: tab(one, { isNewTab: true }), en: 'New Tab', zh: '新建标签页', market: 'us' },
    { name: 'custom title wins', tab: tab(one, { customTitle: 'Chips' }), en: 'Chips', zh: 'Chips', market: 'us' },
    { name: 'empty custom title falls back', tab: tab(one, { customTitle: '' }), en: 'NVDA · 1h', zh: 'NVDA · 1h', market: 'us' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(shownTabTitle(c.tab, en)).toBe(c.en);
      expect(shownTabTitle(c.tab, zh)).toBe(c.zh);
      expect(tabMarket(c.tab)).toBe(c.market);
    });
  }

  it('names the active pane, else the first leaf', () => {
    const split = splitPane(createWorkspace({ symbolId: 'CRYPTO:BINANCE:ETHUSDT', timeframe: '1h' }), 'pane-1', 'HORIZONTAL');
    expect(defaultTabTitle(tab(split), en)).toBe('ETHUSDT · 2P');
    const gone = { ...one, activePaneId: 'no-such-pane' };
    expect(defaultTabTitle(tab(gone), en)).toBe('NVDA · 1h');
  });
});

describe('saved layout cards', () => {
  it('summarises the first three leaves and counts the rest', () => {
    const ws = applyGridPreset(createWorkspace({ symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '15m', linkGroup: 'NONE' }), '4');
    expect(workspaceSummary(ws)).toBe('BTCUSDT 15m · ETHUSDT 1h · NVDA 5m · +1');
    expect(workspaceSummary(createWorkspace({ symbolId: 'US:NASDAQ:AAPL', timeframe: '1d' }))).toBe('AAPL 1d');
  });

  it('formats a saved time and leaves out one that is missing or bad', () => {
    const ms = Date.UTC(2026, 0, 15, 8, 5);
    expect(formatSavedAt(ms, 'en')).toMatch(/Jan 15/);
    expect(formatSavedAt(ms, 'zh')).toMatch(/1月15日/);
    for (const bad of [0, -5, Number.NaN, Number.POSITIVE_INFINITY, undefined, '123']) expect(formatSavedAt(bad, 'en')).toBe('');
  });
});
