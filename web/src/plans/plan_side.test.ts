import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { dataUrlBase64, readPositionLevels, signalText, snapshotFileName } from './plan_side';
import { translatorFor } from '../workspace/i18n/translate';

const position = (kind: string, prices: number[], extra: Partial<DrawingObject> = {}): DrawingObject => ({
  id: 'p1',
  symbolId: 'CRYPTO:BINANCE:BTCUSDT',
  kind,
  anchors: prices.map((price, i) => ({ utcMs: 1000 * i, price })),
  scaleMode: 'LINEAR',
  visibleTimeframes: [],
  style: { color: '#fff', lineWidth: 1 },
  locked: false,
  revision: 1,
  ...extra,
});
const ctx = { adjCurrent: null, priceScale: { precision: 2 } };

describe('readPositionLevels', () => {
  it.each([
    ['a long', position('LongPosition', [100, 120.004, 90]), { levels: { side: 'LONG', entry: 100, takeProfit: 120, stopLoss: 90 } }],
    ['a short', position('ShortPosition', [100, 80, 110]), { levels: { side: 'SHORT', entry: 100, takeProfit: 80, stopLoss: 110 } }],
    ['another kind', position('Rect', [100, 120, 90]), { error: 'plan.unreadablePosition' }],
    ['two anchors', position('LongPosition', [100, 120]), { error: 'plan.incompletePosition' }],
    ['a bad entry', position('LongPosition', [Number.NaN, 120, 90]), { error: 'plan.invalidEntry' }],
    ['a bad target', position('LongPosition', [100, Number.POSITIVE_INFINITY, 90]), { error: 'plan.invalidTarget' }],
    ['a bad stop', position('LongPosition', [100, 120, Number.NaN]), { error: 'plan.invalidStop' }],
    ['a long stop above entry', position('LongPosition', [100, 120, 101]), { error: 'plan.longStop' }],
    ['a short stop below entry', position('ShortPosition', [100, 80, 99]), { error: 'plan.shortStop' }],
    ['a long target below entry', position('LongPosition', [100, 99, 90]), { error: 'plan.longTarget' }],
    ['a short target above entry', position('ShortPosition', [100, 101, 110]), { error: 'plan.shortTarget' }],
  ])('%s', (_what, d, expected) => {
    expect(readPositionLevels(d, ctx)).toEqual(expected);
  });

  it('needs screen geometry and applies the adjustment ratio', () => {
    expect(readPositionLevels(position('LongPosition', [100, 120, 90]), null)).toEqual({ error: 'plan.unreadablePosition' });
    const adjusted = position('LongPosition', [100, 120, 90], { adjBaseline: 2 });
    expect(readPositionLevels(adjusted, { adjCurrent: 1, priceScale: { precision: 2 } })).toEqual({
      levels: { side: 'LONG', entry: 50, takeProfit: 60, stopLoss: 45 },
    });
  });
});

describe('signals and snapshots', () => {
  it.each([
    [{ kind: 'EXIT_INDETERMINATE' }, '退出顺序不明', 'Exit order unknown'],
    [{ kind: 'STOP_LOSS' }, '止损', 'Stop loss'],
    [{ kind: 'TAKE_PROFIT' }, '止盈', 'Take profit'],
    [{ kind: 'SCALE_IN' }, '分批加仓', 'Scale-in'],
    [{ kind: 'ENTRY', side: 'LONG' }, '做多首仓', 'Long entry'],
    [{ kind: 'ENTRY', side: 'SHORT' }, '做空首仓', 'Short entry'],
  ])('labels %j', (signal, zh, en) => {
    expect([signalText(signal, translatorFor('zh')), signalText(signal, translatorFor('en'))]).toEqual([zh, en]);
  });

  it('names the saved file and strips the data URL head', () => {
    expect(snapshotFileName('BTCUSDT', '1h', 1700000000123)).toBe('Orvex_BTCUSDT_1h_1700000000123.png');
    expect(dataUrlBase64('data:image/png;base64,AAAB')).toBe('AAAB');
  });
});
