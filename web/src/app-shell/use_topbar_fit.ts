// Keeps the top bar at the level that fits (see topbar_fit). Levels are tried on the bar
// itself, synchronously and before the browser paints: the bar's `data-compact` attribute
// is set, the right group's edge read, and the bar left at the answer, which then becomes
// React state for what renders from it (the "more" menu).
//
// A try happens only when something could change the answer: the bar's width (a window
// resize, the narrow-window rule), its words (a language, a feed status, a count badge, an
// item coming or going) and the fonts finishing loading. Nothing runs per frame, and a try
// that changes nothing writes nothing.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { compactTokens, fittingLevel, type FitStep } from './topbar_fit';

/**
 * Whether the bar's content fits at its current level. The groups never shrink and the
 * spacer between them takes what is left, so the content fits exactly when the right
 * group ends inside the bar's padding.
 */
function contentFits(bar: HTMLElement, right: HTMLElement): boolean {
  const edge = bar.getBoundingClientRect().right - (parseFloat(getComputedStyle(bar).paddingRight) || 0);
  return right.getBoundingClientRect().right <= edge + 0.01;
}

export interface TopBarFit {
  /** The level the bar stands at. */
  level: number;
  /** The `data-compact` attribute for the bar to render, matching `level`. */
  compact: string;
}

export function useTopBarFit(steps: readonly FitStep[], barRef: RefObject<HTMLElement | null>, rightRef: RefObject<HTMLElement | null>): TopBarFit {
  const [level, setLevel] = useState(0);
  const latest = useRef({ steps, level });
  latest.current.steps = steps;

  const fit = useCallback(() => {
    const bar = barRef.current;
    const right = rightRef.current;
    if (!bar || !right) return;
    const { steps: now, level: before } = latest.current;
    const at = (l: number) => bar.setAttribute('data-compact', compactTokens(now, l));
    const chosen = fittingLevel(before, now.length, (l) => {
      at(l);
      return contentFits(bar, right);
    });
    at(chosen);
    latest.current.level = chosen;
    setLevel(chosen);
  }, [barRef, rightRef]);

  // Parts coming or going change the steps themselves: try again before the paint.
  const stepKey = steps.map((s) => s.token).join(' ');
  useLayoutEffect(() => {
    fit();
  }, [fit, stepKey]);

  useEffect(() => {
    const bar = barRef.current;
    if (!bar) return;
    const resized = new ResizeObserver(() => fit());
    resized.observe(bar);
    // Text and children only: the level itself is an attribute, so a try never wakes this.
    const changed = new MutationObserver(() => fit());
    changed.observe(bar, { subtree: true, childList: true, characterData: true });
    const fonts = document.fonts;
    fonts?.addEventListener('loadingdone', fit);
    return () => {
      resized.disconnect();
      changed.disconnect();
      fonts?.removeEventListener('loadingdone', fit);
    };
  }, [barRef, fit]);

  return { level, compact: compactTokens(steps, level) };
}
