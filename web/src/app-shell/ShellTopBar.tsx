// The top bar as the shell fills it: the active pane's pills, the new-plan and snapshot
// actions, candle settings, the replay pill and the settings popover, each wired to the
// shell's operations and to what is open.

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
      planActions={
        <>
          <span className="qx-alert-trigger-wrap">
            <button
              type="button"
              className={`qx-topbar-pill qx-alert-pill${drawingSide.seed ? ' active' : ''}`}
              title={t('topbar.alertTooltip')}
              aria-label={t('topbar.newPlan')}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => {
                setSettingsOpen(false);
                setLayoutPopoverOpen(false);
                if (activePane) drawingSide.openPlanWorkbench(activePane.paneId);
              }}>
              <Icon name="plans" />
              {t('topbar.newPlan')}
            </button>
          </span>
          <button
            type="button"
            className="qx-topbar-pill qx-snapshot-pill"
            title={t('shell.snapshotTitle')}
            aria-label={t('shell.snapshotAria')}
            onClick={() => void drawingSide.takeSnapshot()}>
            <svg width="16" height="16" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" aria-hidden="true">
              <path d="M2.5 6h3l1.5-2h4l1.5 2h3v8.5h-13z" />
              <circle cx="9" cy="10" r="2.6" />
            </svg>
          </button>
          <span className="qx-divider" />
        </>
      }
      candleSettings={activePane && <CandleSettingsPopover pane={activePane} onChange={(patch) => ops.onPatchPane(activePane.paneId, patch)} />}
      replay={<ReplayPill active={replay.state.active} onToggle={replay.toggleReplay} />}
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
