// Screens whose code is fetched the first time they are shown, so the first screen's
// code is all that a window loads before it paints its chart.

import { createElement, lazy, Suspense, useRef, type ComponentType } from 'react';

/**
 * The screen `load` gives, fetched on first need: until `shown(props)` first holds it
 * renders nothing (as a closed dialog does); from then on it stays mounted like the
 * screen itself would, so what it holds survives closing and opening again. Without
 * `shown` the screen is needed as soon as it is mounted.
 */
export function onDemand<P extends object>(
  load: () => Promise<ComponentType<P>>,
  shown: (props: P) => boolean = () => true,
): ComponentType<P> {
  const Screen = lazy(async () => ({ default: await load() }));
  function OnDemand(props: P) {
    const needed = useRef(false);
    if (shown(props)) needed.current = true;
    if (!needed.current) return null;
    return createElement(Suspense, { fallback: null }, createElement(Screen as ComponentType<P>, props));
  }
  return OnDemand;
}

/** Shown while its `open` property is true. */
export const whenOpen = (props: { open: boolean }): boolean => props.open;
