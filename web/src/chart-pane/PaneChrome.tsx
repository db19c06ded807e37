// The readout bar (the bar under the crosshair, the live quote, the bridge-study chip, the
// price pane's maximise switch), the scale switches at the time axis's right end, the
// price-axis menu and the error banner of a chart pane.
// Readout values are written into their cells from the engine's callback, so a
// crosshair move never renders the pane.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { ChartEngine, ChartReadout } from '../../chart-engine/engine';
import type { PaneMetrics } from '../../chart-engine/panes';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate } from '../workspace/i18n/translate';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import { changeText, menuPosition, readoutSessionLabel, readoutVolume } from './pane_format';
import { ReadoutReserve } from './readout_reserve';

export type ReadoutEngine = Pick<ChartEngine, 'onReadoutChange' | 'getCurrentReadout' | 'priceScale' | 'buffer'>;

export interface ReadoutBarProps {
  engine: ReadoutEngine | null;
  symbolLabel: string;
  usIntraday: boolean;
  extendedVolumeIncomplete: boolean;
  leading?: ReactNode;
  quote?: ReactNode;
  /** Written at the strip's right end. */
  trailing?: ReactNode;
  bridgeCount: number;
  onRefreshBridge: () => void;
}

const CELLS = ['o', 'h', 'l', 'c', 'v'] as const;

const reserves = new WeakMap<HTMLElement, ReadoutReserve>();

/** Keeps each value cell as wide as the widest value the chart's bars can put there. */
function reserveCells(root: HTMLElement, engine: ReadoutEngine, usIntraday: boolean, t: Translate): void {
  let reserve = reserves.get(root);
  if (!reserve) reserves.set(root, (reserve = new ReadoutReserve()));
  const scale = engine.priceScale;
  const { widths, changed } = reserve.follow(engine.buffer, {
    formatPrice: (p) => scale.formatPrice(p),
    priceFormat: `${scale.mode}:${scale.precision}`,
    usIntraday,
    t,
  });
  if (changed) for (const [k, v] of Object.entries(widths)) root.style.setProperty(`--qx-readout-${k}`, `${v}ch`);
}

export function writeReadout(root: HTMLElement, r: ChartReadout | null, engine: ReadoutEngine, ctx: { usIntraday: boolean; extendedVolumeIncomplete: boolean }, t: Translate): void {
  reserveCells(root, engine, ctx.usIntraday, t);
  const cell = (k: string) => root.querySelector<HTMLElement>(`[data-cell="${k}"]`);
  const session = cell('session');
  const volume = cell('v');
  if (!r) {
    if (session) session.textContent = '';
    volume?.removeAttribute('title');
    for (const k of [...CELLS, 'chg']) {
      const c = cell(k);
      if (c) c.textContent = '--';
    }
    return;
  }
  if (session) session.textContent = readoutSessionLabel(ctx.usIntraday, r.sessionKind, r.time, t);
  const cls = `qx-ohlc-val ${r.isUp ? 'up' : 'down'}`;
  const prices: [string, number][] = [['o', r.open], ['h', r.high], ['l', r.low], ['c', r.close]];
  for (const [k, v] of prices) {
    const c = cell(k);
    if (!c) continue;
    c.textContent = engine.priceScale.formatPrice(v);
    c.className = cls;
  }
  if (volume) {
    const v = readoutVolume(r, ctx.extendedVolumeIncomplete, ctx.usIntraday, t);
    volume.textContent = v.text;
    volume.title = v.title;
  }
  const chg = cell('chg');
  if (chg) {
    chg.textContent = changeText(r.changePct);
    chg.className = `qx-ohlc-val ${r.change >= 0 ? 'up' : 'down'}`;
  }
}

