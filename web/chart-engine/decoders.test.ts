/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import {
  decodeBarsPayload,
  decodeChartPage,
  decodeIndicatorPage,
  decodeIndicatorSeries,
  inflateIndicatorPart,
} from './decoders';

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

// ---- small hand-made payloads for the error table ----------------------------------

function u32(n: number): number[] {
  return [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
}
function u64(n: number): number[] {
  return [...u32(n), ...u32(Math.floor(n / 2 ** 32))];
}
function f64(x: number): number[] {
  return [...new Uint8Array(new Float64Array([x]).buffer)];
}
const ascii = (s: string) => [...new TextEncoder().encode(s)];

function qxb1(count: number, flags = 1, version = 1, extra = 0): Uint8Array {
  const body: number[] = [];
  for (let c = 0; c < 6; c++) for (let i = 0; i < count; i++) body.push(...f64(c * 100 + i));
  return new Uint8Array([...ascii('QXB1'), ...u32(version), ...u32(count), ...u32(flags), ...body, ...Array(extra).fill(0)]);
}

function qxi1(meta: string, barCount: number, seriesCount: number, opts: { version?: number; rev?: number; cut?: number } = {}) {
  const m = ascii(meta);
  const pad = (8 - ((24 + m.length) % 8)) % 8;
  const values: number[] = [];
  for (let i = 0; i < barCount * seriesCount; i++) values.push(...f64(i + 0.5));
  const all = [
    ...ascii('QXI1'), ...u32(opts.version ?? 1), ...u32(barCount), ...u32(seriesCount), ...u32(m.length), ...u32(opts.rev ?? 3),
    ...m, ...Array(pad).fill(0), ...values,
  ];
  return new Uint8Array(all.slice(0, all.length - (opts.cut ?? 0)));
}

function qxp1(bars: Uint8Array, ind: Uint8Array, meta: string, flags = 0, extra = 0): Uint8Array {
  const m = ascii(meta);
  return new Uint8Array([
    ...ascii('QXP1'), ...u32(bars.length), ...u32(ind.length), ...u32(flags), ...u64(1000), ...u32(m.length), ...u32(2),
    ...bars, ...ind, ...m, ...Array(extra).fill(0),
  ]);
}

function qxc1(parts: Uint8Array[], declared = parts.length): Uint8Array {
  const out: number[] = [...ascii('QXC1'), ...u32(declared)];
  for (const p of parts) out.push(...u64(p.length), ...p);
  return new Uint8Array(out);
}

const SERIES_META = (n: number) =>
  JSON.stringify(Array.from({ length: n }, (_, i) => ({ specHash: `s${i}`, outputKey: 'v', valueRef: `indicator:s${i}:v` })));

describe('decoders read what the core wrote', () => {
  it('reads the bars payload with its revision as views over the bytes', () => {
    const bytes = fixture('bars_300_rev7.qxb1');
    const bars = decodeBarsPayload(bytes);
    expect(bars.count).toBe(300);
    expect(bars.marketRevision).toBe(7);
    expect(bars.timestamps[0]).toBe(1_704_067_200_000);
    expect(bars.timestamps[299]! - bars.timestamps[298]!).toBe(60_000);
    expect(bars.opens[0]).toBe(42000);
    expect(bars.opens[1]).toBe(bars.closes[0]);
    for (let i = 0; i < bars.count; i++) {
      expect(bars.highs[i]!).toBeGreaterThanOrEqual(Math.max(bars.opens[i]!, bars.closes[i]!));
      expect(bars.lows[i]!).toBeLessThanOrEqual(Math.min(bars.opens[i]!, bars.closes[i]!));
    }
    expect(bars.closes.buffer).toBe(bytes.buffer); // no copy
    const plain = decodeBarsPayload(fixture('bars_1_plain.qxb1'));
    expect(plain.count).toBe(1);
    expect(plain.marketRevision).toBeUndefined();
    expect(decodeBarsPayload(fixture('bars_empty.qxb1')).count).toBe(0);
  });

  it('reads the indicator series with NaN where there is no value', () => {
    const p = decodeIndicatorSeries(fixture('indicators_300_rev9.qxi1'));
    expect(p.barCount).toBe(300);
    expect(p.marketRevision).toBe(9);
    expect(p.series.map((s) => s.valueRef)).toEqual(['indicator:sma_20_close:sma', 'indicator:rsi_14_close:rsi']);
    const [sma, rsi] = p.series;
    expect(Number.isNaN(sma!.values[18]!)).toBe(true);
    const bars = decodeBarsPayload(fixture('bars_300_rev7.qxb1'));
    let sum = 0;
    for (let i = 0; i < 20; i++) sum += bars.closes[i]!;
    expect(sma!.values[19]).toBeCloseTo(sum / 20, 9);
    expect(Number.isNaN(rsi!.values[13]!)).toBe(true);
    expect(rsi!.values[14]!).toBeGreaterThan(0);
    expect(rsi!.values[14]!).toBeLessThan(100);
    expect(decodeIndicatorSeries(fixture('indicators_none.qxi1'))).toEqual({ barCount: 0, series: [], marketRevision: 0 });
  });

  it('reads a chart page and the indicator page inside it', () => {
    const page = decodeChartPage(fixture('page_100.qxp1'));
    expect(page.prefix).toBe(true);
    expect(page.compressedIndicators).toBe(false);
    expect(page.reason).toBe(1);
    expect(page.before).toBe(1_704_067_200_000);
    expect(page.meta).toEqual({ reportedVolumes: [], source: 'golden' });
    expect(page.bars.count).toBe(100);
    expect(page.bars.marketRevision).toBe(11);
    const series = decodeIndicatorPage(page.indicatorPayload);
    expect(series).toHaveLength(1);
    expect(series[0]!.barCount).toBe(100);
    expect(series[0]!.marketRevision).toBe(12);
    const empty = decodeChartPage(fixture('page_empty_meta.qxp1'));
    expect(empty.meta).toBeNull();
    expect(empty.before).toBe(-5);
    expect(empty.reason).toBe(5);
    expect(decodeIndicatorPage(empty.indicatorPayload)).toEqual([]);
  });

  it('copies an unaligned view once and still reads it', () => {
    const bytes = fixture('bars_300_rev7.qxb1');
    const shifted = new Uint8Array(bytes.length + 3);
    shifted.set(bytes, 3);
    const bars = decodeBarsPayload(shifted.subarray(3));
    expect(bars.count).toBe(300);
    expect(bars.closes[299]).toBe(decodeBarsPayload(bytes).closes[299]);
  });

  it('inflates a compressed indicator part', async () => {
    const page = decodeChartPage(fixture('page_100.qxp1'));
    const inflated = await inflateIndicatorPart(new Uint8Array(deflateSync(page.indicatorPayload)));
    expect(decodeIndicatorPage(inflated)[0]!.series).toHaveLength(2);
  });
});

describe('layout details', () => {
  it.each<[number, number | undefined]>([[1, undefined], [0, undefined], [2, 0], [23, 5], [0xfffffffe, 0x3fffffff]])(
    'QXB1 flags %d give revision %s',
    (flags, rev) => {
      expect(decodeBarsPayload(qxb1(2, flags)).marketRevision).toBe(rev);
    },
  );

  it('places QXI1 values after the meta padded to 8 bytes', () => {
    // 5 bytes of meta end at byte 29: the values start at 32.
    const bytes = qxi1('[   ]', 1, 0);
    expect(bytes.length).toBe(32);
    expect(decodeIndicatorSeries(bytes).series).toEqual([]);
    const one = qxi1('[{"specHash":"a","outputKey":"b","valueRef":"c"}]', 1, 1);
    expect(decodeIndicatorSeries(one).series[0]!.values[0]).toBe(0.5);
  });

  it('reads series values in meta order', () => {
    const p = decodeIndicatorSeries(qxi1(SERIES_META(2), 3, 2));
    expect(Array.from(p.series[1]!.values)).toEqual([3.5, 4.5, 5.5]);
  });

  it('accepts a DataView and a buffer', () => {
    const b = qxb1(1);
    expect(decodeBarsPayload(new DataView(b.buffer)).count).toBe(1);
    expect(decodeBarsPayload(b.buffer as ArrayBuffer).closes[0]).toBe(400);
  });
});

describe('every decoder error', () => {
  const two = qxi1(SERIES_META(1), 2, 1);
  const cases: [string, () => unknown, string][] = [
    ['QXB1 short', () => decodeBarsPayload(new Uint8Array(15)), 'QXB1 payload too short: 15 bytes'],
    ['QXB1 magic', () => decodeBarsPayload(new Uint8Array([...ascii('QXB2'), ...Array(12).fill(0)])), 'Invalid QXB1 magic header'],
    ['QXB1 version', () => decodeBarsPayload(qxb1(0, 1, 2)), 'Unsupported QXB1 version: 2'],
    ['QXB1 one byte more', () => decodeBarsPayload(qxb1(0, 1, 1, 1)), 'QXB1 length mismatch: got 17, expected 16'],
    ['QXB1 one byte less', () => decodeBarsPayload(qxb1(1).subarray(0, 63)), 'QXB1 length mismatch: got 63, expected 64'],
    ['QXI1 short', () => decodeIndicatorSeries(new Uint8Array(23)), 'QXI1 payload too short: 23 bytes'],
    ['QXI1 magic', () => decodeIndicatorSeries(new Uint8Array(24)), 'Invalid QXI1 magic header'],
    ['QXI1 version', () => decodeIndicatorSeries(qxi1('[]', 0, 0, { version: 3 })), 'Unsupported QXI1 version: 3'],
    [
      'QXI1 meta too long',
      () => decodeIndicatorSeries(new Uint8Array([...ascii('QXI1'), ...u32(1), ...u32(0), ...u32(0), ...u32(100), ...u32(0)])),
      'QXI1 metadata exceeds payload length: 124 > 24',
    ],
    ['QXI1 length', () => decodeIndicatorSeries(qxi1(SERIES_META(1), 2, 1, { cut: 8 })), `QXI1 length mismatch: got ${two.length - 8}, expected ${two.length}`],
    ['QXI1 meta count', () => decodeIndicatorSeries(qxi1(SERIES_META(1), 0, 2)), 'QXI1 metadata count mismatch: expected 2, got 1'],
    ['QXI1 meta not array', () => decodeIndicatorSeries(qxi1('{}', 0, 0)), 'QXI1 metadata count mismatch: expected 0, got non-array'],
    [
      'QXI1 meta entry',
      () => decodeIndicatorSeries(qxi1('[{"specHash":"a","outputKey":"b","valueRef":"c"},{"specHash":"a","outputKey":1,"valueRef":"c"}]', 0, 2)),
      'QXI1 metadata entry 1 is malformed',
    ],
    ['QXI1 meta entry null', () => decodeIndicatorSeries(qxi1('[null]', 0, 1)), 'QXI1 metadata entry 0 is malformed'],
    ['QXP1 short', () => decodeChartPage(new Uint8Array([...ascii('QXP1'), ...Array(27).fill(0)])), 'Invalid chart page'],
    ['QXP1 magic', () => decodeChartPage(new Uint8Array(32)), 'Invalid chart page'],
    ['QXP1 trailing byte', () => decodeChartPage(qxp1(qxb1(0), new Uint8Array(), '', 0, 1)), 'Incomplete chart page'],
    ['QXP1 bars error', () => decodeChartPage(qxp1(qxb1(0, 1, 4), new Uint8Array(), '')), 'Unsupported QXB1 version: 4'],
    ['QXC1 short', () => decodeIndicatorPage(new Uint8Array([...ascii('QXC1'), 0, 0, 0])), 'Invalid indicator page'],
    ['QXC1 magic', () => decodeIndicatorPage(new Uint8Array(8)), 'Invalid indicator page'],
    ['QXC1 missing header', () => decodeIndicatorPage(qxc1([two], 2)), 'Incomplete indicator header'],
    [
      'QXC1 column too long',
      () => decodeIndicatorPage(new Uint8Array([...ascii('QXC1'), ...u32(1), ...u64(two.length + 1), ...two])),
      'Incomplete indicator column',
    ],
    ['QXC1 trailing bytes', () => decodeIndicatorPage(new Uint8Array([...qxc1([two]), 0])), 'Invalid indicator column length'],
    ['QXC1 column error', () => decodeIndicatorPage(qxc1([new Uint8Array(5)])), 'QXI1 payload too short: 5 bytes'],
  ];
  it.each(cases)('%s', (_name, run, message) => {
    expect(run).toThrow(new Error(message));
  });

  it('lets the JSON parser report bad meta JSON', () => {
    expect(() => decodeIndicatorSeries(qxi1('[', 0, 0))).toThrow(SyntaxError);
    expect(() => decodeChartPage(qxp1(qxb1(0), new Uint8Array(), '{'))).toThrow(SyntaxError);
  });
});
