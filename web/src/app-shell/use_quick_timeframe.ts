// The quick-timeframe buffer: digits and a unit typed over a chart, shown in the HUD
// until they make a timeframe or are forgotten.

import { useCallback, useEffect, useRef, useState } from 'react';

/** Quick-timeframe typing is forgotten this long after its last key. */
export const QUICK_TF_MS = 2800;

export function useQuickTimeframe() {
  const [quickTf, setQuickTf] = useState('');
  // Mirrored in a reference so that keys typed faster than a render see the newest text.
  const quickTfRef = useRef('');
  const timer = useRef<number | null>(null);
  const clearQuickTf = useCallback(() => {
    quickTfRef.current = '';
    setQuickTf('');
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const setQuickTfBuffer = useCallback(
    (text: string) => {
      quickTfRef.current = text;
      setQuickTf(text);
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(clearQuickTf, QUICK_TF_MS);
    },
    [clearQuickTf],
  );
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  return { quickTf, quickTfRef, setQuickTfBuffer, clearQuickTf };
}