export function ReadoutBar(p: ReadoutBarProps) {
  const { t } = usePreferences();
  const root = useRef<HTMLDivElement>(null);
  const ctx = useRef({ usIntraday: p.usIntraday, extendedVolumeIncomplete: p.extendedVolumeIncomplete });
  ctx.current = { usIntraday: p.usIntraday, extendedVolumeIncomplete: p.extendedVolumeIncomplete };
  const tRef = useRef(t);
  tRef.current = t;
  const { engine } = p;
  useEffect(() => {
    const el = root.current;
    if (!engine || !el) return undefined;
    const write = (r: ChartReadout | null) => writeReadout(el, r, engine, ctx.current, tRef.current);
    write(engine.getCurrentReadout());
    return engine.onReadoutChange(write);
  }, [engine]);
  // The cells are written only when the crosshair moves; a language switch or a new session
  // context must rewrite them now, or the old words stay until the pointer comes back.
  const { usIntraday, extendedVolumeIncomplete } = p;
  useEffect(() => {
    const el = root.current;
    if (engine && el) writeReadout(el, engine.getCurrentReadout(), engine, ctx.current, t);
  }, [engine, t, usIntraday, extendedVolumeIncomplete]);
  const labels = [t('pane.ohlcOpen'), t('pane.ohlcHigh'), t('pane.ohlcLow'), t('pane.ohlcClose'), t('pane.ohlcVolume')];
  return (
    <div className="qx-ohlc-bar" ref={root}>
      {p.leading}
      <span className="qx-ohlc-symbol">{p.symbolLabel}</span>
      <span className="qx-ohlc-session" data-cell="session" />
      {CELLS.map((k, i) => (
        <span key={k} className="qx-ohlc-item">
          <span className="qx-ohlc-label">{labels[i]}</span>
          <span className="qx-ohlc-val" data-cell={k}>
            --
          </span>
        </span>
      ))}
      <span className="qx-ohlc-item" title={t('pane.barChangeTitle')}>
        <small>{t('pane.barChange')}</small>
        <span className="qx-ohlc-val" data-cell="chg">
          --
        </span>
      </span>
      {p.quote}
      {p.bridgeCount > 0 && (
        <button type="button" className="qx-bridge-chip" title={t('pane.bridgeRefresh')} onClick={p.onRefreshBridge}>
          {`🐍 Py (${p.bridgeCount}) ↻`}
        </button>
      )}
      {p.trailing}
    </div>
  );
}

export type MainPaneEngine = Pick<ChartEngine, 'onPaneLayoutChange' | 'togglePaneMaximized'>;

/**
 * The price pane's maximise switch, shown while the chart has sub-panes. It stands in the
 * readout strip above the chart: over the plot it took presses meant for a drawing there.
 * While one pane fills the chart it says how many panes it hides, and brings them back.
 */
export function MainPaneToggle({ engine }: { engine: MainPaneEngine | null }) {
  const { t } = usePreferences();
  const [at, setAt] = useState<{ panes: number; maximized: string | null }>({ panes: 1, maximized: null });
  useEffect(() => {
    if (!engine) return undefined;
    return engine.onPaneLayoutChange((panes: readonly PaneMetrics[]) => {
      const maximized = panes.find((x) => x.maximized)?.id ?? null;
      setAt((s) => (s.panes === panes.length && s.maximized === maximized ? s : { panes: panes.length, maximized }));
    });
  }, [engine]);
  if (!engine || at.panes < 2) return null;
  const hidden = at.maximized === null ? 0 : at.panes - 1;
  return (
    <button
      type="button"
      className={`qx-main-max${hidden > 0 ? ' active' : ''}`}
      title={hidden > 0 ? t('legend.mainRestore') : t('legend.mainMaximize')}
      aria-label={t('legend.mainMaximizeAria')}
      aria-pressed={at.maximized === 'main'}
      data-hidden-panes={hidden}
      onClick={() => engine.togglePaneMaximized(at.maximized ?? 'main')}>
      <svg width="11" height="11" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
        {hidden > 0 ? <path d="M4 1v3H1M8 1v3h3M4 11V8H1M8 11V8h3" /> : <path d="M1 4V1h3M11 4V1H8M1 8v3h3M11 8v3H8" />}
      </svg>
      {hidden > 0 && <span>{t('legend.panesHidden', { n: hidden })}</span>}
    </button>
  );
}

export type CornerEngine = Pick<ChartEngine, 'togglePaneAutoScale' | 'resetView' | 'onPaneLayoutChange' | 'getLayout' | 'setTimeAxisReserve'>;

