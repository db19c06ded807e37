// The strip that floats over the active pane while a drawing is selected: its colours,
// width and dash, plan actions, lock, hide, settings and delete.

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
import { toolbarPlace, type PlaceBox } from './toolbar_place';

export type DrawingPatch = Partial<Pick<DrawingObject, 'name' | 'anchors' | 'style' | 'hidden' | 'locked' | 'visibleTimeframes'>>;
export interface UpdateOptions {
  coalesceKey?: string;
  expectedRevision?: number;
}

export interface FloatingDrawingToolbarProps {
  drawing: DrawingObject | null;
  onUpdate: (id: string, patch: DrawingPatch, options?: UpdateOptions) => void;
  onOpenSettings: (id: string) => void;
  onDelete: (id: string) => void;
  onAddPlan?: (reference: string) => void;
  onPositionPlan?: (id: string) => void;
}

// What of a pane's legends the toolbar keeps off: the price pane's rows, each indicator
// pane's row, and the buttons of each pane.
const LEGENDS = '.qx-legend-main, .qx-legend-sub, .qx-legend-toolbar';

/**
 * Keeps the toolbar off its pane's legends (see toolbar_place.ts), measured after every
 * render and whenever the pane, a legend or the toolbar changes size.
 */
function useClearOfLegend(ref: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    const pane = el?.parentElement;
    if (!el || !pane) return undefined;
    const place = () => {
      const p = pane.getBoundingClientRect();
      const legends: PlaceBox[] = [];
      for (const block of pane.querySelectorAll<HTMLElement>(LEGENDS)) {
        if (block.offsetParent === null) continue;
        const r = block.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) legends.push({ left: r.left - p.left, top: r.top - p.top, width: r.width, height: r.height });
      }
      const { left, top } = toolbarPlace({ width: p.width, height: p.height }, { width: el.offsetWidth, height: el.offsetHeight }, legends);
      el.style.left = `${left}px`;
      el.style.top = `${top}px`;
      el.style.transform = 'none';
    };
    place();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(place);
    observer.observe(pane);
    observer.observe(el);
    for (const block of pane.querySelectorAll(LEGENDS)) observer.observe(block);
    // An indicator pane's legend moves with its pane without changing size.
    const moves = typeof MutationObserver === 'undefined' ? null : new MutationObserver(place);
    const layer = pane.querySelector('.qx-legend-layer');
    if (moves && layer) moves.observe(layer, { subtree: true, attributes: true, attributeFilter: ['style'] });
    return () => {
      observer.disconnect();
      moves?.disconnect();
    };
  });
}

export function FloatingDrawingToolbar({ drawing, onUpdate, onOpenSettings, onDelete, onAddPlan, onPositionPlan }: FloatingDrawingToolbarProps) {
  const { t, locale } = usePreferences();
  const refs = drawing ? planReferences(drawing) : [];
  // The chosen level belongs to one drawing; another drawing, or a level gone, starts at the first.
  const [chosen, setChosen] = useState<{ id: string; ref: string } | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  useClearOfLegend(root);
  if (!drawing) return null;
  const caps = toolCapabilities(drawing.kind);
  const kindName = drawingKindLabel(drawing.kind, locale);
  const id = drawing.id;
  const lineHex = normaliseColour(drawing.style.color, FALLBACK_LINE_COLOUR);
  const fillHex = normaliseColour(drawing.style.fillColor, lineHex);
  const width = drawing.style.lineWidth;
  const position = drawing.kind === 'LongPosition' || drawing.kind === 'ShortPosition';
  const ref = chosen !== null && chosen.id === drawing.id && refs.includes(chosen.ref) ? chosen.ref : refs[0];
  return (
    <div ref={root} className="qx-draw-toolbar" role="toolbar" aria-label={kindName} onPointerDown={(e) => e.stopPropagation()}>
      <span className="qx-draw-toolbar-tag">{drawingTitle(drawing, kindName)}</span>
      <span className="qx-draw-divider" />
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
            className="qx-draw-select"
            title={t('draw.lineWidth')}
            aria-label={t('draw.lineWidth')}
            value={String(width)}
            onChange={(e) => onUpdate(id, { style: { ...drawing.style, lineWidth: Number(e.target.value) } })}>
            {widthChoices(width).map((w) => (
              <option key={w} value={String(w)}>{`${w}px`}</option>
            ))}
          </select>
          <select
            className="qx-draw-select"
            title={t('draw.lineStyle')}
            aria-label={t('draw.lineStyle')}
            value={dashKeyOf(drawing.style.lineDash)}
            onChange={(e) => onUpdate(id, { style: withDash(drawing.style, DASH_PATTERNS[e.target.value as DashKey]) })}>
            <option value="solid">{t('draw.dashSolid')}</option>
            <option value="dash">{t('draw.dashDashed')}</option>
            <option value="dot">{t('draw.dashDotted')}</option>
          </select>
          <span className="qx-draw-divider" />
        </>
      )}
      {position && onPositionPlan && (
        <button type="button" className="qx-btn qx-draw-plan" onClick={() => onPositionPlan(id)}>
          {`⚡ ${t('draw.createPlanPosition')}`}
        </button>
      )}
      {refs.length > 1 && (
        <select className="qx-draw-select" aria-label={t('draw.selectPlanLevel')} value={ref} onChange={(e) => setChosen({ id: drawing.id, ref: e.target.value })}>
          {refs.map((r) => (
            <option key={r} value={r}>
              {referenceLabel(drawing, r, locale !== 'en')}
            </option>
          ))}
        </select>
      )}
      {ref !== undefined && onAddPlan && (
        <button type="button" className="qx-btn qx-draw-plan" onClick={() => onAddPlan(ref)}>
          {t('draw.addTradePlan')}
        </button>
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
