// A page that shows one chart engine fed from the golden payload files, for the browser
// tests. It is built by its own Vite config and never shipped in the application.

import { decodeBarsPayload, decodeIndicatorSeries } from '../decoders';
import { ChartEngine } from '../engine';
import type { ChartIndicator, ChartIndicatorSeries, PlotType } from '../indicator_types';
import { indicatorSpecHash, indicatorTitle, indicatorValueRef } from '../spec_key';

function series(kind: string, outputKey: string, label: string, color: string, plotType: PlotType = 'LINE'): ChartIndicatorSeries {
  const specHash = indicatorSpecHash(kind)!;
  return {
    valueRef: indicatorValueRef(specHash, outputKey),
    specHash,
    outputKey,
    label,
    plotType,
    color,
    lineWidth: 1.5,
    values: new Float64Array(0),
    length: 0,
  };
}

const indicators: ChartIndicator[] = [
  {
    instanceId: 'sma-1', kind: 'SMA', specHash: indicatorSpecHash('SMA')!, title: indicatorTitle('SMA'), paneId: 'main', visible: true,
    series: [series('SMA', 'sma', 'SMA', '#f59e0b')],
  },
  {
    instanceId: 'rsi-1', kind: 'RSI', specHash: indicatorSpecHash('RSI')!, title: indicatorTitle('RSI'), paneId: 'rsi-1', visible: true,
    referenceLines: [{ value: 70, color: 'rgba(239, 83, 80, 0.6)' }, { value: 30, color: 'rgba(38, 166, 154, 0.6)' }],
    scaleHint: { softMin: 0, softMax: 100 },
    series: [series('RSI', 'rsi', 'RSI', '#a855f7')],
  },
];

async function fetchBytes(path: string): Promise<Uint8Array> {
  const r = await fetch(path);
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

async function start(): Promise<void> {
  const params = new URLSearchParams(location.search);
  const engine = new ChartEngine({ showHud: params.get('hud') === '1' });
  engine.mount(document.getElementById('chart')!);
  engine.setIndicators(indicators);
  const bars = decodeBarsPayload(await fetchBytes('/fixtures/bars_300_rev7.qxb1'));
  engine.setColumnarBars(bars);
  engine.applyColumnarIndicators(decodeIndicatorSeries(await fetchBytes('/fixtures/indicators_300_rev9.qxi1')));
  (window as unknown as { chartHarness: unknown }).chartHarness = { engine, ready: true };
}

start().catch((e: unknown) => {
  (window as unknown as { chartHarness: unknown }).chartHarness = { error: String(e) };
});