/** Air between the switches and the axis corner box at their right. */
const CORNER_GAP = 4;
/** Air between the switches and the nearest date at their left. */
const DATE_AIR = 6;

export interface CornerButtonsProps {
  engine: CornerEngine | null;
  scaleMode: 'LINEAR' | 'LOG' | 'PERCENTAGE';
  mainAutoScale: boolean;
  sessionMenu: boolean;
  regularHours: boolean;
  onChangeHours: (regular: boolean) => void;
  onChangeScaleMode: (mode: 'LINEAR' | 'LOG' | 'PERCENTAGE') => void;
}

export function CornerButtons(p: CornerButtonsProps) {
  const { t } = usePreferences();
  const option = (regular: boolean, label: string) => (
    <button type="button" aria-pressed={p.regularHours === regular} onClick={() => p.onChangeHours(regular)}>
      <span style={{ width: 13, display: 'inline-flex' }}>{p.regularHours === regular && <Icon name="check" size={13} />}</span>
      {label}
    </button>
  );
  const ref = useRef<HTMLDivElement>(null);
  // The switches stand in the time axis's strip at its right end, beside the axis corner
  // box: over the plot they took presses meant for the chart. The price axis widens with
  // the symbol's decimals, so they follow the plot's right edge, and the engine keeps the
  // width they take (which grows by the session switch) free of dates.
  useEffect(() => {
    const el = ref.current;
    const engine = p.engine;
    if (!el || !engine) return undefined;
    const place = () => {
      const l = engine.getLayout();
      const axis = l.timeAxisRect;
      el.style.right = `${Math.round(l.totalWidth - (axis.x + axis.width) + CORNER_GAP)}px`;
      el.style.bottom = `${Math.round(l.totalHeight - (axis.y + axis.height) + (axis.height - el.offsetHeight) / 2)}px`;
      engine.setTimeAxisReserve(el.offsetWidth + CORNER_GAP + DATE_AIR);
    };
    const off = engine.onPaneLayoutChange(place);
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    sizes?.observe(el);
    return () => {
      off();
      sizes?.disconnect();
      engine.setTimeAxisReserve(0);
    };
  }, [p.engine]);
  return (
    <div ref={ref} className="qx-corner-btns" role="group" aria-label={t('pane.cornerAria')} onPointerDown={(e) => e.stopPropagation()}>
      {p.sessionMenu && (
        <ToolbarPopover label={t('pane.sessionMenu')} icon={<span>{p.regularHours ? 'RTH' : 'ETH'}</span>} className="qx-corner-btn qx-session-btn">
          {option(true, t('pane.regularHours'))}
          {option(false, t('pane.extendedHours'))}
        </ToolbarPopover>
      )}
      <button type="button" className={`qx-corner-btn${p.scaleMode === 'LOG' ? ' active' : ''}`} title={t('pane.cornerLog')} onClick={() => p.onChangeScaleMode(p.scaleMode === 'LOG' ? 'LINEAR' : 'LOG')}>
        LOG
      </button>
      <button
        type="button"
        className={`qx-corner-btn${p.scaleMode === 'PERCENTAGE' ? ' active' : ''}`}
        title={t('pane.cornerPct')}
        onClick={() => p.onChangeScaleMode(p.scaleMode === 'PERCENTAGE' ? 'LINEAR' : 'PERCENTAGE')}>
        %
      </button>
      <button
        type="button"
        className={`qx-corner-btn${p.mainAutoScale ? ' active' : ''}`}
        aria-pressed={p.mainAutoScale}
        title={p.mainAutoScale ? t('pane.autoScaleOn') : t('pane.autoScaleOff')}
        onClick={() => p.engine?.togglePaneAutoScale('main')}>
        A
      </button>
      <button type="button" className="qx-corner-btn" title={t('pane.cornerAuto')} aria-label={t('pane.cornerAuto')} onClick={() => p.engine?.resetView()}>
        ↺
      </button>
    </div>
  );
}

export type AxisMenuEngine = Pick<
  ChartEngine,
  'isPaneAutoScale' | 'togglePaneAutoScale' | 'resetPaneScale' | 'resetView' | 'resetPaneHeights' | 'togglePaneCollapsed' | 'togglePaneMaximized' | 'getMaximizedPaneId' | 'paneManager'
