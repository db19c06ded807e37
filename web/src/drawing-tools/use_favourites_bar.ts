// The favourites bar's state: the starred tools, whether the bar is shown, and where it
// floats. The position is kept inside the window (again after a resize) and stored when
// a drag ends; all three are window-wide and kept in local storage.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { pageStorage as storage } from '../platform/storage';
import {
  clampFavouritesPos,
  readFavourites,
  readFavouritesOpen,
  readFavouritesPos,
  toggleFavourite,
  writeFavouritesOpen,
  writeFavouritesPos,
  type BarPosition,
} from './tool_groups';

export type FavouritesBarState = ReturnType<typeof useFavouritesBar>;

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function useFavouritesBar() {
  const [favourites, setFavourites] = useState<string[]>(() => readFavourites(storage()));
  const [open, setOpen] = useState(() => readFavouritesOpen(storage()));
  const [pos, setPos] = useState<BarPosition | null>(() => readFavouritesPos(storage()));
  const [dragging, setDragging] = useState(false);
  const barRef = useRef<HTMLDivElement | null>(null);
  const dragEnd = useRef<(() => void) | null>(null);

  const shown = open && favourites.length > 0;
  const reclamp = useCallback(() => {
    const bar = barRef.current;
    setPos((p) => {
      if (!p || !bar) return p;
      const next = clampFavouritesPos(p, { width: bar.offsetWidth, height: bar.offsetHeight }, windowSize());
      if (next.x === p.x && next.y === p.y) return p;
      writeFavouritesPos(storage(), next);
      return next;
    });
  }, []);
  useLayoutEffect(() => {
    if (shown) reclamp();
  }, [shown, pos, favourites.length, reclamp]);
  useEffect(() => {
    if (!shown) return undefined;
    window.addEventListener('resize', reclamp);
    return () => window.removeEventListener('resize', reclamp);
  }, [shown, reclamp]);
  useEffect(() => () => dragEnd.current?.(), []);

  const startDrag = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || !barRef.current) return;
    e.preventDefault();
    dragEnd.current?.();
    const rect = barRef.current.getBoundingClientRect();
    const size = { width: rect.width, height: rect.height };
    const start = clampFavouritesPos({ x: rect.left, y: rect.top }, size, windowSize());
    const sx = e.clientX;
    const sy = e.clientY;
    let last = start;
    setPos(start);
    setDragging(true);
    const move = (ev: PointerEvent) => {
      last = clampFavouritesPos({ x: start.x + ev.clientX - sx, y: start.y + ev.clientY - sy }, size, windowSize());
      setPos(last);
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      dragEnd.current = null;
      setDragging(false);
      setPos(last);
      writeFavouritesPos(storage(), last);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    dragEnd.current = end;
  };

  const style: CSSProperties | undefined = pos ? { left: pos.x, top: pos.y, bottom: 'auto' } : undefined;
  return {
    favourites,
    toggleStar: (kind: string) => setFavourites((list) => toggleFavourite(storage(), kind, list)),
    open,
    toggleOpen() {
      const next = !open;
      setOpen(next);
      writeFavouritesOpen(storage(), next);
    },
    shown,
    barRef,
    dragging,
    style,
    startDrag,
    /** Back to the bar's own place beside the chart. */
    resetPlace() {
      writeFavouritesPos(storage(), null);
      setPos(null);
    },
  };
}
