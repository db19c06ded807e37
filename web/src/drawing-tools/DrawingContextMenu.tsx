// The menu a right click on a drawing opens: settings, plan actions, lock, hide, order
// and delete. It closes on any outside press, wheel turn or Escape.

import { useEffect, useRef } from 'react';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { firstPlanReference } from '../../chart-engine/drawing_model';
import { contextMenuPlacement, CONTEXT_MENU_WIDTH, drawingTitle } from './style_edit';
import type { DrawingObject } from '../../chart-engine/drawing_model';

export interface DrawingContextMenuProps {
  x: number;
  y: number;
  drawing: DrawingObject;
  onClose: () => void;
  onOpenSettings: (id: string) => void;
  onAddPlan?: (reference: string) => void;
  onPositionPlan?: () => void;
  onToggleLock: (id: string, locked: boolean) => void;
  onHide: (id: string) => void;
  onBringToFront: (id: string) => void;
  onSendToBack: (id: string) => void;
  onDelete: (id: string) => void;
}

export function DrawingContextMenu(p: DrawingContextMenuProps) {
  const { t, locale } = usePreferences();
  const ref = useRef<HTMLDivElement | null>(null);
  const { onClose, drawing: d } = p;
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('wheel', onClose, { capture: true, passive: true });
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('wheel', onClose, { capture: true });
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  const at = contextMenuPlacement(p.x, p.y, { width: window.innerWidth, height: window.innerHeight });
  const planRef = firstPlanReference(d);
  const position = d.kind === 'LongPosition' || d.kind === 'ShortPosition';
  const item = (label: string, action: () => void, disabled = false, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={`qx-draw-menu-item${danger ? ' danger' : ''}`}
      disabled={disabled}
      onClick={() => {
        action();
        onClose();
      }}>
      {label}
    </button>
  );
  return (
    <div
      ref={ref}
      className="qx-draw-menu"
      role="menu"
      style={{ left: at.left, top: at.top, width: CONTEXT_MENU_WIDTH }}
      onPointerDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}>
      <div className="qx-draw-menu-head">
        <span className="qx-draw-dot" style={{ background: d.style.color }} />
        <span>{drawingTitle(d, drawingKindLabel(d.kind, locale))}</span>
      </div>
      {item(t('draw.renameProperties'), () => p.onOpenSettings(d.id))}
      {position && p.onPositionPlan && item(t('draw.createPlanPosition'), () => p.onPositionPlan?.())}
      {planRef !== undefined && p.onAddPlan && item(t('draw.addTradePlan'), () => p.onAddPlan?.(planRef))}
      <div className="qx-draw-menu-sep" role="separator" />
      {item(d.locked ? t('draw.unlockDrawing') : t('draw.lockDrawing'), () => p.onToggleLock(d.id, !d.locked))}
      {item(t('draw.hideDrawing'), () => p.onHide(d.id))}
      {item(t('draw.ctxFront'), () => p.onBringToFront(d.id))}
      {item(t('draw.ctxBack'), () => p.onSendToBack(d.id))}
      <div className="qx-draw-menu-sep" role="separator" />
      {item(d.locked ? t('draw.deleteLocked') : t('draw.modalDelete'), () => p.onDelete(d.id), d.locked, true)}
    </div>
  );
}
