// The floating replay strip: transport, speed, pane sync and the clock on one side, the
// paper account on the other. It only calls back; the shell's replay controller acts.

import { useLayoutEffect, useRef } from 'react';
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

/** Air between the replay bar and the toast above it. */
const TOAST_AIR = 6;

export function ReplayBar(p: ReplayBarProps) {
  const { t } = usePreferences();
  // The stage's toast (the hint to pick a start, among others) stands above the bar,
  // however many rows the bar wraps to: over it, it hid the bar's second row.
  const bar = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = bar.current;
    const stage = el?.parentElement;
    if (!el || !stage) return undefined;
    const place = () => {
      const top = stage.getBoundingClientRect().bottom - el.getBoundingClientRect().top;
      stage.style.setProperty('--qx-replay-bar-clearance', `${Math.ceil(top + TOAST_AIR)}px`);
    };
    place();
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    sizes?.observe(el);
    return () => {
      sizes?.disconnect();
      stage.style.removeProperty('--qx-replay-bar-clearance');
    };
  }, []);
  const atEnd = p.currentIndex >= p.totalBars - 1;
  const stats = paperStats(p.paperAccount, p.lastPrice);
  const position = p.paperAccount.position;
  const paperOff = p.pickingStart || p.lastPrice === null;
  return (
    <div
      ref={bar}
      className="qx-replay-bar"
      role="region"
      aria-label={t('replay.controls')}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}>
      <div className="qx-replay-section">
        <span className="qx-replay-badge">{t('replay.badge')}</span>
        <button
          type="button"
          className={`qx-btn${p.pickingStart ? ' active' : ''}`}
          title={t('replay.jumpTooltip')}
          onClick={p.onTogglePick}>
          {'✂ ' + (p.pickingStart ? t('replay.picking') : t('replay.jumpTo'))}
        </button>
        <span className="qx-replay-transport">
          <button
            type="button"
            className="qx-btn"
            title={t('replay.stepBack')}
            aria-label={t('replay.stepBack')}
            disabled={p.pickingStart || p.currentIndex <= 0}
            onClick={p.onStepBack}>
            <Icon name="stepBack" size={14} />
          </button>
          <button
            type="button"
            className={`qx-btn${p.playing ? ' active' : ''}`}
            title={t('replay.playPause')}
            aria-label={t('replay.playPause')}
            disabled={p.pickingStart || atEnd}
            onClick={p.onTogglePlay}>
            <Icon name={p.playing ? 'pause' : 'play'} size={14} />
          </button>
          <button
            type="button"
            className="qx-btn"
            title={t('replay.stepForward')}
            aria-label={t('replay.stepForward')}
            disabled={p.pickingStart || atEnd}
            onClick={p.onStepForward}>
            <Icon name="stepForward" size={14} />
          </button>
        </span>
        <select
          className="qx-select qx-select-sm"
          aria-label={t('replay.speed')}
          value={String(p.speed)}
          onChange={(e) => p.onChangeSpeed(Number(e.target.value))}>
          {REPLAY_SPEEDS.map((s) => (
            <option key={s} value={String(s)}>{`${s}x`}</option>
          ))}
        </select>
        <label className="qx-replay-sync" title={t('replay.syncTooltip')}>
          <input type="checkbox" checked={p.syncAllPanes} onChange={p.onToggleSyncAll} />
          {t('replay.sync')}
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
          {t('replay.buy')}
        </button>
        <button
          type="button"
          className={`qx-btn qx-replay-sell${position?.side === 'SHORT' ? ' active' : ''}`}
          disabled={paperOff}
          onClick={() => p.onPaperAction('SHORT')}>
          {t('replay.sell')}
        </button>
        {position && (
          <button type="button" className="qx-btn" disabled={paperOff} onClick={() => p.onPaperAction('CLOSE')}>
            {t('replay.flat')}
          </button>
        )}
        <span className={`qx-replay-pnl ${stats.totalPct >= 0 ? 'up' : 'down'}`} title={paperChipTitle(stats, t)}>
          {paperChipText(stats)}
        </span>
        {(stats.closedCount > 0 || position) && (
          <button
            type="button"
            className="qx-btn"
            title={t('replay.resetPaper')}
            aria-label={t('replay.resetPaper')}
            onClick={p.onResetPaper}>
            ↺
          </button>
        )}
        <button type="button" className="qx-btn qx-btn-danger" title={t('replay.exitTooltip')} onClick={p.onExit}>
          {t('replay.exit')}
        </button>
      </div>
    </div>
  );
}
