import { describe, expect, it } from 'vitest';
import { ipcUrlForWindow, unnamedDetachedId } from '../platform/window_identity';
import { createPaneConfig } from '../state/workspace_model';
import { parseWindowParams, startPageFromQuery } from './window_params';
import { paneLookText } from '../model/pane';

describe('readWindowParams', () => {
  it('the main window carries no keys', () => {
    expect(parseWindowParams('')).toEqual({ windowId: 'main', isDetached: false, initialPane: { regularHours: false } });
  });

  it('a detached window names itself and its pane', () => {
    const p = parseWindowParams(
      '?windowId=%20qx-win-3%20&symbol=CRYPTO:BINANCE:BTCUSDT&tf=60m&linkGroup=red&adj=qfq&scale=log&magnet=strong&regularHours=1',
    );
    expect(p).toEqual({
      windowId: 'qx-win-3',
      isDetached: true,
      initialPane: {
        symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '60m', linkGroup: 'RED', adjustment: 'QFQ',
        scaleMode: 'LOG', magnetMode: 'STRONG', regularHours: true,
      },
    });
  });

  it.each([
    { q: 'symbol=US:AAPL', field: 'symbolId' },
    { q: 'symbol=A:B:C:D', field: 'symbolId' },
    { q: 'tf=60', field: 'timeframe' },
    { q: 'tf=0m', field: 'timeframe' },
    { q: 'tf=1000m', field: 'timeframe' },
    { q: 'tf=05m', field: 'timeframe' },
    { q: 'tf=5Y', field: 'timeframe' },
    { q: 'linkGroup=ORANGE', field: 'linkGroup' },
    { q: 'adj=XFQ', field: 'adjustment' },
    { q: 'scale=LN', field: 'scaleMode' },
    { q: 'magnet=ON', field: 'magnetMode' },
  ])('ignores $q', ({ q, field }) => {
    const p = parseWindowParams(`?windowId=qx-win-1&${q}&symbol=A:B:C`);
    expect(p.initialPane).not.toHaveProperty(field);
    if (field !== 'symbolId') expect(p.initialPane.symbolId).toBe('A:B:C');
  });

  it('takes over the studies and looks of the pane it copies', () => {
    const source = createPaneConfig('p7', {
      symbolId: 'US:NASDAQ:AAPL',
      indicators: [{ instanceId: 'e20', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } }],
      compareSymbols: ['US:NYSE:IBM'],
      candleStyle: 'HOLLOW',
      showVolume: false,
      showOverlayLabels: false,
      scalePriceOnly: false,
    });
    const p = parseWindowParams(`?windowId=qx-win-1&symbol=US:NASDAQ:AAPL&pane=${encodeURIComponent(paneLookText(source))}`);
    expect(p.initialPane).toEqual({
      symbolId: 'US:NASDAQ:AAPL',
      regularHours: false,
      indicators: source.indicators,
      compareSymbols: ['US:NYSE:IBM'],
      candleStyle: 'HOLLOW',
      showVolume: false,
      showOverlayLabels: false,
      scalePriceOnly: false,
    });
    // A pane without studies stays without them.
    const bare = createPaneConfig('p8', { indicators: [] });
    expect(parseWindowParams(`?pane=${encodeURIComponent(paneLookText(bare))}`).initialPane.indicators).toEqual([]);
  });

  it.each([
    ['broken JSON', '{"indicators":[', {}],
    ['not an object', '[1,2]', {}],
    ['entries that cannot be drawn, a bad style and a bad compare', '{"indicators":[{"kind":"EMA"},{"instanceId":"a","kind":"RSI","visible":true,"params":{}}],"candleStyle":"BARS","compareSymbols":["IBM"],"showVolume":"no"}',
      { indicators: [{ instanceId: 'a', kind: 'RSI', visible: true, params: {} }], compareSymbols: [] }],
  ])('keeps only what reads from %s', (_what, text, want) => {
    expect(parseWindowParams(`?windowId=qx-win-1&pane=${encodeURIComponent(text)}`).initialPane).toEqual({ regularHours: false, ...want });
  });

  it('takes a month code as written and only "1" as regular hours', () => {
    expect(parseWindowParams('?tf=3M&regularHours=true').initialPane).toEqual({ timeframe: '3M', regularHours: false });
  });

  it('a window id other than main is detached without the detached key', () => {
    expect(parseWindowParams('?windowId=qx-win-7').isDetached).toBe(true);
  });

  it('a detached page without a window id gets an id of its own, never main or a window label', () => {
    for (const q of ['?detached=1', '?detached=1&windowId=', '?detached=1&windowId=%20main%20']) {
      const p = parseWindowParams(q);
      expect(p.isDetached).toBe(true);
      expect(p.windowId).not.toBe('main');
      expect(p.windowId.startsWith('qx-win-')).toBe(false);
      expect(p.windowId).toBe(unnamedDetachedId());
    }
    expect(parseWindowParams('?detached=0').windowId).toBe('main');
  });

  it('the bridge address of such a page names its own id', () => {
    expect(ipcUrlForWindow('ws://127.0.0.1:5000/ipc?window=main', 'page-ab')).toBe('ws://127.0.0.1:5000/ipc?window=page-ab');
  });
});

describe('start page', () => {
  it.each([
    { q: '?page=push-guide&section=telegram', want: { kind: 'push-guide', section: 'TELEGRAM' } },
    { q: '?page=push-guide&section=nowhere', want: { kind: 'push-guide', section: 'OVERVIEW' } },
    { q: '?page=push-guide', want: { kind: 'push-guide', section: 'OVERVIEW' } },
    { q: '?page=us-key-guide&section=%20proxy_faq', want: { kind: 'us-key-guide', section: 'PROXY_FAQ' } },
    { q: '?page=us-key-guide&section=TELEGRAM', want: { kind: 'us-key-guide', section: 'OVERVIEW' } },
    { q: '?page=other', want: { kind: 'app' } },
    { q: '', want: { kind: 'app' } },
  ])('$q', ({ q, want }) => expect(startPageFromQuery(q)).toEqual(want));
});
