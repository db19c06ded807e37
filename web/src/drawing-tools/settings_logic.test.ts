import { describe, expect, it } from 'vitest';
import {
  applyTemplate,
  commitRefusal,
  dialogTabs,
  firstTab,
  isAcceptedPostUrl,
  isAllTimeframes,
  MSG_BAD_URL,
  MSG_POSITION_ORDER,
  MSG_STALE_COMMIT,
  parseBoundedNumber,
  setRangeFrom,
  setRangeTo,
  setUnitShown,
  showOnAllTimeframes,
  timeframeChips,
  toggleTimeframe,
} from './settings_logic';
import { testDrawing } from './test_drawing';
import type { DrawingObject, DrawingStyle } from '../../chart-engine/drawing_model';

const drawing = (kind: string, style: Partial<DrawingStyle> = {}, extra: Partial<DrawingObject> = {}): DrawingObject =>
  testDrawing(kind, style, { revision: 3, ...extra });

describe('tabs', () => {
  it.each([
    ['Fib', ['style', 'coordinates', 'visibility'], 'style'],
    ['Rect', ['style', 'text', 'coordinates', 'visibility'], 'style'],
    ['LongPosition', ['inputs', 'style', 'coordinates', 'visibility'], 'inputs'],
    ['AnchoredVWAP', ['inputs', 'style', 'visibility'], 'inputs'],
    ['Note', ['style', 'text', 'coordinates', 'visibility'], 'text'],
    ['FlagMark', ['style', 'coordinates', 'visibility'], 'style'],
    ['Text', ['style', 'text', 'coordinates', 'visibility'], 'style'],
    ['AnchoredText', ['style', 'text', 'visibility'], 'text'],
  ])('%s', (kind, tabs, first) => {
    expect(dialogTabs(kind)).toEqual(tabs);
    expect(firstTab(kind)).toBe(first);
  });
});

describe('number fields', () => {
  it.each([
    ['2', 0, 8, 1, 2],
    ['2.5', 0, 8, 1, undefined],
    ['9', 0, 8, 1, undefined],
    ['', 0, 8, 1, undefined],
    ['abc', 0, 8, 1, undefined],
    ['1e16', 0.01, 1e15, 0.01, undefined],
    ['0.000001', 1e-6, 100, 1e-6, 0.000001],
    ['Infinity', 0, Infinity, 'any', undefined],
  ] as const)('%s in [%s, %s] step %s', (text, min, max, step, expected) => {
    expect(parseBoundedNumber(text, min, max, step)).toBe(expected);
  });
});

describe('visibility ranges', () => {
  const base: DrawingStyle = { color: '#fff', lineWidth: 1 };

  it('switches a unit on with its whole span and off again', () => {
    const on = setUnitShown(base, 'h', true);
    expect(on.visibility).toEqual([{ unit: 'h', min: 1, max: 24 }]);
    expect(setUnitShown(on, 'M', true).visibility).toEqual([{ unit: 'h', min: 1, max: 24 }, { unit: 'M', min: 1, max: 12 }]);
    expect('visibility' in setUnitShown(on, 'h', false)).toBe(false);
  });

  // Each case starts from Hours 5..24.
  it.each([
    ['From above To lifts To', 'from', '30', { min: 30, max: 30 }],
    ['From below To keeps To', 'from', '3', { min: 3, max: 24 }],
    ['To below From lowers From', 'to', '2', { min: 2, max: 2 }],
    ['To 0 is refused', 'to', '0', undefined],
    ['To beyond the limit is refused', 'to', '100001', undefined],
    ['a fraction is refused', 'from', '2.5', undefined],
    ['empty text is refused', 'from', '', undefined],
    ['the limit itself', 'to', '100000', { min: 5, max: 100000 }],
  ])('%s', (_what, field, text, expected) => {
    const style: DrawingStyle = { ...base, visibility: [{ unit: 'h', min: 5, max: 24 }] };
    const next = (field === 'from' ? setRangeFrom : setRangeTo)(style, 'h', text);
    expect(next === undefined ? undefined : { min: next.visibility![0]!.min, max: next.visibility![0]!.max }).toEqual(expected);
  });

  it('writes a changed range after the other units', () => {
    const style: DrawingStyle = { ...base, visibility: [{ unit: 'h', min: 1, max: 24 }, { unit: 'd', min: 1, max: 365 }] };
    expect(setRangeFrom(style, 'h', '2')?.visibility?.map((r) => r.unit)).toEqual(['d', 'h']);
    expect(setRangeFrom(style, 'w', '2')).toBeUndefined();
  });

  it('lists the chips with extra timeframes and toggles them', () => {
    expect(timeframeChips(['4h', '2d', '45m']).slice(-2)).toEqual(['2d', '45m']);
    expect(toggleTimeframe(['1h'], '4h')).toEqual(['1h', '4h']);
    expect(toggleTimeframe(['1h', '4h'], '1h')).toEqual(['4h']);
  });

  it('all timeframes clears both the chips and the ranges', () => {
    const d = drawing('Rect', { visibility: [{ unit: 'h', min: 1, max: 4 }] }, { visibleTimeframes: ['1d'] });
    expect(isAllTimeframes(d)).toBe(false);
    const all = showOnAllTimeframes(d);
    expect(isAllTimeframes(all)).toBe(true);
    expect('visibility' in all.style).toBe(false);
  });
});

