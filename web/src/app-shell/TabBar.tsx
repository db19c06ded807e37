// The row of workspace tabs above the charts: select, add, close, rename in place and
// reorder by dragging. The bar reads the tabs from the window's workspace store and
// renames and reorders them there; selecting, adding and closing go through the shell,
// which closes what points into the tab it leaves.

import { useEffect, useRef, useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { defaultTabTitle, shownTabTitle, tabMarket } from './tab_titles';
import { useWorkspace, useWorkspaceDispatch } from '../state/use_workspace';
import type { WorkspaceTab } from '../state/workspace_model';

export interface TabBarProps {
  onSelectTab: (id: string) => void;
  onAddTab: () => void;
  onCloseTab: (id: string) => void;
}

/** A press has to travel this far sideways before it becomes a drag. */
const DRAG_START_PX = 5;
/** The dragged tab's centre must pass these shares of a neighbour before they swap. */
const PASS_PREVIOUS = 0.52;
const PASS_NEXT = 0.48;

interface DragState {
  id: string;
  pointerId: number;
  startX: number;
  refX: number;
  dragging: boolean;
}

export function TabBar({ onSelectTab, onAddTab, onCloseTab }: TabBarProps) {
  const { t } = usePreferences();
  const tabs = useWorkspace((s) => s.tabs);
  const activeTabId = useWorkspace((s) => s.activeTabId);
  const dispatch = useWorkspaceDispatch();
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  // Which edit is still open, read by the field's blur: Escape and Enter end it first, so
  // the blur that follows the field's removal commits nothing a second time.
  const editingRef = useRef<string | null>(null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [dragOffset, setDragOffset] = useState(0);
  const tabEls = useRef(new Map<string, HTMLDivElement>());
  const swallowClick = useRef(false);
  const endDrag = useRef<(() => void) | null>(null);
  // The drag handlers live for the whole drag: they read the newest tabs through this.
  const latest = useRef({ tabs });
  latest.current = { tabs };

  useEffect(() => () => endDrag.current?.(), []);

  const several = tabs.length > 1;

  const stopEditing = () => {
    editingRef.current = null;
    setEditingId(null);
  };

  const commitRename = (id: string) => {
    if (editingRef.current !== id) return;
    const text = editText.trim();
    stopEditing();
    dispatch({ type: 'tab/rename', tabId: id, title: text.length > 0 ? text : undefined });
  };

  const startTracking = (tab: WorkspaceTab, e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || editingId === tab.id || !several) return;
    const target = e.target as HTMLElement;
    if (target.closest('.qx-tab-close') || target.closest('input')) return;
    endDrag.current?.();
    const state: DragState = { id: tab.id, pointerId: e.pointerId, startX: e.clientX, refX: e.clientX, dragging: false };
    const onMove = (ev: PointerEvent) => {
      if (ev.pointerId !== state.pointerId) return;
      if (!state.dragging) {
        if (Math.abs(ev.clientX - state.startX) < DRAG_START_PX) return;
        state.dragging = true;
        setDraggingId(state.id);
      }
      const offset = ev.clientX - state.refX;
      const el = tabEls.current.get(state.id);
      const now = latest.current.tabs;
      const reorder = (tabId: string, targetId: string) => dispatch({ type: 'tab/move', tabId, targetId });
      const index = now.findIndex((x) => x.id === state.id);
      if (!el || index < 0) {
        setDragOffset(offset);
        return;
      }
      // Where the dragged tab would sit without the offset applied so far, plus this move.
      const rect = el.getBoundingClientRect();
      const baseLeft = rect.left - (Number(el.dataset.offset) || 0);
      const centre = baseLeft + offset + rect.width / 2;
      const prev = index > 0 ? tabEls.current.get(now[index - 1].id) : undefined;
      const next = index < now.length - 1 ? tabEls.current.get(now[index + 1].id) : undefined;
      const prevRect = prev?.getBoundingClientRect();
      const nextRect = next?.getBoundingClientRect();
      if (prevRect && centre < prevRect.left + prevRect.width * PASS_PREVIOUS) {
        reorder(state.id, now[index - 1].id);
        state.refX = ev.clientX;
        setDragOffset(0);
      } else if (nextRect && centre > nextRect.left + nextRect.width * PASS_NEXT) {
        reorder(state.id, now[index + 1].id);
        state.refX = ev.clientX;
        setDragOffset(0);
      } else {
        setDragOffset(offset);
      }
    };
    const finish = (ev?: PointerEvent) => {
      if (ev && ev.pointerId !== state.pointerId) return;
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', finish);
      window.removeEventListener('pointercancel', finish);
      if (endDrag.current === finish) endDrag.current = null;
      setDragOffset(0);
      setDraggingId(null);
      if (state.dragging) {
        // The click that ends a drag is not a selection.
        swallowClick.current = true;
        window.setTimeout(() => {
          swallowClick.current = false;
        }, 0);
      }
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', finish);
    window.addEventListener('pointercancel', finish);
    endDrag.current = () => finish();
  };

  return (
    <div className="qx-tabbar" role="tablist" aria-label={t('tabs.barAria')}>
      <div className="qx-tabbar-scroll">
        {tabs.map((tab, index) => {
          const active = tab.id === activeTabId;
          const dragging = tab.id === draggingId;
          const title = shownTabTitle(tab, t);
          const offset = dragging ? dragOffset : 0;
          return (
            <div
              key={tab.id}
              ref={(el) => {
                if (el) tabEls.current.set(tab.id, el);
                else tabEls.current.delete(tab.id);
              }}
              className={`qx-tab${active ? ' active' : ''}${dragging ? ' dragging' : ''}`}
              role="tab"
              aria-selected={active}
              aria-posinset={index + 1}
              aria-setsize={tabs.length}
              data-tab-id={tab.id}
              data-offset={offset}
              title={t('tabs.tabHint', { title })}
              style={{
                zIndex: dragging ? tabs.length + 2 : active ? tabs.length + 1 : tabs.length - index,
                transform: offset ? `translateX(${offset}px)` : undefined,
              }}
              onClick={() => {
                if (swallowClick.current) return;
                onSelectTab(tab.id);
              }}
              onMouseDown={(e) => {
                if (e.button === 1) e.preventDefault();
              }}
              onAuxClick={(e) => {
                if (e.button === 1) e.preventDefault();
              }}
              onPointerDown={(e) => {
                if (e.button === 1) {
                  e.preventDefault();
                  if (several) onCloseTab(tab.id);
                  return;
                }
                startTracking(tab, e);
              }}
              onDoubleClick={() => {
                editingRef.current = tab.id;
                setEditingId(tab.id);
                setEditText(tab.customTitle || defaultTabTitle(tab, t));
              }}>
              {tab.isNewTab ? (
                <span className="qx-tab-new-ico" aria-hidden="true">
                  <svg width="10" height="10" viewBox="0 0 10 10">
                    <rect x="0.5" y="0.5" width="3.6" height="3.6" rx="0.6" fill="none" stroke="currentColor" />
                    <rect x="5.9" y="0.5" width="3.6" height="3.6" rx="0.6" fill="none" stroke="currentColor" />
                    <rect x="0.5" y="5.9" width="3.6" height="3.6" rx="0.6" fill="none" stroke="currentColor" />
                    <rect x="5.9" y="5.9" width="3.6" height="3.6" rx="0.6" fill="none" stroke="currentColor" />
                  </svg>
                </span>
              ) : (
                <span className={`qx-tab-dot qx-tab-dot-${tabMarket(tab)}`} aria-hidden="true" />
              )}
              {editingId === tab.id ? (
                <input
                  className="qx-tab-rename-input"
                  autoFocus
                  value={editText}
                  onChange={(e) => setEditText(e.target.value)}
                  onClick={(e) => e.stopPropagation()}
                  onDoubleClick={(e) => e.stopPropagation()}
                  onBlur={() => commitRename(tab.id)}
                  onKeyDown={(e) => {
                    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      commitRename(tab.id);
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      e.stopPropagation();
                      stopEditing();
                    }
                  }}
                />
              ) : (
                <span className="qx-tab-label">{title}</span>
              )}
              {several && (
                <button
                  type="button"
                  className="qx-tab-close"
                  title={t('tabs.closeTab')}
                  aria-label={t('tabs.closeTab')}
                  onClick={(e) => {
                    e.stopPropagation();
                    onCloseTab(tab.id);
                  }}>
                  ×
                </button>
              )}
            </div>
          );
        })}
        <button type="button" className="qx-tab-add" title={t('tabs.newTab')} aria-label={t('tabs.newTab')} onClick={onAddTab}>
          +
        </button>
      </div>
    </div>
  );
}
