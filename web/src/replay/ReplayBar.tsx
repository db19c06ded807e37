// The floating replay strip: transport, speed, pane sync and the clock on one side, the
// paper account on the other. It only calls back; the shell's replay controller acts.

import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { REPLAY_SPEEDS, paperChipText, paperChipTitle, paperStats, replayClockText, type PaperAccount, type PaperAction } from './replay_logic';
import './replay.css';

export interface ReplayBarProps {
  pickingStart: boolean;
  playing: boolean;
  speed: number;
  syncAllPanes: boolean;
  currentTimeMs: number | null;
  /** The driver chart's zone: the clock reads as its time axis does. */
  timezone: string;
  currentIndex: number;
  totalBars: number;
  lastPrice: number | null;
  paperAccount: PaperAccount;
  onTogglePick: () => void;
  onStepBack: () => void;
  onTogglePlay: () => void;
  onStepForward: () => void;
  onChangeSpeed: (speed: number) => void;
  onToggleSyncAll: () => void;
  onPaperAction: (action: PaperAction) => void;
  onResetPaper: () => void;
  onExit: () => void;
}

export function ReplayBar(p: ReplayBarProps) {
  const { locale } = usePreferences();
  const en = locale === 'en';
  const atEnd = p.currentIndex >= p.totalBars - 1;
  const stats = paperStats(p.paperAccount, p.lastPrice);
  const position = p.paperAccount.position;
  const paperOff = p.pickingStart || p.lastPrice === null;
  return (
    <div
      className="qx-replay-bar"
      role="region"
      aria-label={en ? 'Bar Replay controls' : 'K 线回放控制条'}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}>
      <div className="qx-replay-section">
        <span className="qx-replay-badge">{en ? 'REPLAY' : '回放'}</span>
        <button
          type="button"
          className={`qx-btn${p.pickingStart ? ' active' : ''}`}
          title={en ? 'Click any bar on the chart to jump' : '在图表上点击任意一根 K 线作为回放起点'}
          onClick={p.onTogglePick}>
          {'✂ ' + (p.pickingStart ? (en ? 'Click chart bar…' : '点击图上 K 线…') : en ? 'Jump to' : '重选起点')}
        </button>
        <span className="qx-replay-transport">
          <button
            type="button"
            className="qx-btn"
            title={en ? 'Step back 1 bar (←)' : '后退一根 K 线 (←)'}
            aria-label={en ? 'Step back 1 bar (←)' : '后退一根 K 线 (←)'}
            disabled={p.pickingStart || p.currentIndex <= 0}
            onClick={p.onStepBack}>
            <Icon name="stepBack" size={14} />
          </button>
          <button
            type="button"
            className={`qx-btn${p.playing ? ' active' : ''}`}
            title={en ? 'Play / Pause' : '播放 / 暂停'}
            aria-label={en ? 'Play / Pause' : '播放 / 暂停'}
            disabled={p.pickingStart || atEnd}
            onClick={p.onTogglePlay}>
            <Icon name={p.playing ? 'pause' : 'play'} size={14} />
          </button>
          <button
            type="button"
            className="qx-btn"
            title={en ? 'Step forward 1 bar (→)' : '前进一根 K 线 (→)'}
            aria-label={en ? 'Step forward 1 bar (→)' : '前进一根 K 线 (→)'}
            disabled={p.pickingStart || atEnd}
            onClick={p.onStepForward}>
            <Icon name="stepForward" size={14} />
          </button>
        </span>
        <select
          className="qx-select qx-select-sm"
          aria-label={en ? 'Replay speed' : '回放速度'}
          value={String(p.speed)}
          onChange={(e) => p.onChangeSpeed(Number(e.target.value))}>
          {REPLAY_SPEEDS.map((s) => (
            <option key={s} value={String(s)}>{`${s}x`}</option>
          ))}
        </select>
        <label className="qx-replay-sync" title={en ? 'Sync replay across all panes in tab' : '同标签页多周期分屏同步推进'}>
          <input type="checkbox" checked={p.syncAllPanes} onChange={p.onToggleSyncAll} />
          {en ? 'Sync panes' : '多图同步'}
        </label>
        {p.currentTimeMs !== null && !p.pickingStart && (
          <span className="qx-replay-clock">{replayClockText(p.currentTimeMs, p.timezone, p.currentIndex, p.totalBars)}</span>
        )}
      </div>
      <div className="qx-replay-section qx-replay-paper">
        <button
          type="button"
          className={`qx-btn qx-replay-buy${position?.side === 'LONG' ? ' active' : ''}`}
          disabled={paperOff}
          onClick={() => p.onPaperAction('LONG')}>
          {en ? 'Buy' : '模拟做多'}
        </button>
        <button
          type="button"
          className={`qx-btn qx-replay-sell${position?.side === 'SHORT' ? ' active' : ''}`}
          disabled={paperOff}
          onClick={() => p.onPaperAction('SHORT')}>
          {en ? 'Sell' : '模拟做空'}
        </button>
        {position && (
          <button type="button" className="qx-btn" disabled={paperOff} onClick={() => p.onPaperAction('CLOSE')}>
            {en ? 'Flat' : '平仓'}
          </button>
        )}
        <span className={`qx-replay-pnl ${stats.totalPct >= 0 ? 'up' : 'down'}`} title={paperChipTitle(stats, locale)}>
          {paperChipText(stats)}
        </span>
        {(stats.closedCount > 0 || position) && (
          <button
            type="button"
            className="qx-btn"
            title={en ? 'Reset paper drill stats' : '重置模拟练盘成绩'}
            aria-label={en ? 'Reset paper drill stats' : '重置模拟练盘成绩'}
            onClick={p.onResetPaper}>
            ↺
          </button>
        )}
        <button type="button" className="qx-btn qx-btn-danger" title={en ? 'Exit bar replay' : '退出回放模式'} onClick={p.onExit}>
          {en ? 'Exit' : '退出回放'}
        </button>
      </div>
    </div>
  );
}
