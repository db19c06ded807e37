// The chart stage: the active tab's tiled panes (with the window's sync coordinator
// around them), and what floats over them: the quick-timeframe HUD, the replay bar,
// the drawing toolbar and the toast. The plan banner stands on its pane (ShellPane).

import type { ReactNode } from 'react';
import { SyncCoordinatorContext } from '../chart-pane/sync_context';
import type { SyncCoordinator } from '../chart-pane/sync_coordinator';
import { ReplayBar } from '../replay/ReplayBar';
import type { ReplayController } from '../replay/use_replay';
import { QuickTimeframeHud } from './QuickTimeframeHud';
import { TilingView } from './TilingView';

export interface ChartStageProps {
  sync: SyncCoordinator;
  renderPane: (paneId: string) => ReactNode;
  quickTf: string;
  replay: ReplayController;
  drawingToolbar: ReactNode;
  toast: ReactNode;
}

export function ChartStage({ sync, renderPane, quickTf, replay, drawingToolbar, toast }: ChartStageProps) {
  return (
    <main className="qx-chart-stage">
      <SyncCoordinatorContext.Provider value={sync}>
        <TilingView renderPane={renderPane} />
      </SyncCoordinatorContext.Provider>
      <QuickTimeframeHud buffer={quickTf} />
      {replay.state.active && (
        <ReplayBar
          pickingStart={replay.state.pickingStart}
          playing={replay.state.playing}
          speed={replay.state.speed}
          syncAllPanes={replay.state.syncAllPanes}
          currentTimeMs={replay.state.cutoffMs}
          timezone={replay.state.timezone}
          currentIndex={replay.state.currentIndex}
          totalBars={replay.state.totalBars}
          lastPrice={replay.state.lastPrice}
          paperAccount={replay.state.paper}
          onTogglePick={replay.togglePick}
          onStepBack={() => replay.step(-1)}
          onTogglePlay={replay.togglePlay}
          onStepForward={() => replay.step(1)}
          onChangeSpeed={replay.setSpeed}
          onToggleSyncAll={replay.toggleSync}
          onPaperAction={replay.paperAction}
          onResetPaper={replay.resetPaper}
          onExit={replay.exitReplay}
        />
      )}
      {drawingToolbar}
      {toast}
    </main>
  );
}
