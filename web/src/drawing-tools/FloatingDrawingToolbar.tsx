// The strip that floats over the chart stage while a drawing is selected: its colours,
// width and dash, plan actions, lock, hide, settings and delete.

import { useState } from 'react';
import { Icon } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { planReferences, referenceLabel, toolCapabilities } from '.';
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
import type { DrawingObject } from '.';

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

export function FloatingDrawingToolbar({ drawing, onUpdate, onOpenSettings, onDelete, onAddPlan, onPositionPlan }: FloatingDrawingToolbarProps) {
  const { locale } = usePreferences();
  const L = (zh: string, en: string) => (locale === 'en' ? en : zh);
  const refs = drawing ? planReferences(drawing) : [];
  // The chosen level belongs to one drawing; another drawing, or a level gone, starts at the first.
  const [chosen, setChosen] = useState<{ id: string; ref: string } | null>(null);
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
    <div className="qx-draw-toolbar" role="toolbar" aria-label={kindName} onPointerDown={(e) => e.stopPropagation()}>
      <span className="qx-draw-toolbar-tag">{drawingTitle(drawing, kindName)}</span>
      <span className="qx-draw-divider" />
      {caps?.stroke && (
        <>
          <input
            type="color"
            className="qx-draw-colour"
            title={L('线条 / 文字颜色', 'Stroke / Text Color')}
            aria-label={L('线条 / 文字颜色', 'Stroke / Text Color')}
            value={lineHex}
            onChange={(e) => onUpdate(id, { style: withLineColour(drawing, e.target.value, caps.fill) }, { coalesceKey: 'color' })}
          />
          {caps.fill && (
            <input
              type="color"
              className="qx-draw-colour qx-draw-fill"
              title={L('填充背景色', 'Fill Background')}
              aria-label={L('填充背景色', 'Fill Background')}
              value={fillHex}
              onChange={(e) => onUpdate(id, { style: withFillColour(drawing, e.target.value) }, { coalesceKey: 'fillColor' })}
            />
          )}
          <select
            className="qx-draw-select"
            title={L('线宽', 'Line Width')}
            aria-label={L('线宽', 'Line Width')}
            value={String(width)}
            onChange={(e) => onUpdate(id, { style: { ...drawing.style, lineWidth: Number(e.target.value) } })}>
            {widthChoices(width).map((w) => (
              <option key={w} value={String(w)}>{`${w}px`}</option>
            ))}
          </select>
          <select
            className="qx-draw-select"
            title={L('线型', 'Line Style')}
            aria-label={L('线型', 'Line Style')}
            value={dashKeyOf(drawing.style.lineDash)}
            onChange={(e) => onUpdate(id, { style: withDash(drawing.style, DASH_PATTERNS[e.target.value as DashKey]) })}>
            <option value="solid">{L('实线', 'Solid')}</option>
            <option value="dash">{L('虚线', 'Dashed')}</option>
            <option value="dot">{L('点线', 'Dotted')}</option>
          </select>
          <span className="qx-draw-divider" />
        </>
      )}
      {position && onPositionPlan && (
        <button type="button" className="qx-btn qx-draw-plan" onClick={() => onPositionPlan(id)}>
          {`⚡ ${L('按此仓位创建计划', 'Create plan from position')}`}
        </button>
      )}
      {refs.length > 1 && (
        <select className="qx-draw-select" aria-label={L('选择计划绑定档位', 'Select plan level')} value={ref} onChange={(e) => setChosen({ id: drawing.id, ref: e.target.value })}>
          {refs.map((r) => (
            <option key={r} value={r}>
              {referenceLabel(drawing, r, locale !== 'en')}
            </option>
          ))}
        </select>
      )}
      {ref !== undefined && onAddPlan && (
        <button type="button" className="qx-btn qx-draw-plan" onClick={() => onAddPlan(ref)}>
          {L('添加到交易计划', 'Add to trade plan')}
        </button>
      )}
      <button
        type="button"
        className={`qx-icon-button${drawing.locked ? ' active' : ''}`}
        aria-pressed={drawing.locked}
        aria-label={L('锁定画线', 'Lock Drawing')}
        title={drawing.locked ? L('解锁画线', 'Unlock Drawing') : L('锁定画线', 'Lock Drawing')}
        onClick={() => onUpdate(id, { locked: !drawing.locked })}>
        <Icon name={drawing.locked ? 'lock' : 'unlock'} />
      </button>
      <button
        type="button"
        className={`qx-icon-button${drawing.hidden ? ' active' : ''}`}
        aria-pressed={drawing.hidden === true}
        aria-label={L('隐藏画线', 'Hide Drawing')}
        title={drawing.hidden ? L('显示', 'Show') : L('隐藏画线', 'Hide Drawing')}
        onClick={() => onUpdate(id, { hidden: !drawing.hidden })}>
        <Icon name={drawing.hidden ? 'eyeOff' : 'eye'} />
      </button>
      <button
        type="button"
        className="qx-icon-button"
        aria-label={L('画线属性设置', 'Drawing Settings')}
        title={L('重命名与属性设置...', 'Rename / Properties...')}
        onClick={() => onOpenSettings(id)}>
        <Icon name="settings" />
      </button>
      <button
        type="button"
        className="qx-icon-button danger"
        aria-label={L('删除画线', 'Delete Drawing')}
        title={drawing.locked ? L('请先解锁后再删除', 'Unlock before deleting') : L('删除画线', 'Delete Drawing')}
        disabled={drawing.locked}
        onClick={() => onDelete(id)}>
        <Icon name="trash" />
      </button>
    </div>
  );
}
