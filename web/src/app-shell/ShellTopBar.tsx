// The top bar as the shell fills it: the active pane's pills, the new-plan and snapshot
// actions, candle settings, the replay pill and the settings popover, each wired to the
// shell's operations and to what is open. Each item the bar may move into its "more"
// menu comes with the entry that stands for it there and does what its pill does.

import { useState } from 'react';
import type { PaneFeedSnapshot } from '../chart-pane/feed_status';
import type { CoreConnection } from '../workspace/core_connection';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { CandleSettingsPopover } from '../settings/CandleSettingsPopover';
import { SettingsPopover, SettingsTrigger } from '../settings/SettingsPopover';
import type { UpdateCheckState } from '../settings/use_update_check';
import { ReplayPill } from '../replay/ReplayPill';
import type { ReplayController } from '../replay/use_replay';
import type { PaneConfig } from '../model/pane';
import type { useDrawingSide } from './drawing_side';
import { TopBar } from './TopBar';
import type { IndicatorDialogs } from './use_indicator_dialogs';
import type { OpenDialogs } from './use_open_dialogs';
import type { PaneOperations } from './use_pane_operations';
import type { ShellLists } from './use_shell_lists';

export interface ShellTopBarProps {
  isDetached: boolean;
  activePane: PaneConfig | undefined;
  feed: PaneFeedSnapshot;
  connection: CoreConnection;
  paneCount: number;
  open: OpenDialogs;
  indicators: Pick<IndicatorDialogs, 'indicatorsModalPane' | 'setIndicatorsModalPane'>;
  lists: Pick<ShellLists, 'reloadWindows' | 'reloadLayouts'>;
  ops: Pick<PaneOperations, 'onChooseTimeframe' | 'onPatchPane'>;
  drawingSide: ReturnType<typeof useDrawingSide>;
  replay: ReplayController;
  updates: UpdateCheckState;
}

export function ShellTopBar({ isDetached, activePane, feed, connection, paneCount, open, indicators, lists, ops, drawingSide, replay, updates }: ShellTopBarProps) {
  const { t } = usePreferences();
  const { setLayoutPopoverOpen, setComparePopoverOpen, setSettingsOpen, settingsOpen } = open;
  // Held here so the "more" menu can open the candle settings while their button has no room.
  const [candlesOpen, setCandlesOpen] = useState(false);
  const onNewPlan = () => {
    setSettingsOpen(false);
    setLayoutPopoverOpen(false);
    if (activePane) drawingSide.openPlanWorkbench(activePane.paneId);
  };
  const takeSnapshot = () => void drawingSide.takeSnapshot();
  const onComparePill = () => {
    if (!activePane) return;
    setLayoutPopoverOpen(false);
    if (activePane.compareSymbols.length === 0) {
      setComparePopoverOpen(false);
      open.openSearch('ADD_COMPARE', activePane.paneId);
    } else {
      setComparePopoverOpen((o) => !o);
    }
  };
  return (
    <TopBar
      isDetached={isDetached}
      activePane={activePane}
      feed={feed}
      connection={connection}
      paneCount={paneCount}
      comparePopoverOpen={open.comparePopoverOpen}
      indicatorsModalOpen={indicators.indicatorsModalPane !== null}
      layoutPopoverOpen={open.layoutPopoverOpen}
      onOpenSymbolSearch={() => activePane && open.openSearch('SWITCH_PANE', activePane.paneId)}
      onComparePill={onComparePill}
      onOpenIndicators={() => activePane && indicators.setIndicatorsModalPane(activePane.paneId)}
      onSelectTimeframe={(tf) => activePane && ops.onChooseTimeframe(activePane.paneId, tf)}
      onLayoutPill={() => {
        drawingSide.closeWorkbench();
        lists.reloadWindows();
        lists.reloadLayouts();
        setSettingsOpen(false);
        setLayoutPopoverOpen((o) => !o);
      }}
      newPlan={{
        node: (
          <span className="qx-alert-trigger-wrap">
            <button
              type="button"
              className={`qx-topbar-pill qx-alert-pill${drawingSide.seed ? ' active' : ''}`}
              title={t('topbar.alertTooltip')}
              aria-label={t('topbar.newPlan')}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={onNewPlan}>
              <Icon name="plans" />
              <span className="qx-topbar-word">{t('topbar.newPlan')}</span>
            </button>
          </span>
        ),
        entry: { label: t('topbar.newPlan'), icon: <Icon name="plans" />, active: Boolean(drawingSide.seed), onSelect: onNewPlan },
      }}
      snapshot={{
        node: (
          <button
            type="button"
            className="qx-topbar-pill qx-snapshot-pill"
            title={t('shell.snapshotTitle')}
            aria-label={t('shell.snapshotAria')}
            onClick={takeSnapshot}>
            <Icon name="snapshot" />
          </button>
        ),
        entry: { label: t('shell.snapshotAria'), icon: <Icon name="snapshot" />, onSelect: takeSnapshot },
      }}
      candleSettings={
        activePane && {
          node: (
            <CandleSettingsPopover
              pane={activePane}
              onChange={(patch) => ops.onPatchPane(activePane.paneId, patch)}
              open={candlesOpen}
              onOpenChange={setCandlesOpen}
              fallbackAnchor={() => document.querySelector('.qx-topbar-more')}
            />
          ),
          entry: { label: t('settings.candleAria'), icon: <Icon name="candles" />, onSelect: () => setCandlesOpen(true) },
        }
      }
      replay={{
        node: <ReplayPill active={replay.state.active} onToggle={replay.toggleReplay} />,
        entry: { label: t('replay.pillLabel'), icon: <Icon name="replay" />, active: replay.state.active, pressed: replay.state.active, onSelect: replay.toggleReplay },
      }}
      settings={
        <SettingsTrigger open={settingsOpen} updateVersion={updates.availableVersion} onToggle={open.onSettingsPill}>
          <SettingsPopover
            open={settingsOpen}
            showHud={open.showHud}
            appVersion={updates.versionInfo?.version}
            updateAvailableVersion={updates.availableVersion ?? undefined}
            onClose={() => setSettingsOpen(false)}
            onToggleHud={() => open.setShowHud((on) => !on)}
            onOpenDataSources={() => open.openDataSources('ALL')}
            onOpenPushChannels={() => open.setPushChannelsOpen(true)}
            onOpenBackup={() => open.setBackupOpen(true)}
            onOpenUpdates={open.openUpdates}
            onOpenShortcuts={() => open.setShortcutsOpen(true)}
            onOpenLegal={() => open.setLegalOpen(true)}
          />
        </SettingsTrigger>
      }
    />
  );
}
