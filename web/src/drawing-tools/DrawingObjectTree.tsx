// The side panel that lists the active pane's drawings, first drawn first, with their
// state and per-row actions.

import { Icon } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { drawingTitle, symbolCode, treeRowDetail } from './style_edit';
import type { DrawingObject } from '../../chart-engine/drawing_model';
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
  const { t, locale } = usePreferences();
  return (
    <aside className="qx-side-panel qx-draw-tree" data-panel="objects" aria-label={t('draw.listTitle')} onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-side-panel-head qx-draw-tree-head">
        <span>{`${t('draw.listTitle')} · ${symbolCode(p.symbolId)} · ${p.timeframe} (${p.drawings.length})`}</span>
        <button type="button" className="qx-icon-button" title={t('draw.closeObjectTree')} aria-label={t('draw.closeObjectTree')} onClick={p.onClose}>
          <Icon name="close" />
        </button>
      </div>
      {p.drawings.length === 0 ? (
        <div className="qx-draw-tree-empty">{t('draw.listEmpty')}</div>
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
                  <span className="qx-draw-tree-detail">{treeRowDetail(d, p.timeframe, kindName, t)}</span>
                </button>
                <span className="qx-draw-tree-actions">
                  <button type="button" className={`qx-icon-button${d.hidden ? ' active' : ''}`} aria-pressed={d.hidden === true} title={d.hidden ? t('draw.show') : t('draw.hide')} aria-label={d.hidden ? t('draw.show') : t('draw.hide')} onClick={() => p.onUpdate(d.id, { hidden: !d.hidden })}>
                    <Icon name={d.hidden ? 'eyeOff' : 'eye'} />
                  </button>
                  <button type="button" className={`qx-icon-button${d.locked ? ' active' : ''}`} aria-pressed={d.locked} title={d.locked ? t('draw.unlockDrawing') : t('draw.lockDrawing')} aria-label={d.locked ? t('draw.unlockDrawing') : t('draw.lockDrawing')} onClick={() => p.onUpdate(d.id, { locked: !d.locked })}>
                    <Icon name={d.locked ? 'lock' : 'unlock'} />
                  </button>
                  <button type="button" className="qx-icon-button" title={t('draw.renameProperties')} aria-label={t('draw.renameProperties')} onClick={() => p.onOpenSettings(d.id)}>
                    <Icon name="settings" />
                  </button>
                  <button type="button" className="qx-icon-button danger" disabled={d.locked} title={d.locked ? t('draw.floatLockedTip') : t('draw.deleteShort')} aria-label={d.locked ? t('draw.floatLockedTip') : t('draw.deleteShort')} onClick={() => p.onDelete(d.id)}>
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
