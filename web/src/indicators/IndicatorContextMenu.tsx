// The menu raised by a right click on a pane's indicator (its legend row, value or line):
// settings, visibility, chart labels, an optional trade-plan entry, and removal.

import { useEffect, useRef } from 'react';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { IndicatorInstance } from '../model/records';
import { contextMenuPosition, hasLabelSwitch, withShowLabels } from './indicator_ops';
import './indicators.css';

export interface IndicatorContextMenuProps {
  instance: IndicatorInstance;
  meta: IndicatorMeta | null;
  x: number;
  y: number;
  valueRef: string | null;
  onClose: () => void;
  onOpenSettings: (instanceId: string) => void;
  onToggleVisibility: (instanceId: string) => void;
  onReplace: (instance: IndicatorInstance) => void;
  onRemove: (instanceId: string) => void;
  /** Absent until the trade-plan workbench exists; the entry is then not shown. */
  onAddToPlan?: (valueRef: string) => void;
}

export function IndicatorContextMenu(p: IndicatorContextMenuProps) {
  const { t } = usePreferences();
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = p;
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const { left, top } = contextMenuPosition(p.x, p.y, window.innerWidth, window.innerHeight);
  const inst = p.instance;
  const visible = inst.visible !== false;
  const labelsOn = inst['showLabels'] !== false;
  const labelSwitch = inst.kind === 'FVG' || inst.kind === 'SMC' || (p.meta !== null && hasLabelSwitch(p.meta));
  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };
  return (
    <div
      ref={ref}
      className="qx-ctx-menu qx-ind-ctx"
      role="menu"
      style={{ left, top }}
      onPointerDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}>
      <button type="button" role="menuitem" className="qx-ctx-item" onClick={act(() => p.onOpenSettings(inst.instanceId))}>
        {t('indMenu.settings')}
      </button>
      <button type="button" role="menuitem" className="qx-ctx-item" onClick={act(() => p.onToggleVisibility(inst.instanceId))}>
        {visible ? t('indMenu.hide') : t('indMenu.show')}
      </button>
      {labelSwitch && (
        <button type="button" role="menuitem" className="qx-ctx-item" onClick={act(() => p.onReplace(withShowLabels(inst, !labelsOn)))}>
          {labelsOn ? t('indMenu.hideLabels') : t('indMenu.showLabels')}
        </button>
      )}
      {p.valueRef !== null && p.onAddToPlan && (
        <button type="button" role="menuitem" className="qx-ctx-item" onClick={() => p.onAddToPlan?.(p.valueRef!)}>
          {t('indMenu.addToPlan')}
        </button>
      )}
      <div className="qx-ctx-sep" />
      <button type="button" role="menuitem" className="qx-ctx-item danger" onClick={act(() => p.onRemove(inst.instanceId))}>
        {t('indMenu.remove')}
      </button>
    </div>
  );
}