describe('applying a template', () => {
  const template = {
    style: {
      color: '#ff0000',
      lineWidth: 3,
      text: 'template text',
      annotation: { size: 20, bold: true, width: 320, assetKey: 'other', url: 'https://x.com/a/status/1', x: 0.9 },
      fillColor: 'rgba(1, 2, 3, 0.5)',
    } as DrawingStyle,
    visibleTimeframes: ['1h'],
  };

  it('keeps a Text drawing its text and takes the look and timeframes', () => {
    const working = drawing('Text', { text: 'mine', lineDash: [2, 3], annotation: { x: 0.1, y: 0.2 } }, { name: 'n', locked: true });
    const out = applyTemplate(working, template);
    expect(out.style.text).toBe('mine');
    expect(out.style.lineDash).toBeUndefined();
    expect(out.style.fillColor).toBe('rgba(1, 2, 3, 0.5)');
    expect(out.style.annotation).toEqual({ size: 20, bold: true, width: 320, x: 0.1, y: 0.2 });
    expect(out.visibleTimeframes).toEqual(['1h']);
    expect([out.name, out.locked, out.anchors]).toEqual(['n', true, working.anchors]);
  });

  it('keeps an Image its picture but takes the width', () => {
    const working = drawing('Image', { annotation: { assetKey: 'k1', aspect: 1.5, width: 160 } });
    const out = applyTemplate(working, template);
    expect(out.style.annotation).toEqual({ size: 20, bold: true, width: 320, assetKey: 'k1', aspect: 1.5 });
    expect('text' in out.style).toBe(false);
  });

  it('drops the annotation for other kinds', () => {
    expect(applyTemplate(drawing('Rect'), template).style.annotation).toBeUndefined();
  });
});

describe('commit refusals', () => {
  const ctx = { stale: false, openingRevision: 3, currentRevision: 3 };
  const pos = (kind: string, entry: number, target: number, stop?: number) =>
    drawing(kind, {}, {
      anchors: [entry, target, stop].filter((p) => p !== undefined).map((price, i) => ({ utcMs: i, price: price as number })),
    });

  it.each([
    ['a sound long', pos('LongPosition', 100, 110, 95), null],
    ['a long target below entry', pos('LongPosition', 100, 90, 95), MSG_POSITION_ORDER],
    ['a long stop above entry', pos('LongPosition', 100, 110, 105), MSG_POSITION_ORDER],
    ['a long target at entry', pos('LongPosition', 100, 100, 95), MSG_POSITION_ORDER],
    ['a missing stop', pos('ShortPosition', 100, 90), MSG_POSITION_ORDER],
    ['a sound short', pos('ShortPosition', 100, 90, 105), null],
    ['a short in long order', pos('ShortPosition', 100, 110, 95), MSG_POSITION_ORDER],
  ])('%s', (_what, d, expected) => {
    expect(commitRefusal(d, ctx)).toEqual(expected);
  });

  it.each([
    ['XPost', '', true],
    ['XPost', 'https://x.com/someone/status/12345', true],
    ['XPost', 'https://www.twitter.com/some_one/status/12345/', true],
    ['XPost', 'http://x.com/someone/status/12345', false],
    ['XPost', 'https://x.com:443/someone/status/12345', false],
    ['XPost', 'https://x.com:8443/someone/status/12345', false],
    ['XPost', 'https://user:pw@x.com/someone/status/12345', false],
    ['XPost', 'https://x.com/someone/likes/12345', false],
    ['XPost', 'https://x.com/someone/status/12a45', false],
    ['XPost', 'https://evil.com/x.com/someone/status/1', false],
    ['XPost', 'https://x.com.evil.com/someone/status/1', false],
    ['XPost', 'https://mobile.x.com/someone/status/1', false],
    ['XPost', 'javascript:alert(1)', false],
    ['TradingIdea', 'https://www.tradingview.com/chart/BTCUSD/abc123-My-idea/', true],
    ['TradingIdea', 'https://cn.tradingview.com/chart/BTCUSD/abc123/', true],
    ['TradingIdea', 'https://tradingview.com/chart/BTCUSD/abc', true],
    ['TradingIdea', 'https://www.tradingview.com/chart/BTCUSD/', false],
    ['TradingIdea', 'https://www.tradingview.com/ideas/BTCUSD/abc', false],
    ['TradingIdea', 'https://abc.tradingview.com/chart/BTCUSD/abc', false],
    ['TradingIdea', 'https://eviltradingview.com/chart/BTCUSD/abc', false],
    ['TradingIdea', 'ftp://www.tradingview.com/chart/BTCUSD/abc', false],
  ])('%s link %s accepted: %s', (kind, url, ok) => {
    const d = drawing(kind, { annotation: { url } });
    expect(commitRefusal(d, ctx)).toEqual(ok ? null : MSG_BAD_URL);
    if (url !== '') expect(isAcceptedPostUrl(kind, url)).toBe(ok);
  });

  it.each([
    ['stale dialog', { ...ctx, stale: true }],
    ['newer revision in the engine', { ...ctx, currentRevision: 4 }],
    ['drawing gone from the engine', { ...ctx, currentRevision: undefined }],
  ])('refuses a %s', (_what, c) => {
    expect(commitRefusal(drawing('Rect'), c)).toEqual(MSG_STALE_COMMIT);
  });
});
