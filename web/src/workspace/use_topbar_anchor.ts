// A box hung from an item of the top bar follows the item while it stands open. The items
// before it change width, or move into the "more" menu, whenever the bar refits (a feed
// status, a count badge, a language, fonts finishing loading, the window's width): a box
// placed once, when it opened, would be left where its item was.
//
// As with the bar's own fitting, nothing runs per frame: the box is placed again only
// when the bar's size, words or level change, and only while it is open.

import { useEffect, useRef } from 'react';

const BAR = '.qx-topbar';

export function useFollowTopBar(open: boolean, place: () => void): void {
  const latest = useRef(place);
  latest.current = place;

  useEffect(() => {
    if (!open) return;
    const again = () => latest.current();
    const bar = document.querySelector(BAR);
    const resized = new ResizeObserver(again);
    const changed = new MutationObserver(again);
    if (bar) {
      resized.observe(bar);
      changed.observe(bar, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-compact'] });
    }
    window.addEventListener('resize', again);
    const fonts = document.fonts;
    fonts?.addEventListener('loadingdone', again);
    return () => {
      resized.disconnect();
      changed.disconnect();
      window.removeEventListener('resize', again);
      fonts?.removeEventListener('loadingdone', again);
    };
  }, [open]);
}
