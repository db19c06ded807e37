import { describe, expect, it } from 'vitest';
import {
  addCustom,
  availableUnits,
  customCode,
  deleteCustom,
  effectiveUnit,
  intervalOptions,
  readTimeframePrefs,
  stripCodes,
  TIMEFRAME_PREFS_KEY,
  togglePin,
  updateTimeframePrefs,
} from './timeframe_prefs';
import type { KeyValueStorage } from '../platform/storage';

function memoryStorage(initial?: string): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(TIMEFRAME_PREFS_KEY, initial);
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

const DEFAULT = ['1m', '5m', '15m', '1h', '4h', '1d'];

describe('stored timeframe preferences', () => {
  it.each([
    { name: 'nothing stored', stored: undefined, want: { pinned: DEFAULT, custom: [] } },
    { name: 'not JSON', stored: '{oops', want: { pinned: DEFAULT, custom: [] } },
    { name: 'empty pinned, junk custom', stored: JSON.stringify({ pinned: [], custom: ['7d', 'soon', 5, '0m'] }), want: { pinned: DEFAULT, custom: ['7d'] } },
    { name: 'fields not arrays', stored: JSON.stringify({ pinned: '1m', custom: {} }), want: { pinned: DEFAULT, custom: [] } },
    { name: 'trimmed codes', stored: JSON.stringify({ pinned: [' 5m ', '01m', '2h'], custom: ['90m'] }), want: { pinned: ['5m', '2h'], custom: ['90m'] } },
    { name: 'a JSON array', stored: '[1,2]', want: { pinned: DEFAULT, custom: [] } },
  ])('$name', ({ stored, want }) => {
    expect(readTimeframePrefs(memoryStorage(stored))).toEqual(want);
  });

  it('applies each change to what another window stored meanwhile', () => {
    const storage = memoryStorage();
    // Two windows mounted with the defaults; each pins one code.
    updateTimeframePrefs(storage, (p) => togglePin(p, '30m'));
    updateTimeframePrefs(storage, (p) => togglePin(p, '2h'));
    expect(readTimeframePrefs(storage).pinned).toEqual(['1m', '5m', '15m', '30m', '1h', '2h', '4h', '1d']);
    updateTimeframePrefs(storage, (p) => addCustom(p, '90m'));
    updateTimeframePrefs(storage, (p) => addCustom(p, '7m'));
    expect(readTimeframePrefs(storage).custom).toEqual(['7m', '90m']);
  });

  it('survives a storage that refuses writes', () => {
    const storage: KeyValueStorage = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    expect(updateTimeframePrefs(storage, (p) => togglePin(p, '1d')).pinned).toEqual(['1m', '5m', '15m', '1h', '4h']);
  });
});

describe('pinning and custom timeframes', () => {
  const defaults = { pinned: [...DEFAULT], custom: [] as string[] };
  it('keeps the last pin and sorts by duration', () => {
    expect(togglePin({ pinned: ['1h'], custom: [] }, '1h')).toEqual({ pinned: ['1h'], custom: [] });
    expect(togglePin(defaults, '1h').pinned).toEqual(['1m', '5m', '15m', '4h', '1d']);
    expect(togglePin(defaults, '3m').pinned).toEqual(['1m', '3m', '5m', '15m', '1h', '4h', '1d']);
  });

  it.each([
    { amount: '90', unit: 'm' as const, code: '90m', custom: ['90m'], pinned: ['1m', '5m', '15m', '1h', '90m', '4h', '1d'] },
    { amount: '120', unit: 'm' as const, code: '2h', custom: [], pinned: ['1m', '5m', '15m', '1h', '2h', '4h', '1d'] },
    { amount: '60', unit: 's' as const, code: '1m', custom: [], pinned: DEFAULT },
    { amount: '7', unit: 'd' as const, code: '1w', custom: [], pinned: [...DEFAULT, '1w'] },
    { amount: ' 45 ', unit: 's' as const, code: '45s', custom: ['45s'], pinned: ['45s', ...DEFAULT] },
  ])('adding $amount $unit gives $code', ({ amount, unit, code, custom, pinned }) => {
    expect(customCode(amount, unit)).toBe(code);
    expect(addCustom(defaults, code)).toEqual({ pinned, custom });
  });

  it.each(['0', '1000', '1.5', '', 'ten', '-3'])('amount %j adds nothing', (amount) => {
    expect(customCode(amount, 'm')).toBeNull();
  });

  it('deletes a custom code from both lists unless it is the last pin', () => {
    expect(deleteCustom({ pinned: ['1m', '90m'], custom: ['90m'] }, '90m')).toEqual({ pinned: ['1m'], custom: [] });
    expect(deleteCustom({ pinned: ['90m'], custom: ['90m'] }, '90m')).toEqual({ pinned: ['90m'], custom: [] });
  });
});

describe('what a source allows', () => {
  // A source serving only minutes 1 to 30 and days 1 to 3.
  const allowed = (tf: string) => /^([1-9]|[12]\d|30)m$/.test(tf) || /^[123]d$/.test(tf);
  it('lists only the units that reach an allowed code', () => {
    expect(availableUnits(allowed)).toEqual(['m', 'd']);
    expect(availableUnits(() => true)).toEqual(['m', 'h', 'd', 'w', 'M', 's']);
    // Only 60 s would be a seconds code here, and it is one minute.
    expect(availableUnits((tf) => tf === '1m')).toEqual(['m']);
    expect(effectiveUnit('h', ['m', 'd'])).toBe('m');
    expect(effectiveUnit('d', ['m', 'd'])).toBe('d');
    expect(effectiveUnit('h', [])).toBe('h');
  });

  it('drops codes the source does not serve from the strip and the select', () => {
    const prefs = { pinned: [...DEFAULT], custom: ['7m'] };
    expect(stripCodes(prefs, '1d', allowed)).toEqual(['1m', '5m', '15m', '1d']);
    expect(stripCodes(prefs, '3m', allowed)).toEqual(['1m', '5m', '15m', '1d', '3m']);
    expect(intervalOptions(prefs.custom, '3d', allowed)).toEqual(['1m', '3m', '5m', '7m', '15m', '30m', '1d', '3d']);
  });
});
