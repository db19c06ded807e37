// The menu a right click on a drawing opens: settings, plan actions, lock, hide, order
// and delete. It closes on any outside press, wheel turn or Escape.

import { useEffect, useRef } from 'react';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { firstPlanReference } from '.';
import { contextMenuPlacement, CONTEXT_MENU_WIDTH, drawingTitle } from './style_edit';
import type { DrawingObject } from '.';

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
  const { locale } = usePreferences();
  const L = (zh: string, en: string) => (locale === 'en' ? en : zh);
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
      {item(L('重命名与属性设置...', 'Rename / Properties...'), () => p.onOpenSettings(d.id))}
      {position && p.onPositionPlan && item(L('按此仓位创建计划', 'Create plan from position'), () => p.onPositionPlan?.())}
      {planRef !== undefined && p.onAddPlan && item(L('添加到交易计划', 'Add to trade plan'), () => p.onAddPlan?.(planRef))}
      <div className="qx-draw-menu-sep" role="separator" />
      {item(d.locked ? L('解锁画线', 'Unlock Drawing') : L('锁定画线', 'Lock Drawing'), () => p.onToggleLock(d.id, !d.locked))}
      {item(L('隐藏画线', 'Hide Drawing'), () => p.onHide(d.id))}
      {item(L('置于顶层', 'Bring to Front'), () => p.onBringToFront(d.id))}
      {item(L('置于底层', 'Send to Back'), () => p.onSendToBack(d.id))}
      <div className="qx-draw-menu-sep" role="separator" />
      {item(d.locked ? L('删除画线（已锁定）', 'Delete (Locked)') : L('删除画线', 'Delete Drawing'), () => p.onDelete(d.id), d.locked, true)}
    </div>
  );
}
