// Screens whose code is fetched the first time they are shown, so the first screen's
// code is all that a window loads before it paints its chart.
//
// Not React.lazy: a Suspense boundary that suspends after mounting reveals its content
// only after a throttle timer, so every first opening of a dialog would wait for it.
// Here the screen is rendered in the same commit as its code arrives.

import { createElement, useEffect, useRef, useState, type ComponentType } from 'react';

/**
 * The screen `load` gives, fetched on first need: until `shown(props)` first holds it
 * renders nothing (as a closed dialog does); from then on it stays mounted like the
 * screen itself would, so what it holds survives closing and opening again. Without
 * `shown` the screen is needed as soon as it is mounted. A failed fetch is thrown to the
 * nearest error boundary, and the next showing tries again.
 */
export function onDemand<P extends object>(
  load: () => Promise<ComponentType<P>>,
  shown: (props: P) => boolean = () => true,
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetchScreen = (): Promise<ComponentType<P>> => {
    pending ??= load().then(
      (screen) => (loaded = screen),
      (error: unknown) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  function OnDemand(props: P) {
    const needed = useRef(false);
    if (shown(props)) needed.current = true;
    const [screen, setScreen] = useState<{ component: ComponentType<P> } | null>(() => (loaded ? { component: loaded } : null));
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    const wanted = needed.current && screen === null;
    useEffect(() => {
      if (!wanted) return undefined;
      let live = true;
      fetchScreen().then(
        (component) => {
          if (live) setScreen({ component });
        },
        (error: unknown) => {
          if (live) setFailure({ error });
        },
      );
      return () => {
        live = false;
      };
    }, [wanted]);
    if (failure) throw failure.error;
    if (!needed.current || screen === null) return null;
    return createElement(screen.component, props);
  }
  return OnDemand;
}

/** Shown while its `open` property is true. */
export const whenOpen = (props: { open: boolean }): boolean => props.open;
