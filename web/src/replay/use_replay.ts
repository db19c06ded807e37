// The replay controller, held in the app shell: entering captures every pane of the
// active tab, seeks cut the captured bars back to a moment and hand them to the pane
// engines, playback steps on a timer, and exit hands the full captures back (the panes
// then resynchronise from the core on their own). Nothing here asks the core for data.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { TranslateVars } from '../workspace/i18n/translate';
import {
  EMPTY_PAPER_ACCOUNT,
  MIN_REPLAY_BARS,
  applyPaperAction,
  buildReplaySlice,
  pickIndex,
  playbackPeriodMs,
  type PaperAccount,
  type PaperAction,
  type ReplayBars,
} from './replay_logic';

/** What replay needs of a pane's chart engine. */
export interface ReplayEngine {
  buffer: { length: number };
  exportColumnarBars(): ReplayBars;
  exportIndicatorValues(): Map<string, Float64Array>;
  applyReplaySlice(bars: ReplayBars, values: ReadonlyMap<string, ArrayLike<number>>, options?: { resetView?: boolean }): void;
  setReplayPickMode(on: boolean): void;
  onReplayBarPicked: ((utcMs: number) => void) | null;
  /** The zone of the engine's time axis; the replay clock reads in it. */
  getTimezone?(): string;
}

export interface ReplayState {
  active: boolean;
  driverPaneId: string;
  pickingStart: boolean;
  playing: boolean;
  speed: number;
  syncAllPanes: boolean;
  cutoffMs: number | null;
  currentIndex: number;
  totalBars: number;
  lastPrice: number | null;
  paper: PaperAccount;
  /** The driver chart's time zone, for the clock. */
  timezone: string;
}

export const INITIAL_REPLAY_STATE: ReplayState = {
  active: false,
  driverPaneId: '',
  pickingStart: false,
  playing: false,
  speed: 1,
  syncAllPanes: true,
  cutoffMs: null,
  currentIndex: 0,
  totalBars: 0,
  lastPrice: null,
  paper: EMPTY_PAPER_ACCOUNT,
  timezone: 'UTC',
};

interface PaneSnapshot {
  symbolId: string;
  timeframe: string;
  bars: ReplayBars;
  indicators: Map<string, Float64Array>;
}

export interface ReplayHost {
  /** The panes of the active tab: ids and their current symbol and timeframe. */
  panes(): readonly { paneId: string; symbolId: string; timeframe: string }[];
  activePaneId(): string | null;
  engine(paneId: string): ReplayEngine | null;
  toast(key: string, vars?: TranslateVars): void;
}

export interface ReplayController {
  state: ReplayState;
  toggleReplay(): void;
  exitReplay(): void;
  seekReplay(paneId: string, index: number, syncAll: boolean, resetView?: boolean): void;
  togglePick(): void;
  step(direction: 1 | -1): void;
  togglePlay(): void;
  setSpeed(speed: number): void;
  toggleSync(): void;
  paperAction(action: PaperAction): void;
  resetPaper(): void;
}

function asEngine(value: unknown): ReplayEngine | null {
  const e = value as ReplayEngine | null;
  return e && typeof e.applyReplaySlice === 'function' && typeof e.exportColumnarBars === 'function' ? e : null;
}
export { asEngine as asReplayEngine };

