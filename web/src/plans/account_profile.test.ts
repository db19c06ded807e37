import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNT_PROFILE_KEY, cachedAccountProfile, fetchAccountProfile, saveAccountProfile } from './account_profile';

// A plain page's storage: what the Vite preview (no /shell.js) has to go on.
function pageStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() { return items.size; },
    clear: () => items.clear(),
    getItem: (k: string) => items.get(k) ?? null,
    key: (i: number) => [...items.keys()][i] ?? null,
    removeItem: (k: string) => void items.delete(k),
    setItem: (k: string, v: string) => void items.set(k, String(v)),
  };
}

const DEFAULTS = { equity: 10000, currency: 'USD', maxRiskPct: 2 };

describe('account profile outside the desktop shell', () => {
  let storage: Storage;
  beforeEach(() => {
    storage = pageStorage();
    vi.stubGlobal('window', { localStorage: storage });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, string | null, object]>([
    ['nothing cached', null, DEFAULTS],
    ['unreadable text', '{equity', DEFAULTS],
    ['equity 0', JSON.stringify({ equity: 0, currency: 'EUR', maxRiskPct: 1 }), DEFAULTS],
    ['equity as text', JSON.stringify({ equity: '5000', currency: 'EUR' }), DEFAULTS],
    ['blank currency and bad risk', JSON.stringify({ equity: 5000, currency: '  ', maxRiskPct: -1 }), { equity: 5000, currency: 'USD', maxRiskPct: 2 }],
    ['lower-case currency', JSON.stringify({ equity: 5000, currency: ' eur ', maxRiskPct: 1.5 }), { equity: 5000, currency: 'EUR', maxRiskPct: 1.5 }],
  ])('reads %s', (_n, text, want) => {
    if (text !== null) storage.setItem(ACCOUNT_PROFILE_KEY, text);
    expect(cachedAccountProfile()).toEqual(want);
  });

  it('normalises and caches a saved profile, and reads it back', async () => {
    await expect(saveAccountProfile({ equity: 12345.675, currency: ' hkd ', maxRiskPct: 250 })).resolves.toEqual({ equity: 12345.68, currency: 'HKD', maxRiskPct: 100 });
    expect(cachedAccountProfile()).toEqual({ equity: 12345.68, currency: 'HKD', maxRiskPct: 100 });
    await expect(fetchAccountProfile()).resolves.toEqual({ equity: 12345.68, currency: 'HKD', maxRiskPct: 100 });
    await expect(saveAccountProfile({ equity: 500, currency: '', maxRiskPct: Number.NaN })).resolves.toEqual({ equity: 500, currency: 'USD', maxRiskPct: 2 });
  });

  it('refuses a non-positive equity without touching the cached profile', async () => {
    await saveAccountProfile({ equity: 8000, currency: 'CNY', maxRiskPct: 1 });
    await expect(saveAccountProfile({ equity: 0, currency: 'CNY', maxRiskPct: 1 })).rejects.toBe('Account equity must be a positive number');
    await expect(saveAccountProfile({ equity: Number.NaN, currency: 'CNY', maxRiskPct: 1 })).rejects.toBe('Account equity must be a positive number');
    expect(cachedAccountProfile()).toEqual({ equity: 8000, currency: 'CNY', maxRiskPct: 1 });
  });

  it('survives a storage that throws', async () => {
    vi.stubGlobal('window', { get localStorage(): Storage { throw new Error('blocked'); } });
    expect(cachedAccountProfile()).toEqual(DEFAULTS);
    await expect(saveAccountProfile({ equity: 1, currency: 'usd', maxRiskPct: 2 })).resolves.toEqual({ equity: 1, currency: 'USD', maxRiskPct: 2 });
  });
});

describe('account profile without a window', () => {
  it('gives the defaults', () => {
    expect(cachedAccountProfile()).toEqual(DEFAULTS);
  });
});
