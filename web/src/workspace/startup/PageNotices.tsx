// Notifications that the core handed to this page because the machine has no desktop
// notification service: each stays at the top right of the chart area for a while (see
// notice_place.ts), and a click on it does what a click on a desktop notification does
// (bring its plan up).

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { onPageNotice, type PageNotice } from '../../platform';
import { usePreferences } from '../i18n/preferences';
import { noticePlace, type Box } from './notice_place';

/** How long a notice stays when nobody closes it. */
export const NOTICE_SHOWN_MS = 10_000;
/** The most notices on screen at once; the oldest make way. */
export const MAX_NOTICES = 4;

interface Shown {
  notice: PageNotice;
  onClick: () => void;
}

const boxOf = (selector: string): Box | null => document.querySelector(selector)?.getBoundingClientRect() ?? null;

const measure = () => noticePlace(window.innerWidth, boxOf('.qx-chart-stage'), boxOf('.qx-topbar'));

/**
 * The notices' place in the window as it is laid out now, measured again while they show
 * whenever the window or the chart area changes size (a side panel opening, say).
 */
function usePlace(active: boolean): { top: number; right: number } {
  const [place, setPlace] = useState(measure);
  useLayoutEffect(() => {
    if (!active) return;
    const update = () =>
      setPlace((old) => {
        const now = measure();
        return old.top === now.top && old.right === now.right ? old : now;
      });
    update();
    window.addEventListener('resize', update);
    const stage = document.querySelector('.qx-chart-stage');
    const observer = stage && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    if (stage) observer?.observe(stage);
    return () => {
      window.removeEventListener('resize', update);
      observer?.disconnect();
    };
  }, [active]);
  return place;
}

export function PageNotices() {
  const { t } = usePreferences();
  const [shown, setShown] = useState<Shown[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const place = usePlace(shown.length > 0);

  useEffect(() => {
    const live = timers.current;
    const dismiss = (id: number) => {
      clearTimeout(live.get(id));
      live.delete(id);
      setShown((list) => list.filter((s) => s.notice.id !== id));
    };
    const off = onPageNotice((notice, onClick) => {
      setShown((list) => [...list.filter((s) => s.notice.id !== notice.id), { notice, onClick }].slice(-MAX_NOTICES));
      live.set(notice.id, setTimeout(() => dismiss(notice.id), NOTICE_SHOWN_MS));
    });
    return () => {
      off();
      for (const t of live.values()) clearTimeout(t);
      live.clear();
    };
  }, []);

  if (shown.length === 0) return null;
  const close = (id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setShown((list) => list.filter((s) => s.notice.id !== id));
  };
  return (
    <div className="qx-page-notices" role="status" aria-live="polite" style={place}>
      {shown.map(({ notice, onClick }) => (
        <div key={notice.id} className="qx-page-notice">
          <button
            type="button"
            className="qx-page-notice-main"
            onClick={() => {
              close(notice.id);
              onClick();
            }}>
            <span className="qx-page-notice-title">{notice.title}</span>
            <span className="qx-page-notice-body">{notice.body}</span>
          </button>
          <button
            type="button"
            className="qx-page-notice-close"
            aria-label={t('startup.dismissNotice')}
            onClick={() => close(notice.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