export function useReplay(host: ReplayHost): ReplayController {
  const [state, setState] = useState<ReplayState>(INITIAL_REPLAY_STATE);
  const stateRef = useRef(state);
  stateRef.current = state;
  const hostRef = useRef(host);
  hostRef.current = host;
  const snapshots = useRef(new Map<string, PaneSnapshot>());

  /**
   * A pane that has loaded another symbol or timeframe since entry is left alone: its
   * captured bars belong to a chart it no longer shows.
   */
  const liveSnapshot = (paneId: string): { snap: PaneSnapshot; engine: ReplayEngine } | null => {
    const snap = snapshots.current.get(paneId);
    if (!snap) return null;
    const pane = hostRef.current.panes().find((p) => p.paneId === paneId);
    if (!pane || pane.symbolId !== snap.symbolId || pane.timeframe !== snap.timeframe) return null;
    const engine = hostRef.current.engine(paneId);
    return engine ? { snap, engine } : null;
  };

  const seekReplay = useCallback((paneId: string, index: number, syncAll: boolean, resetView = false) => {
    const driver = liveSnapshot(paneId);
    if (!driver || driver.snap.bars.count === 0) return;
    const { snap, engine } = driver;
    const i = Math.min(Math.max(0, Math.trunc(index)), snap.bars.count - 1);
    const cutoff = snap.bars.timestamps[i]!;
    const slice = buildReplaySlice(snap.bars, snap.timeframe, cutoff);
    engine.setReplayPickMode(false);
    engine.applyReplaySlice(slice.bars, snap.indicators, { resetView });
    if (syncAll) {
      for (const id of snapshots.current.keys()) {
        if (id === paneId) continue;
        const other = liveSnapshot(id);
        if (!other) continue;
        other.engine.setReplayPickMode(false);
        const s = buildReplaySlice(other.snap.bars, other.snap.timeframe, cutoff, {
          symbolId: snap.symbolId,
          paneSymbolId: other.snap.symbolId,
          timeframe: snap.timeframe,
          bars: slice.bars,
        });
        other.engine.applyReplaySlice(s.bars, other.snap.indicators, { resetView });
      }
    }
    const n = slice.bars.count;
    const lastPrice = n > 0 ? slice.bars.closes[n - 1]! : null;
    const atEnd = i >= snap.bars.count - 1;
    setState((s) => ({
      ...s,
      active: true,
      driverPaneId: paneId,
      pickingStart: false,
      cutoffMs: cutoff,
      currentIndex: i,
      totalBars: snap.bars.count,
      lastPrice,
      timezone: engine.getTimezone?.() ?? 'UTC',
      playing: atEnd ? false : s.playing,
    }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const exitReplay = useCallback(() => {
    for (const id of snapshots.current.keys()) {
      const live = liveSnapshot(id);
      const engine = live?.engine ?? hostRef.current.engine(id);
      if (!engine) continue;
      engine.setReplayPickMode(false);
      engine.onReplayBarPicked = null;
      if (live) live.engine.applyReplaySlice(live.snap.bars, live.snap.indicators, { resetView: false });
    }
    snapshots.current.clear();
    setState(INITIAL_REPLAY_STATE);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onPicked = useCallback(
    (utcMs: number) => {
      const driverId = stateRef.current.driverPaneId;
      const snap = snapshots.current.get(driverId);
      if (!snap || snap.bars.count === 0) return;
      seekReplay(driverId, pickIndex(snap.bars, utcMs), true, true);
    },
    [seekReplay],
  );

  const enterReplay = useCallback(() => {
    const h = hostRef.current;
    const activeId = h.activePaneId();
    const engine = activeId ? h.engine(activeId) : null;
    if (!activeId || !engine || engine.buffer.length < MIN_REPLAY_BARS) {
      h.toast('replay.tooFewBars', { n: MIN_REPLAY_BARS });
      return;
    }
    snapshots.current.clear();
    for (const pane of h.panes()) {
      const e = h.engine(pane.paneId);
      if (!e || e.buffer.length < 1) continue;
      snapshots.current.set(pane.paneId, {
        symbolId: pane.symbolId,
        timeframe: pane.timeframe,
        bars: e.exportColumnarBars(),
        indicators: e.exportIndicatorValues(),
      });
    }
    const driver = snapshots.current.get(activeId)!;
    engine.onReplayBarPicked = onPicked;
    engine.setReplayPickMode(true);
    const n = driver.bars.count;
    setState({
      ...INITIAL_REPLAY_STATE,
      active: true,
      driverPaneId: activeId,
      pickingStart: true,
      currentIndex: n - 1,
      totalBars: n,
      lastPrice: n > 0 ? driver.bars.closes[n - 1]! : null,
    });
    h.toast('replay.pickStart');
  }, [onPicked]);

  const toggleReplay = useCallback(() => {
    if (stateRef.current.active) exitReplay();
    else enterReplay();
  }, [enterReplay, exitReplay]);

  const togglePick = useCallback(() => {
    const s = stateRef.current;
    const driver = liveSnapshot(s.driverPaneId);
    if (!driver) return;
    if (s.pickingStart) {
      driver.engine.setReplayPickMode(false);
      seekReplay(s.driverPaneId, s.currentIndex, s.syncAllPanes);
      return;
    }
    driver.engine.applyReplaySlice(driver.snap.bars, driver.snap.indicators, { resetView: false });
    driver.engine.onReplayBarPicked = onPicked;
    driver.engine.setReplayPickMode(true);
    setState((x) => ({ ...x, pickingStart: true, playing: false }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [onPicked, seekReplay]);

  const step = useCallback(
    (direction: 1 | -1) => {
      const s = stateRef.current;
      if (!s.active || s.pickingStart) return;
      seekReplay(s.driverPaneId, s.currentIndex + direction, s.syncAllPanes);
    },
    [seekReplay],
  );

  const toggleSync = useCallback(() => {
    const s = stateRef.current;
    const sync = !s.syncAllPanes;
    setState((x) => ({ ...x, syncAllPanes: sync }));
    if (!s.pickingStart) seekReplay(s.driverPaneId, s.currentIndex, sync);
  }, [seekReplay]);

  // Playback: the tick reads the newest state and only schedules the seek.
  const { active, playing, pickingStart, speed } = state;
  useEffect(() => {
    if (!active || !playing || pickingStart) return undefined;
    const timer = window.setInterval(() => {
      const s = stateRef.current;
      if (!s.active || !s.playing) return;
      if (s.currentIndex >= s.totalBars - 1) {
        setState((x) => ({ ...x, playing: false }));
        return;
      }
      queueMicrotask(() => {
        const now = stateRef.current;
        if (now.active && now.playing && !now.pickingStart) seekReplay(now.driverPaneId, now.currentIndex + 1, now.syncAllPanes);
      });
    }, playbackPeriodMs(speed));
    return () => window.clearInterval(timer);
  }, [active, playing, pickingStart, speed, seekReplay]);

  return {
    state,
    toggleReplay,
    exitReplay,
    seekReplay,
    togglePick,
    step,
    togglePlay: () => setState((s) => ({ ...s, playing: !s.playing })),
    setSpeed: (v: number) => setState((s) => ({ ...s, speed: v })),
    toggleSync,
    paperAction: (action: PaperAction) =>
      setState((s) => (s.lastPrice === null || s.cutoffMs === null ? s : { ...s, paper: applyPaperAction(s.paper, action, s.lastPrice, s.cutoffMs) })),
    resetPaper: () => setState((s) => ({ ...s, paper: EMPTY_PAPER_ACCOUNT })),
  };
}
