// Copying to the clipboard with a short "copied" state; a clipboard that is missing or
// refuses leaves the button as it was.

import { useCallback, useEffect, useRef, useState } from 'react';

export function useCopied(ms: number): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(
    (text: string) => {
      const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
      if (!clipboard) return;
      clipboard.writeText(text).then(
        () => {
          if (timer.current !== null) window.clearTimeout(timer.current);
          setCopied(true);
          timer.current = window.setTimeout(() => {
            timer.current = null;
            setCopied(false);
          }, ms);
        },
        () => undefined,
      );
    },
    [ms],
  );
  return [copied, copy];
}
