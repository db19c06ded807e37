// The side panel that lists the active pane's drawings, first drawn first, with their
// state and per-row actions.

import { Icon } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { drawingTitle, symbolCode, treeRowDetail } from './style_edit';
import type { DrawingObject } from '.';
import type { DrawingPatch } from './FloatingDrawingToolbar';

export interface DrawingObjectTreeProps {
  symbolId: string;
  timeframe: string;
  drawings: readonly DrawingObject[];
  selectedId: string | null;
  onClose: () => void;
  onSelect: (id: string) => void;
  onUpdate: (id: string, patch: DrawingPatch) => void;
  onOpenSettings: (id: string) => void;
  onDelete: (id: string) => void;
}

export function DrawingObjectTree(p: DrawingObjectTreeProps) {
  const { locale } = usePreferences();
  const zh = locale !== 'en';
  const L = (a: string, b: string) => (zh ? a : b);
  return (
    <aside className="qx-side-panel qx-draw-tree" data-panel="objects" aria-label={L('画线对象树', 'Drawings Object Tree')} onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-side-panel-head qx-draw-tree-head">
        <span>{`${L('画线对象树', 'Drawings Object Tree')} · ${symbolCode(p.symbolId)} · ${p.timeframe} (${p.drawings.length})`}</span>
        <button type="button" className="qx-icon-button" title={L('收起对象树', 'Close object tree')} aria-label={L('收起对象树', 'Close object tree')} onClick={p.onClose}>
          <Icon name="close" />
        </button>
      </div>
      {p.drawings.length === 0 ? (
        <div className="qx-draw-tree-empty">{L('暂无画线', 'No drawings')}</div>
      ) : (
        <ul className="qx-draw-tree-list">
          {p.drawings.map((d) => {
            const kindName = drawingKindLabel(d.kind, locale);
            const selected = d.id === p.selectedId;
            return (
              <li key={d.id} className={`qx-draw-tree-row${selected ? ' selected' : ''}${d.hidden ? ' hidden' : ''}`} data-drawing-id={d.id}>
                <span className="qx-draw-dot" style={{ background: d.style.color }} />
                <button type="button" className="qx-draw-tree-info" aria-pressed={selected} onClick={() => p.onSelect(d.id)}>
                  <span className="qx-draw-tree-name">{drawingTitle(d, kindName, true)}</span>
                  <span className="qx-draw-tree-detail">{treeRowDetail(d, p.timeframe, kindName, zh)}</span>
                </button>
                <span className="qx-draw-tree-actions">
                  <button type="button" className={`qx-icon-button${d.hidden ? ' active' : ''}`} aria-pressed={d.hidden === true} title={d.hidden ? L('显示', 'Show') : L('隐藏', 'Hide')} aria-label={d.hidden ? L('显示', 'Show') : L('隐藏', 'Hide')} onClick={() => p.onUpdate(d.id, { hidden: !d.hidden })}>
                    <Icon name={d.hidden ? 'eyeOff' : 'eye'} />
                  </button>
                  <button type="button" className={`qx-icon-button${d.locked ? ' active' : ''}`} aria-pressed={d.locked} title={d.locked ? L('解锁画线', 'Unlock Drawing') : L('锁定画线', 'Lock Drawing')} aria-label={d.locked ? L('解锁画线', 'Unlock Drawing') : L('锁定画线', 'Lock Drawing')} onClick={() => p.onUpdate(d.id, { locked: !d.locked })}>
                    <Icon name={d.locked ? 'lock' : 'unlock'} />
                  </button>
                  <button type="button" className="qx-icon-button" title={L('重命名与属性设置...', 'Rename / Properties...')} aria-label={L('重命名与属性设置...', 'Rename / Properties...')} onClick={() => p.onOpenSettings(d.id)}>
                    <Icon name="settings" />
                  </button>
                  <button type="button" className="qx-icon-button danger" disabled={d.locked} title={d.locked ? L('请先解锁后再删除', 'Unlock before deleting') : L('删除', 'Del')} aria-label={d.locked ? L('请先解锁后再删除', 'Unlock before deleting') : L('删除', 'Del')} onClick={() => p.onDelete(d.id)}>
                    <Icon name="trash" />
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}
