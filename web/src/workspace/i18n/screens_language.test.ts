import { createElement, type ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { CHINESE, ENGLISH_RUN, renderIn, textOf } from './language_check';
import { ShortcutsDialog } from '../../app-shell/ShortcutsDialog';
import { createIndicatorInstance } from '../../model/indicator_catalog';
import { fixtureCatalog, fixtureEntry } from '../../model/indicator_catalog_fixture';
import { BridgePane, INITIAL_BRIDGE_FORM } from '../../data-sources/BridgeSetup';
import { OnboardingDialog } from '../../data-sources/OnboardingDialog';
import { FormulaEditorDialog } from '../../indicators/FormulaEditorDialog';
import { IndicatorSettingsDialog } from '../../indicators/IndicatorSettingsDialog';
import { IndicatorsModal } from '../../indicators/IndicatorsModal';
import { ReplayBar } from '../../replay/ReplayBar';
import { ReplayPill } from '../../replay/ReplayPill';
import { BackupDialog } from '../../settings/BackupDialog';
import { SettingsPopover } from '../../settings/SettingsPopover';
import { UpdatesDialog } from '../../settings/UpdatesDialog';
import { DEFAULT_UPDATE_PREFS } from '../../settings/update_prefs';
import { zhDictionary } from './zh';
import { type UpdateCheckResult } from '../../model/app_version';

const noop = () => undefined;

/**
 * What a reader takes as language: the text and the labels and the comments of code
 * samples, not the code itself (nor the formula a reference item inserts) nor the switch
 * that names each language in its own words. Separate texts stay apart.
 */
function prose(html: string): string {
  return textOf(
    html
      .replace(/<pre\b[^>]*>([\s\S]*?)<\/pre>/g, (_, code: string) =>
        code
          .split('\n')
          .filter((line) => /^\s*(#|\/\/)/.test(line))
          .join(' | '),
      )
      .replace(/<(textarea|code)\b[^>]*>[\s\S]*?<\/\1>/g, ' | ')
      .replace(/(class="qx-fe-ref-item") title="[^"]*"/g, '$1')
      .replace(/<button[^>]*>(中文|EN)<\/button>/g, ' | ')
      .replace(/<[^>]*?(?:aria-label|placeholder|title)="([^"]*)"[^>]*>/g, ' | $1 | '),
  );
}

// A key shown instead of its text: a family of the dictionaries, a dot and a name.
const families = [...new Set(Object.keys(zhDictionary).map((k) => k.split('.')[0]))];
const KEY = new RegExp(`\\b(?:${families.join('|')})\\.[A-Za-z][A-Za-z0-9]*`, 'g');
// Names in either language: products, a sample stock, the pill that reads the same in both.
const NAMES = /O\(1\) 流式|贵州茅台|Python Localhost Bridge|GitHub Releases|Python Bridge/g;

const smc = fixtureEntry('SMC');
const ema = createIndicatorInstance(fixtureEntry('EMA'), [], null, 1);
const update: UpdateCheckResult = { status: 'update_available', currentVersion: '1.0.0', latestVersion: '1.1.0', publishedAt: '2026-12-01T00:00:00Z', checkedAtMs: 1 };

const pages: { name: string; page: ReactElement }[] = [
  {
    name: 'indicators modal',
    page: createElement(IndicatorsModal, {
      open: true,
      onClose: noop,
      catalog: fixtureCatalog,
      customIndicators: [],
      activeIndicators: [ema],
      onAddIndicator: noop,
      onApplyTemplate: noop,
      onEditIndicator: noop,
      onToggleIndicatorVisibility: noop,
      onRemoveIndicator: noop,
    }),
  },
  {
    name: 'indicator settings',
    page: createElement(IndicatorSettingsDialog, { instance: createIndicatorInstance(smc, [], null, 1), meta: smc, chartSymbol: 'US:NASDAQ:AAPL', onClose: noop, onChange: noop, onRemove: noop }),
  },
  { name: 'formula editor', page: createElement(FormulaEditorDialog, { open: true, initialRecord: null, onClose: noop, onSaved: noop }) },
  {
    name: 'settings popover',
    page: createElement(SettingsPopover, {
      open: true,
      showHud: false,
      appVersion: '1.0.0',
      onClose: noop,
      onToggleHud: noop,
      onOpenDataSources: noop,
      onOpenPushChannels: noop,
      onOpenBackup: noop,
      onOpenUpdates: noop,
      onOpenShortcuts: noop,
      onOpenLegal: noop,
    }),
  },
  { name: 'backup dialog', page: createElement(BackupDialog, { open: true, onClose: noop, onRestored: noop }) },
  ...(['update_available', 'up_to_date', 'no_releases'] as const).map((status) => ({
    name: `updates dialog ${status}`,
    page: createElement(UpdatesDialog, {
      open: true,
      versionInfo: { version: '1.0.0', os: 'linux', arch: 'x86_64', releasesUrl: '' },
      result: { ...update, status },
      checking: false,
      error: null,
      prefs: DEFAULT_UPDATE_PREFS,
      onClose: noop,
      onCheckNow: noop,
      onToggleAutoCheck: noop,
      onSkipVersion: noop,
    }),
  })),
  { name: 'onboarding', page: createElement(OnboardingDialog, { open: true, providers: [], onCompleted: noop, onDismiss: noop, onOpenAdvancedSources: noop }) },
  { name: 'shortcuts', page: createElement(ShortcutsDialog, { open: true, onClose: noop }) },
  {
    name: 'python bridge page',
    page: createElement(BridgePane, {
      rows: [],
      rowHandlers: { disabled: false, busyKey: null, pendingKeyRequest: null, onToggle: noop, onPrefer: noop, onClearKey: noop, onSaveKey: noop, onRemove: noop },
      form: INITIAL_BRIDGE_FORM,
      onForm: noop,
      disabled: false,
      busyKey: null,
      savedPath: null,
      onConnect: noop,
      onSaveScript: noop,
      onRevealScript: noop,
    }),
  },
  { name: 'replay pill', page: createElement(ReplayPill, { active: false, onToggle: noop }) },
  ...([true, false] as const).map((pickingStart) => ({
    name: `replay bar ${pickingStart ? 'picking a start' : 'playing with a paper position'}`,
    page: createElement(ReplayBar, {
      pickingStart,
      playing: !pickingStart,
      speed: 1,
      syncAllPanes: true,
      currentTimeMs: 1_700_000_000_000,
      timezone: 'UTC',
      currentIndex: 10,
      totalBars: 50,
      lastPrice: 101,
      paperAccount: {
        position: { side: 'LONG', entryPrice: 100, entryTime: 1 },
        trades: [{ side: 'SHORT', entryPrice: 100, exitPrice: 98, pnlPct: 2, entryTime: 0, exitTime: 1 }],
      },
      onTogglePick: noop,
      onStepBack: noop,
      onTogglePlay: noop,
      onStepForward: noop,
      onChangeSpeed: noop,
      onToggleSyncAll: noop,
      onPaperAction: noop,
      onResetPaper: noop,
      onExit: noop,
    }),
  })),
  ...([false, true] as const).map((catalogFailed) => ({
    name: `indicators modal ${catalogFailed ? 'after a failed catalog load' : 'before the catalog arrives'}`,
    page: createElement(IndicatorsModal, {
      open: true,
      onClose: noop,
      catalog: [],
      catalogFailed,
      onRetryCatalog: noop,
      customIndicators: [],
      activeIndicators: [ema],
      onAddIndicator: noop,
      onApplyTemplate: noop,
      onEditIndicator: noop,
    }),
  })),
];

describe('rendered screens speak one language', () => {
  it.each(pages)('$name in English has no Chinese', ({ page }) => {
    const text = prose(renderIn('en', page)).replace(NAMES, ' | ');
    expect(text.match(CHINESE)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it.each(pages)('$name in Chinese has no English sentence', ({ page }) => {
    const text = prose(renderIn('zh', page)).replace(NAMES, ' | ');
    expect(text.match(ENGLISH_RUN)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it('names built-in indicators in Chinese under Chinese and by the catalog under English', () => {
    const modal = pages[0]!.page;
    expect(prose(renderIn('zh', modal))).toContain('指数移动平均');
    expect(prose(renderIn('en', modal))).toContain('Exponential Moving Average');
    expect(prose(renderIn('zh', pages[1]!.page))).toContain('SMC · 聪明钱概念 (BOS/CHoCH + OB)');
  });

  it('comments the bridge starter in the language asked for', () => {
    const bridge = pages.find((p) => p.name === 'python bridge page')!.page;
    expect(prose(renderIn('en', bridge))).toContain('# 2. Your /studies route only has to return JSON:');
    expect(prose(renderIn('zh', bridge))).toContain('# 2. 你的 /studies 接口只需返回 JSON:');
  });
});
