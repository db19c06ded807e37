// The legend layer over a pane's canvas: compared symbols, a row per indicator on the
// price pane, a row and a toolbar at the top of each sub-pane (the price pane's maximise
// switch is in the readout strip above the chart, off the plot). Values follow the
// crosshair by being written straight into their cells from the engine's readout; the
// placement follows the pane layout the same way. React renders only when the list of
// rows or a pane's scale/collapse/maximise state really changes.

import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { ChartEngine, ChartReadout } from '../../chart-engine/engine';
import type { ChartIndicator } from '../../chart-engine/indicator_types';
import type { PaneMetrics, Rect } from '../../chart-engine/panes';
import { studyColor } from '../../chart-engine/readable_color';
import { chartThemeFor } from '../../chart-engine/theme';
import { usePreferences } from '../workspace/i18n/preferences';
import { isReferenceableIndicatorKind } from '../workspace/quote_format';
import type { IndicatorInstance } from '../model/records';
import { buildEngineIndicators, type IndicatorMeta } from '../model/indicator_catalog';
import type { CompareItem } from './pane_overlays';
import { formatIndicatorValue } from './pane_format';
import { fitRows, legendPlacement, shownBox, subRowRight } from './legend_fit';

export type LegendEngine = Pick<
  ChartEngine,
  | 'onReadoutChange' | 'getCurrentReadout' | 'onPaneLayoutChange' | 'getLayout' | 'onScaleStateChange' | 'isPaneAutoScale'
  | 'togglePaneAutoScale' | 'togglePaneCollapsed' | 'togglePaneMaximized' | 'getIndicatorValueAt' | 'priceScale' | 'setOverlayBoxes'
  | 'getOverlayBoxes'
>;

export interface LegendProps {
  engine: LegendEngine | null;
  indicators: readonly IndicatorInstance[];
  catalog: readonly IndicatorMeta[];
  compareItems: readonly CompareItem[];
  showHud: boolean;
  isMultiPane: boolean;
  onToggleVisibility: (instanceId: string) => void;
  onEditSettings: (instanceId: string) => void;
  onRemove: (instanceId: string) => void;
  onMoveIndicator?: (instanceId: string, step: -1 | 1) => void;
  onRemoveCompare?: (symbolId: string) => void;
  onClearCompares?: () => void;
  onIndicatorContextMenu: (instanceId: string, ref: string | null, x: number, y: number) => void;
}

interface PaneState {
  isAutoScale: boolean;
  collapsed: boolean;
  maximized: boolean;
  hiddenByMaximize: boolean;
}
const FRESH: PaneState = { isAutoScale: true, collapsed: false, maximized: false, hiddenByMaximize: false };

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

// What the legend lays over the chart: its rows, pills and each pane's buttons.
const LEGEND_BOXES = '.qx-legend-row, .qx-legend-compare, .qx-legend-pill, .qx-legend-toolbar';

/** The boxes of `shown` in the chart's pixels (the legend layer lies over the chart). */
function legendBoxes(root: HTMLElement, shown: readonly HTMLElement[]): Rect[] {
  const origin = root.getBoundingClientRect();
  const block = (el: HTMLElement) => el.closest('.qx-legend-main, .qx-legend-sub')?.getBoundingClientRect() ?? null;
  return shown.map((el) => shownBox(el.getBoundingClientRect(), block(el), origin)).filter((b): b is Rect => b !== null);
}

function paneSignature(panes: readonly PaneMetrics[], engine: LegendEngine): string {
  const b = (v: boolean) => (v ? '1' : '0');
  return panes.map((p) => `${p.id}:${b(engine.isPaneAutoScale(p.id))}${b(p.collapsed)}${b(p.maximized)}${b(p.hiddenByMaximize)}|`).join('');
}

