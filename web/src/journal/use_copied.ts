// The copied state of a copy button: on for 1,800 ms after a successful copy, so the
// button itself confirms the copy while the status line says what was copied.

import { useCallback, useEffect, useRef, useState } from 'react';

export const COPIED_MS = 1800;

export function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const mark = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }, []);
  return [copied, mark];
}
