// The strip that floats over the active pane while a drawing is selected: its colours,
// width and dash, plan actions, lock, hide, settings and delete. In a small pane it takes a
// compact form that keeps every control: the selects stand behind small menus
// (ToolbarMenus.tsx) and the "+" names the level its plan will use.

import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Icon } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { planReferences, referenceLabel, toolCapabilities } from '../../chart-engine/drawing_model';
import {
  dashKeyOf,
  DASH_PATTERNS,
  drawingTitle,
  FALLBACK_LINE_COLOUR,
  normaliseColour,
  widthChoices,
  withDash,
  withFillColour,
  withLineColour,
  type DashKey,
} from './style_edit';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { stillClear, toolbarPlace, toolbarSpot, type PlaceBox, type ToolbarScene } from './toolbar_place';
import { PlanLevelMenu, StrokeMenu } from './ToolbarMenus';
import type { ChartEngine } from '../../chart-engine/engine';
import type { Rect } from '../../chart-engine/panes';

export type DrawingPatch = Partial<Pick<DrawingObject, 'name' | 'anchors' | 'style' | 'hidden' | 'locked' | 'visibleTimeframes'>>;
export interface UpdateOptions {
  coalesceKey?: string;
  expectedRevision?: number;
}

export interface FloatingDrawingToolbarProps {
  drawing: DrawingObject | null;
  /** The chart of the pane the drawing is on, whose drawing and labels the toolbar keeps off. */
  chart?: ToolbarChart | null;
  onUpdate: (id: string, patch: DrawingPatch, options?: UpdateOptions) => void;
  onOpenSettings: (id: string) => void;
  onDelete: (id: string) => void;
  onAddPlan?: (reference: string) => void;
  onPositionPlan?: (id: string) => void;
}

/** What the toolbar reads of its pane's chart: where the plots are, and what the price
 *  pane shows besides its bars (the drawing it edits and the labels). */
export type ToolbarChart = Pick<ChartEngine, 'getLayout' | 'getPaintedBoxes' | 'onPaintedBoxesChange' | 'onPaneLayoutChange'>;

// What of a pane's legends the toolbar keeps off: the rows of the price pane and of each
// indicator pane, the pills and the buttons of each pane, and the scale switches (in the
// time axis, which a toolbar too big for the plots may reach).
const LEGENDS = '.qx-legend-row, .qx-legend-compare, .qx-legend-pill, .qx-legend-toolbar, .qx-corner-btns';
const BLOCKS = '.qx-legend-main, .qx-legend-sub';
// The drawing's handles stand out of its body by their radius.
const HANDLE_REACH = 6;

/** The boxes of the legends and buttons in `pane`, relative to `origin`, each cut to its
 *  scrolled block. */
function boxesIn(pane: HTMLElement, origin: DOMRect): PlaceBox[] {
  const out: PlaceBox[] = [];
  for (const el of pane.querySelectorAll<HTMLElement>(LEGENDS)) {
    if (el.offsetParent === null) continue;
    const r = el.getBoundingClientRect();
    const block = el.closest(BLOCKS)?.getBoundingClientRect();
    const left = Math.max(r.left, block?.left ?? -Infinity);
    const top = Math.max(r.top, block?.top ?? -Infinity);
    const right = Math.min(r.right, block?.right ?? Infinity);
    const bottom = Math.min(r.bottom, block?.bottom ?? Infinity);
    if (right > left && bottom > top) out.push({ left: left - origin.left, top: top - origin.top, width: right - left, height: bottom - top });
  }
  return out;
}

/** What the toolbar of `drawingId` must keep off and should avoid in its pane. */
function sceneOf(pane: HTMLElement, chart: ToolbarChart | null, drawingId: string): ToolbarScene | null {
  const origin = pane.getBoundingClientRect();
  const host = pane.querySelector('.qx-chart-pane-canvas')?.getBoundingClientRect();
  if (!chart || !host) return null;
  const dx = host.left - origin.left;
  const dy = host.top - origin.top;
  const at = (r: Rect, grow = 0): PlaceBox => ({ left: r.x + dx - grow, top: r.y + dy - grow, width: r.width + 2 * grow, height: r.height + 2 * grow });
  const painted = chart.getPaintedBoxes();
  const own = painted.drawings.get(drawingId) ?? [];
  const frame = pane.closest('.qx-pane-frame')?.getBoundingClientRect();
  return {
    pane: { width: origin.width, height: origin.height },
    plots: at(chart.getLayout().allPanesRect),
    above: frame ? Math.max(0, origin.top - frame.top) : 0,
    keepOff: [...boxesIn(pane, origin), ...own.map((r) => at(r, HANDLE_REACH))],
    avoid: painted.labels.map((r) => at(r)),
  };
}