export function Legend(p: LegendProps) {
  const { t, themeMode, priceColors } = usePreferences();
  const { engine } = p;
  // Swatches and values in the colours the chart draws the lines in, readable on its background.
  const palette = useMemo(() => chartThemeFor(themeMode, priceColors), [themeMode, priceColors]);
  const drawn = (color: string) => studyColor(palette, color);
  const [collapsed, setCollapsed] = useState(false);
  const [states, setStates] = useState<Record<string, PaneState>>({});
  const rootRef = useRef<HTMLDivElement>(null);
  const signatureRef = useRef('');
  const tRef = useRef(t);
  tRef.current = t;
  const rows: ChartIndicator[] = useMemo(() => buildEngineIndicators(p.indicators, p.catalog), [p.indicators, p.catalog]);
  const metaOf = useMemo(() => new Map(p.catalog.map((m) => [m.kind, m])), [p.catalog]);
  const mainRows = rows.filter((r) => r.paneId === 'main');
  const subRows = rows.filter((r) => r.paneId !== 'main');
  const stateOf = (id: string) => states[id] ?? FRESH;

  // Values and placement: written into the elements, never through React state.
  useEffect(() => {
    const root = rootRef.current;
    if (!engine || !root) return undefined;
    const writeValues = (r: ChartReadout | null) => {
      for (const cell of root.querySelectorAll<HTMLElement>('[data-value-of]')) {
        const [instanceId = '', outputKey = ''] = (cell.dataset['valueOf'] ?? '').split('|');
        const row = rows.find((x) => x.instanceId === instanceId);
        const meta = row ? metaOf.get(row.kind) : undefined;
        if (!r || !row) {
          cell.textContent = '--';
          continue;
        }
        const v = engine.getIndicatorValueAt(instanceId, outputKey, r.barIndex);
        if (row.kind === 'VWAP' && !Number.isFinite(v)) {
          cell.textContent = tRef.current('pane.indicatorWarming');
          continue;
        }
        const hint = meta?.scaleHint as { compactAxis?: boolean; precision?: number } | undefined;
        cell.textContent = formatIndicatorValue(v, row.paneId === 'main', hint?.compactAxis === true, hint?.precision ?? 2, (x) =>
          engine.priceScale.formatPrice(x),
        );
      }
      // Wider values may no longer fit their row: looked at once the page has laid them out.
      if (fitFrame === 0 && typeof requestAnimationFrame !== 'undefined') {
        fitFrame = requestAnimationFrame(() => {
          fitFrame = 0;
          fitRows(root.querySelectorAll<HTMLElement>('.qx-legend-row'), false);
        });
      }
    };
    let fitFrame = 0;
    const px = (v: number) => `${v}px`;
    const show = (el: HTMLElement, shown: boolean) => (el.style.display = shown ? '' : 'none');
    // Where the rows and buttons go (legend_fit.ts); each row then fits the room it has.
    const place = (panes: readonly PaneMetrics[]) => {
      const axisW = engine.getLayout().priceAxisRect.width;
      const at = legendPlacement(panes, axisW, p.showHud ? 76 : 8);
      const block = root.querySelector<HTMLElement>('.qx-legend-main');
      if (block) {
        block.style.maxHeight = px(at.mainBlock.maxHeight);
        show(block, at.mainBlock.shown);
      }
      for (const sub of at.subs) {
        const row = root.querySelector<HTMLElement>(`[data-sub-row="${CSS.escape(sub.id)}"]`);
        const bar = root.querySelector<HTMLElement>(`[data-sub-toolbar="${CSS.escape(sub.id)}"]`);
        if (bar) {
          show(bar, sub.buttonsShown);
          bar.style.top = px(sub.top);
          bar.style.right = px(at.buttonsRight);
        }
        if (row) {
          show(row, sub.rowShown);
          row.style.top = px(sub.top);
          row.style.maxHeight = px(sub.rowMaxHeight);
          row.style.right = px(subRowRight(axisW, bar && sub.buttonsShown ? bar.offsetWidth : null));
        }
      }
      const sig = paneSignature(panes, engine);
      if (sig !== signatureRef.current) {
        signatureRef.current = sig;
        const next: Record<string, PaneState> = {};
        for (const x of panes) next[x.id] = { isAutoScale: engine.isPaneAutoScale(x.id), collapsed: x.collapsed, maximized: x.maximized, hiddenByMaximize: x.hiddenByMaximize };
        setStates(next);
      }
    };
    // The chart writes its labels around what the legend covers. Its rows change size as
    // values are written and panes are laid out; an observer tells when, after layout, so
    // no crosshair move has to measure anything.
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => reportBoxes());
    // Observing an element reports it once, so only the ones not yet watched are added.
    const watched = new Set<Element>();
    const reportBoxes = () => {
      const all = [...root.querySelectorAll<HTMLElement>(LEGEND_BOXES)];
      engine.setOverlayBoxes(legendBoxes(root, all.filter((el) => el.offsetParent !== null)));
      // What the chart now keeps its labels off, for a reader that must know it is current.
      root.dataset.chartBoxes = JSON.stringify(engine.getOverlayBoxes());
      if (!sizes) return;
      for (const el of watched) {
        if (el.isConnected) continue;
        sizes.unobserve(el);
        watched.delete(el);
      }
      for (const el of all) {
        if (watched.has(el)) continue;
        watched.add(el);
        sizes.observe(el);
      }
    };
    const placeAndReport = (panes: readonly PaneMetrics[]) => {
      place(panes);
      fitRows(root.querySelectorAll<HTMLElement>('.qx-legend-row'), true);
      reportBoxes();
    };
    const offReadout = engine.onReadoutChange(writeValues);
    const offLayout = engine.onPaneLayoutChange(placeAndReport);
    const offScale = engine.onScaleStateChange(() => placeAndReport(engine.getLayout().panes));
    writeValues(engine.getCurrentReadout());
    placeAndReport(engine.getLayout().panes);
    return () => {
      offReadout();
      offLayout();
      offScale();
      if (fitFrame !== 0) cancelAnimationFrame(fitFrame);
      sizes?.disconnect();
      engine.setOverlayBoxes([]);
    };
  }, [engine, rows, metaOf, p.compareItems.length, p.showHud, collapsed]);

  const defaultOutput = (row: ChartIndicator) => (row.kind === 'MACD' ? 'dif' : (row.series[0]?.outputKey ?? 'value'));
  const contextMenu = (row: ChartIndicator, outputKey: string | null) => (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const referable = row.visible && isReferenceableIndicatorKind(row.kind);
    const ref = referable ? `indicator:${row.specHash}:${outputKey ?? defaultOutput(row)}` : null;
    p.onIndicatorContextMenu(row.instanceId, ref, e.clientX, e.clientY);
  };

  const indicatorRow = (row: ChartIndicator) => {
    const series = row.series.filter((s) => !(row.kind === 'RS' && s.outputKey === 'ma' && !(Number(row.params?.['maPeriod'] ?? 20) > 0)));
    const scaleTag = row.scaleBinding === 'OWN_SCALE'
      ? { text: t('legend.ownTag'), title: t('legend.ownTitle') }
      : row.scaleBinding === 'NO_SCALE'
        ? { text: t('legend.noScaleTag'), title: t('legend.noScaleTitle') }
        : null;
    return (
      <div
        className={`qx-legend-row${row.visible ? '' : ' dimmed'}`}
        data-instance={row.instanceId}
        onDoubleClick={(e) => {
          e.stopPropagation();
          p.onEditSettings(row.instanceId);
        }}
        onContextMenu={contextMenu(row, null)}>
        <span className="qx-legend-swatch" style={{ background: drawn(row.series[0]?.color ?? '#94a3b8') }} />
        <button
          type="button"
          className="qx-legend-title"
          title={t('legend.editTitle')}
          onClick={(e) => {
            e.stopPropagation();
            p.onEditSettings(row.instanceId);
          }}>
          {row.title}
        </button>
        {scaleTag && (
          <span className="qx-legend-tag" title={scaleTag.title}>
            {scaleTag.text}
          </span>
        )}
        {series.map((s) => (
          <span key={s.outputKey} className="qx-legend-value" style={{ color: drawn(s.color) }} onContextMenu={contextMenu(row, s.outputKey)}>
            {series.length > 1 && <span className="qx-legend-value-label">{s.label} </span>}
            <span data-value-of={`${row.instanceId}|${s.outputKey}`}>--</span>
          </span>
        ))}
        <span className="qx-legend-actions">
          <button type="button" title={t(row.visible ? 'legend.hide' : 'legend.show')} aria-label={t(row.visible ? 'legend.hide' : 'legend.show')} onClick={(e) => (stop(e), p.onToggleVisibility(row.instanceId))}>
            {row.visible ? '◉' : '○'}
          </button>
          <button type="button" title={t('legend.settings')} aria-label={t('legend.settings')} onClick={(e) => (stop(e), p.onEditSettings(row.instanceId))}>
            ⚙
          </button>
          <button type="button" title={t('legend.remove')} aria-label={t('legend.remove')} onClick={(e) => (stop(e), p.onRemove(row.instanceId))}>
            ×
          </button>
        </span>
      </div>
    );
  };

  const showMain = p.compareItems.length > 0 || mainRows.length > 0;
  const pillNeeded = mainRows.length >= (p.isMultiPane ? 1 : 2);
  return (
    <div className="qx-legend-layer" ref={rootRef}>
      {showMain && (
        <div className={`qx-legend-main${p.showHud ? ' with-hud' : ''}`}>
          {p.compareItems.map((c) => (
            <div
              key={c.symbolId}
              className={`qx-legend-compare ${c.status}`}
              data-symbol={c.symbolId}
              title={c.status === 'error' ? t('legend.compareFailed', { symbol: c.symbolId }) : c.symbolId}
              onPointerDown={stop}>
              <span className="qx-legend-compare-line" style={{ background: c.color }} />
              <span className="qx-legend-tag">{t('legend.compareTag')}</span>
              <span style={{ color: c.color }}>{c.label}</span>
              {c.status === 'loading' && <span className="qx-legend-note">{t('legend.compareLoading')}</span>}
              {c.status === 'error' && <span className="qx-legend-note">{t('legend.compareNoData')}</span>}
              <button
                type="button"
                title={t('legend.compareRemove', { label: c.label })}
                aria-label={t('legend.compareRemove', { label: c.label })}
                onPointerDown={stop}
                onClick={(e) => (stop(e), p.onRemoveCompare?.(c.symbolId))}>
                ×
              </button>
            </div>
          ))}
          {p.compareItems.length > 1 && (
            <button type="button" className="qx-legend-pill qx-legend-clear" title={t('legend.compareClearTitle')} onPointerDown={stop} onClick={(e) => (stop(e), p.onClearCompares?.())}>
              {t('legend.compareClear')}
            </button>
          )}
          {collapsed ? (
            mainRows.length > 0 && (
              <button type="button" className="qx-legend-pill qx-legend-expand" title={t('legend.expand')} onClick={(e) => (stop(e), setCollapsed(false))}>
                {t('legend.count', { n: mainRows.length })}
              </button>
            )
          ) : (
            <>
              {mainRows.map((r) => (
                <div key={r.instanceId}>{indicatorRow(r)}</div>
              ))}
              {pillNeeded && (
                <button type="button" className="qx-legend-pill qx-legend-collapse" title={t('legend.collapse')} onClick={(e) => (stop(e), setCollapsed(true))}>
                  ‹
                </button>
              )}
            </>
          )}
        </div>
      )}
      {subRows.map((row, i) => {
        const st = stateOf(row.instanceId);
        return (
          <div key={row.instanceId}>
            <div className="qx-legend-sub" data-sub-row={row.instanceId}>
              {indicatorRow(row)}
            </div>
            {engine && (
              <div className="qx-legend-toolbar" data-sub-toolbar={row.instanceId} onPointerDown={stop}>
                <button
                  type="button"
                  className={st.isAutoScale ? 'active' : ''}
                  aria-pressed={st.isAutoScale}
                  title={st.isAutoScale ? t('legend.subAutoOn') : t('legend.subAutoOff')}
                  onClick={(e) => (stop(e), engine.togglePaneAutoScale(row.instanceId))}>
                  A
                </button>
                {p.onMoveIndicator && subRows.length >= 2 && (
                  <>
                    <button type="button" title={t('legend.moveUp')} aria-label={t('legend.moveUp')} disabled={i === 0} onClick={(e) => (stop(e), p.onMoveIndicator?.(row.instanceId, -1))}>
                      ↑
                    </button>
                    <button
                      type="button"
                      title={t('legend.moveDown')}
                      aria-label={t('legend.moveDown')}
                      disabled={i === subRows.length - 1}
                      onClick={(e) => (stop(e), p.onMoveIndicator?.(row.instanceId, 1))}>
                      ↓
                    </button>
                  </>
                )}
                <button
                  type="button"
                  title={st.collapsed ? t('legend.paneExpand') : t('legend.paneCollapse')}
                  aria-label={st.collapsed ? t('legend.paneExpand') : t('legend.paneCollapse')}
                  onClick={(e) => (stop(e), engine.togglePaneCollapsed(row.instanceId))}>
                  {st.collapsed ? '▸' : '▾'}
                </button>
                <button
                  type="button"
                  title={st.maximized ? t('legend.paneRestore') : t('legend.paneMaximize')}
                  aria-label={st.maximized ? t('legend.paneRestore') : t('legend.paneMaximize')}
                  onClick={(e) => (stop(e), engine.togglePaneMaximized(row.instanceId))}>
                  ⤢
                </button>
                <button type="button" title={t('legend.remove')} aria-label={t('legend.remove')} onClick={(e) => (stop(e), p.onRemove(row.instanceId))}>
                  ×
                </button>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
