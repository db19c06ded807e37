// The application-wide proxy as the manager edits it: the stored address (read once on
// opening, in the desktop shell only), the text being typed, and applying or clearing
// it, after which the statuses are read again because every source now goes through it.

import { useEffect, useState } from 'react';
import * as api from '../commands';
import { isDesktopShell } from '../platform';
import type { Translate } from '../workspace/i18n/translate';
import { coreErrorText } from '../workspace/i18n/core_message';

export interface Banners {
  setError(text: string | null): void;
  setMessage(text: string | null): void;
}

export interface NetworkProxy {
  stored: string | null;
  input: string;
  busy: boolean;
  setInput(text: string): void;
  apply(value: string | null): Promise<void>;
}

const storedValue = (answer: unknown): string | null => (typeof answer === 'string' && answer.length > 0 ? answer : null);

export function useNetworkProxy(banners: Banners, refresh: (manual: boolean) => void, t: Translate): NetworkProxy {
  const [stored, setStored] = useState<string | null>(null);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    api.getNetworkProxy().then(
      (proxy) => {
        if (!live) return;
        const value = storedValue(proxy);
        setStored(value);
        setInput(value ?? '');
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const apply = async (value: string | null) => {
    setBusy(true);
    banners.setError(null);
    banners.setMessage(null);
    try {
      const next = storedValue(await api.setNetworkProxy(value));
      setStored(next);
      setInput(next ?? '');
      refresh(true);
      banners.setMessage(next ? t('sources.proxyApplied', { proxy: next }) : t('sources.proxyCleared'));
    } catch (e) {
      banners.setError(coreErrorText(e, t));
    } finally {
      setBusy(false);
    }
  };

  return { stored, input, busy, setInput, apply };
}
