// The watchlist's scrolling list area: its height, measured on mount and on every resize,
// and its scroll offset, read once per frame and kept per group, so a group switch or a
// new sort starts at the top.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { DEFAULT_LIST_HEIGHT, type SortDirection, type SortKey } from './watchlist_logic';

export interface ListViewport {
  listRef: React.RefObject<HTMLDivElement | null>;
  listHeight: number;
  scrollTop: number;
  onScroll(): void;
}

export function useListViewport(groupId: string, sortKey: SortKey, sortDirection: SortDirection): ListViewport {
  const [listHeight, setListHeight] = useState(DEFAULT_LIST_HEIGHT);
  const [scroll, setScroll] = useState({ groupId, top: 0 });
  const listRef = useRef<HTMLDivElement>(null);
  const scrollFrame = useRef<number | null>(null);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => {
      if (el.clientHeight > 0) setListHeight(el.clientHeight);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(
    () => () => {
      if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
    },
    [],
  );
  const onScroll = () => {
    if (scrollFrame.current !== null) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const el = listRef.current;
      if (el) setScroll({ groupId, top: el.scrollTop });
    });
  };
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    setScroll({ groupId, top: 0 });
  }, [groupId, sortKey, sortDirection]);

  return { listRef, listHeight, scrollTop: scroll.groupId === groupId ? scroll.top : 0, onScroll };
}
