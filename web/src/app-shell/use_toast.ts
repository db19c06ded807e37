// The window's one toast: a short line at the bottom of the stage that leaves by itself.

import { useCallback, useEffect, useRef, useState } from 'react';

/** A toast stays this long; a newer one replaces it and gets its own full time. */
export const TOAST_MS = 1800;

export function useToast() {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<number | null>(null);
  const showToast = useCallback((text: string) => {
    setToast(text);
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  return { toast, showToast };
}
