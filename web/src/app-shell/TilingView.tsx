// The panes of the active tab, placed by the workspace's layout tree, with the dividers
// between them. Slots are keyed by pane id and rendered in a fixed order, so a change of
// the tree moves slots around without re-creating the chart panes inside them.

import { useEffect, useMemo, useRef, type ReactNode } from 'react';
import { useWorkspace, useWorkspaceDispatch } from '../state/use_workspace';
import { computeTileLayout, leafPaneIds, type TileDivider } from '../state/workspace_model';
import { selectActiveWorkspace } from '../state/workspace_store';

export interface TilingViewProps {
  renderPane: (paneId: string) => ReactNode;
}

/** Below this many pixels the view (or a split's container) is too small to turn into a ratio. */
const MIN_DRAG_PX = 10;

const pct = (unit: number) => `${(unit * 100).toFixed(4)}%`;

export function TilingView({ renderPane }: TilingViewProps) {
  const { root: node, maximizedPaneId } = useWorkspace(selectActiveWorkspace);
  const dispatch = useWorkspaceDispatch();
  const onResizeSplit = (splitId: string, ratio: number) => dispatch({ type: 'split/resize', splitId, ratio });
  const layout = useMemo(() => computeTileLayout(node, maximizedPaneId), [node, maximizedPaneId]);
  const paneIds = useMemo(() => [...leafPaneIds(node)].sort(), [node]);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const endDrag = useRef<(() => void) | null>(null);
  const resizeRef = useRef(onResizeSplit);
  resizeRef.current = onResizeSplit;

  // A maximised pane hides the dividers, so a drag under way has nothing left to move.
  useEffect(() => {
    if (maximizedPaneId) endDrag.current?.();
  }, [maximizedPaneId]);
  useEffect(() => () => endDrag.current?.(), []);

  const startDrag = (divider: TileDivider, event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    window.getSelection()?.removeAllRanges();
    endDrag.current?.();
    const handle = event.currentTarget;
    const pointerId = event.pointerId;
    try {
      handle.setPointerCapture(pointerId);
    } catch {
      // The window's pointer events carry the drag without the capture.
    }
    const onMove = (e: PointerEvent) => {
      const view = rootRef.current?.getBoundingClientRect();
      if (!view || view.width <= MIN_DRAG_PX || view.height <= MIN_DRAG_PX) return;
      const c = divider.container;
      if (divider.direction === 'HORIZONTAL') {
        const left = view.left + c.x * view.width;
        const width = c.w * view.width;
        if (width <= MIN_DRAG_PX) return;
        resizeRef.current(divider.splitId, (e.clientX - left) / width);
      } else {
        const top = view.top + c.y * view.height;
        const height = c.h * view.height;
        if (height <= MIN_DRAG_PX) return;
        resizeRef.current(divider.splitId, (e.clientY - top) / height);
      }
    };
    const finish = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', finish);
      window.removeEventListener('pointercancel', finish);
      try {
        if (handle.hasPointerCapture(pointerId)) handle.releasePointerCapture(pointerId);
      } catch {
        // Already released by the browser.
      }
      if (endDrag.current === finish) endDrag.current = null;
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', finish);
    window.addEventListener('pointercancel', finish);
    endDrag.current = finish;
  };

  return (
    <div className="qx-tiling-root" ref={rootRef}>
      {paneIds.map((id) => {
        const r = layout.paneRects[id];
        const hidden = !r || r.w <= 0 || r.h <= 0;
        return (
          <div
            key={id}
            className="qx-tile-slot"
            data-pane-slot={id}
            style={
              hidden
                ? { display: 'none' }
                : { left: pct(r.x), top: pct(r.y), width: pct(r.w), height: pct(r.h) }
            }>
            {renderPane(id)}
          </div>
        );
      })}
      {!maximizedPaneId &&
        layout.dividers.map((d) => {
          const horiz = d.direction === 'HORIZONTAL';
          const style = horiz
            ? { left: `calc(${pct(d.pos)} - 2px)`, top: pct(d.crossStart), width: 4, height: pct(d.crossSpan) }
            : { top: `calc(${pct(d.pos)} - 2px)`, left: pct(d.crossStart), height: 4, width: pct(d.crossSpan) };
          return (
            <div
              key={d.splitId}
              className={`qx-tile-divider ${horiz ? 'horiz' : 'vert'}`}
              data-split-id={d.splitId}
              title="Drag to resize · Double-click to reset 50/50"
              style={style}
              onPointerDown={(e) => startDrag(d, e)}
              onDoubleClick={() => onResizeSplit(d.splitId, 0.5)}
            />
          );
        })}
    </div>
  );
}