>;

export interface AxisMenuRequest {
  paneId: string;
  isMain: boolean;
  x: number;
  y: number;
}

export interface PriceAxisMenuProps {
  engine: AxisMenuEngine;
  request: AxisMenuRequest;
  scaleMode: 'LINEAR' | 'LOG' | 'PERCENTAGE';
  scalePriceOnly: boolean;
  onChangeScaleMode: (mode: 'LINEAR' | 'LOG' | 'PERCENTAGE') => void;
  onChangeScalePriceOnly: (on: boolean) => void;
  onClose: () => void;
}

export function PriceAxisMenu({ engine, request, scaleMode, scalePriceOnly, onChangeScaleMode, onChangeScalePriceOnly, onClose }: PriceAxisMenuProps) {
  const { t } = usePreferences();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !menu.current?.contains(e.target)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);
  const at = menuPosition(request.x, request.y, window.innerWidth, window.innerHeight);
  const item = (label: string, action: () => void, checked?: boolean) => (
    <button type="button" role="menuitemcheckbox" aria-checked={checked === true} className={checked ? 'checked' : ''} onClick={() => (action(), onClose())}>
      <span className="qx-ctx-check">{checked ? '✓' : ''}</span>
      {label}
    </button>
  );
  const id = request.paneId;
  const multi = engine.paneManager.count() > 1;
  const sep = (k: string) => <div key={k} className="qx-ctx-sep" role="separator" />;
  const collapsed = !request.isMain && engine.paneManager.isCollapsed(id);
  return createPortal(
    <div ref={menu} className="qx-ctx-menu qx-axis-ctx-menu" role="menu" style={{ position: 'fixed', left: at.left, top: at.top }} onPointerDown={(e) => e.stopPropagation()}>
      {request.isMain ? (
        <>
          {item(t('axisMenu.autoScale'), () => engine.togglePaneAutoScale('main'), engine.isPaneAutoScale('main'))}
          {item(t('axisMenu.scalePriceOnly'), () => onChangeScalePriceOnly(!scalePriceOnly), scalePriceOnly)}
          {sep('a')}
          {item(t('axisMenu.regular'), () => onChangeScaleMode('LINEAR'), scaleMode === 'LINEAR')}
          {item(t('axisMenu.log'), () => onChangeScaleMode('LOG'), scaleMode === 'LOG')}
          {item(t('axisMenu.percentage'), () => onChangeScaleMode('PERCENTAGE'), scaleMode === 'PERCENTAGE')}
          {sep('b')}
          {item(t('axisMenu.resetScale'), () => engine.resetPaneScale('main'))}
          {item(t('axisMenu.resetView'), () => engine.resetView())}
          {multi && item(t('axisMenu.resetHeights'), () => engine.resetPaneHeights())}
        </>
      ) : (
        <>
          {item(t('axisMenu.paneAutoScale'), () => engine.togglePaneAutoScale(id), engine.isPaneAutoScale(id))}
          {item(t('axisMenu.paneResetScale'), () => engine.resetPaneScale(id))}
          {sep('c')}
          {item(collapsed ? t('axisMenu.paneExpand') : t('axisMenu.paneCollapse'), () => engine.togglePaneCollapsed(id))}
          {item(engine.getMaximizedPaneId() === id ? t('axisMenu.paneRestore') : t('axisMenu.paneMaximize'), () => engine.togglePaneMaximized(id))}
          {item(t('axisMenu.resetHeights'), () => engine.resetPaneHeights())}
        </>
      )}
    </div>,
    document.body,
  );
}

export function PlanChartTitle({ session, onClose }: { session: string | null | undefined; onClose: () => void }) {
  const { t } = usePreferences();
  const keys: Readonly<Record<string, string>> = { REGULAR: 'pane.ruleRegular', PRE: 'pane.rulePre', POST: 'pane.rulePost' };
  const label = t((session && Object.hasOwn(keys, session) && keys[session]) || 'pane.ruleAll');
  return (
    <button type="button" className="qx-plan-chart-title" onClick={onClose}>
      {t('pane.ruleChart', { session: label })}
    </button>
  );
}