/**
 * Keeps the toolbar off what its pane shows (see toolbar_place.ts), placed after every
 * render and whenever the pane, a legend, the chart's layout or what it paints changes.
 * While the same drawing stays selected in a pane of the same size and the toolbar is still
 * clear where it stands, it stays put: it does not follow the chart around while the user
 * pans or edits.
 */
function useClearOfChart(ref: RefObject<HTMLDivElement | null>, chart: ToolbarChart | null, drawingId: string | null): void {
  // The drawing and pane size the toolbar was last placed for.
  const placedFor = useRef('');
  useLayoutEffect(() => {
    const el = ref.current;
    const pane = el?.parentElement;
    if (!el || !pane || drawingId === null) return undefined;
    const measure = (form: 'full' | 'compact') => {
      el.dataset['form'] = form;
      return { width: el.offsetWidth, height: el.offsetHeight };
    };
    const place = () => {
      const p = pane.getBoundingClientRect();
      const key = `${drawingId}|${Math.round(p.width)}x${Math.round(p.height)}`;
      const scene = sceneOf(pane, chart, drawingId);
      let spot: { left: number; top: number; compact: boolean };
      if (!scene) spot = { ...toolbarPlace({ width: p.width, height: p.height }, measure('full'), boxesIn(pane, p)), compact: false };
      else {
        const here = { left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
        if (placedFor.current === key && stillClear(here, scene)) return;
        const full = measure('full');
        const compact = measure('compact');
        spot = toolbarSpot(scene, { full, compact });
      }
      el.dataset['form'] = spot.compact ? 'compact' : 'full';
      el.style.left = `${spot.left}px`;
      el.style.top = `${spot.top}px`;
      el.style.transform = 'none';
      placedFor.current = key;
    };
    place();
    const offPainted = chart?.onPaintedBoxesChange(place);
    const offLayout = chart?.onPaneLayoutChange(place);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(pane);
    for (const block of pane.querySelectorAll(LEGENDS)) observer?.observe(block);
    // An indicator pane's legend moves with its pane without changing size.
    const moves = typeof MutationObserver === 'undefined' ? null : new MutationObserver(place);
    const layer = pane.querySelector('.qx-legend-layer');
    if (moves && layer) moves.observe(layer, { subtree: true, attributes: true, attributeFilter: ['style'] });
    return () => {
      offPainted?.();
      offLayout?.();
      observer?.disconnect();
      moves?.disconnect();
    };
  });
}

export function FloatingDrawingToolbar({ drawing, chart = null, onUpdate, onOpenSettings, onDelete, onAddPlan, onPositionPlan }: FloatingDrawingToolbarProps) {
  const { t, locale } = usePreferences();
  const refs = drawing ? planReferences(drawing) : [];
  // The chosen level belongs to one drawing; another drawing, or a level gone, starts at the first.
  const [chosen, setChosen] = useState<{ id: string; ref: string } | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  useClearOfChart(root, chart, drawing?.id ?? null);
  if (!drawing) return null;
  const caps = toolCapabilities(drawing.kind);
  const kindName = drawingKindLabel(drawing.kind, locale);
  const id = drawing.id;
  const lineHex = normaliseColour(drawing.style.color, FALLBACK_LINE_COLOUR);
  const fillHex = normaliseColour(drawing.style.fillColor, lineHex);
  const width = drawing.style.lineWidth;
  const position = drawing.kind === 'LongPosition' || drawing.kind === 'ShortPosition';
  const ref = chosen !== null && chosen.id === drawing.id && refs.includes(chosen.ref) ? chosen.ref : refs[0];
  const levels = refs.map((r) => ({ ref: r, label: referenceLabel(drawing, r, locale !== 'en') }));
  const refLabel = levels.find((l) => l.ref === ref)?.label ?? '';
  const dash = dashKeyOf(drawing.style.lineDash);
  const setWidth = (w: number) => onUpdate(id, { style: { ...drawing.style, lineWidth: w } });
  const setDash = (k: DashKey) => onUpdate(id, { style: withDash(drawing.style, DASH_PATTERNS[k]) });
  const choose = (r: string) => setChosen({ id: drawing.id, ref: r });
  const addPlanLabel = levels.length > 1 ? t('draw.addTradePlanAt', { level: refLabel }) : t('draw.addTradePlan');
  return (
    <div ref={root} className="qx-draw-toolbar" role="toolbar" aria-label={kindName} onPointerDown={(e) => e.stopPropagation()}>
      <span className="qx-draw-toolbar-tag">{drawingTitle(drawing, kindName)}</span>
      <span className="qx-draw-divider qx-draw-full-only" />
      {caps?.stroke && (
        <>
          <input
            type="color"
            className="qx-draw-colour"
            title={t('draw.strokeTextColor')}
            aria-label={t('draw.strokeTextColor')}
            value={lineHex}
            onChange={(e) => onUpdate(id, { style: withLineColour(drawing, e.target.value, caps.fill) }, { coalesceKey: 'color' })}
          />
          {caps.fill && (
            <input
              type="color"
              className="qx-draw-colour qx-draw-fill"
              title={t('draw.fillBackground')}
              aria-label={t('draw.fillBackground')}
              value={fillHex}
              onChange={(e) => onUpdate(id, { style: withFillColour(drawing, e.target.value) }, { coalesceKey: 'fillColor' })}
            />
          )}
          <select
            className="qx-draw-select qx-draw-full-only"
            title={t('draw.lineWidth')}
            aria-label={t('draw.lineWidth')}
            value={String(width)}
            onChange={(e) => setWidth(Number(e.target.value))}>
            {widthChoices(width).map((w) => (
              <option key={w} value={String(w)}>{`${w}px`}</option>
            ))}
          </select>
          <select
            className="qx-draw-select qx-draw-full-only"
            title={t('draw.lineStyle')}
            aria-label={t('draw.lineStyle')}
            value={dash}
            onChange={(e) => setDash(e.target.value as DashKey)}>
            <option value="solid">{t('draw.dashSolid')}</option>
            <option value="dash">{t('draw.dashDashed')}</option>
            <option value="dot">{t('draw.dashDotted')}</option>
          </select>
          <StrokeMenu colour={lineHex} width={width} dash={dash} onWidth={setWidth} onDash={setDash} />
          <span className="qx-draw-divider" />
        </>
      )}
      {position && onPositionPlan && (
        <button
          type="button"
          className="qx-btn qx-draw-plan"
          aria-label={`⚡ ${t('draw.createPlanPosition')}`}
          title={t('draw.createPlanPosition')}
          onClick={() => onPositionPlan(id)}>
          ⚡<span className="qx-draw-full-only">{` ${t('draw.createPlanPosition')}`}</span>
        </button>
      )}
      {refs.length > 1 && (
        <select className="qx-draw-select qx-draw-full-only" aria-label={t('draw.selectPlanLevel')} value={ref} onChange={(e) => choose(e.target.value)}>
          {levels.map((l) => (
            <option key={l.ref} value={l.ref}>
              {l.label}
            </option>
          ))}
        </select>
      )}
      {ref !== undefined && onAddPlan && (
        <span className="qx-draw-plan-add">
          <button type="button" className="qx-btn qx-draw-plan" aria-label={addPlanLabel} title={addPlanLabel} onClick={() => onAddPlan(ref)}>
            <span className="qx-draw-full-only">{t('draw.addTradePlan')}</span>
            <span className="qx-draw-compact-only" aria-hidden="true">
              <Icon name="plus" />
              {levels.length > 1 && <span className="qx-draw-plan-level">{refLabel}</span>}
            </span>
          </button>
          {levels.length > 1 && <PlanLevelMenu levels={levels} current={ref} onChoose={choose} />}
        </span>
      )}
      <button
        type="button"
        className={`qx-icon-button${drawing.locked ? ' active' : ''}`}
        aria-pressed={drawing.locked}
        aria-label={t('draw.lockDrawing')}
        title={drawing.locked ? t('draw.unlockDrawing') : t('draw.lockDrawing')}
        onClick={() => onUpdate(id, { locked: !drawing.locked })}>
        <Icon name={drawing.locked ? 'lock' : 'unlock'} />
      </button>
      <button
        type="button"
        className={`qx-icon-button${drawing.hidden ? ' active' : ''}`}
        aria-pressed={drawing.hidden === true}
        aria-label={t('draw.hideDrawing')}
        title={drawing.hidden ? t('draw.show') : t('draw.hideDrawing')}
        onClick={() => onUpdate(id, { hidden: !drawing.hidden })}>
        <Icon name={drawing.hidden ? 'eyeOff' : 'eye'} />
      </button>
      <button
        type="button"
        className="qx-icon-button"
        aria-label={t('draw.modalTitle')}
        title={t('draw.renameProperties')}
        onClick={() => onOpenSettings(id)}>
        <Icon name="settings" />
      </button>
      <button
        type="button"
        className="qx-icon-button danger"
        aria-label={t('draw.modalDelete')}
        title={drawing.locked ? t('draw.floatLockedTip') : t('draw.modalDelete')}
        disabled={drawing.locked}
        onClick={() => onDelete(id)}>
        <Icon name="trash" />
      </button>
    </div>
  );
}
