import { describe, expect, it } from 'vitest';
import type { Rect } from './panes';
import {
  bridgeStripRect,
  drawBridgeMarkers,
  drawBridgeStudies,
  lookupBarIndexByTime,
  paintBridgeMarkers,
  placeBridgeMarkers,
  readBridgeMarkers,
  readBridgeStudies,
  type BridgePassInput,
  type BridgeStudyOverlay,
} from './render_bridge';
import { darkChartTheme, lightChartTheme, resolveTheme, type ChartTheme } from './theme';

// Bars every 60 s from t = 0; bar i sits at x = 10 i, price p at y = 500 - p.
const BAR = 60_000;
const theme = resolveTheme();

function input(bars = 50, plotHeight = 500, visible: [number, number] = [0, bars - 1]): BridgePassInput {
  return {
    plot: { x: 0, y: 0, width: 800, height: plotHeight },
    theme,
    timestamps: Float64Array.from({ length: bars }, (_, i) => i * BAR),
    length: bars,
    range: { fromFloat: visible[0], toFloat: visible[1], startIndex: visible[0], endIndex: visible[1] },
    timeScale: { indexToCoordinate: (i: number) => 10 * i },
    priceScale: { priceToCoordinate: (p: number) => 500 - p },
  };
}

/** Records the calls that shape what is drawn: path pieces, strokes and fills with their style. */
function recorder() {
  const ops: Array<[string, ...unknown[]]> = [];
  const state: Record<string, unknown> = {};
  let dash: number[] = [];
  const api: Record<string, unknown> = {
    save() {}, restore() {}, clip() {}, rect() {},
    setLineDash(d: number[]) { dash = [...d]; },
    beginPath() { ops.push(['begin']); },
    closePath() {},
    moveTo(x: number, y: number) { ops.push(['move', x, y]); },
    lineTo(x: number, y: number) { ops.push(['line', x, y]); },
    stroke() { ops.push(['stroke', state.strokeStyle, state.lineWidth, dash]); },
    fill() { ops.push(['fill', state.fillStyle]); },
    fillRect(x: number, y: number, w: number, h: number) { ops.push(['fillRect', state.fillStyle, x, y, w, h]); },
    fillText(text: string, x: number, y: number) { ops.push(['text', text, x, y, state.fillStyle, state.textBaseline]); },
    measureText(text: string) { return { width: 6 * text.length }; },
  };
  const c = new Proxy(api, {
    get: (t, k: string) => (k in t ? t[k] : state[k]),
    set: (_t, k: string, v) => ((state[k] = v), true),
  }) as unknown as CanvasRenderingContext2D;
  /** The stroked paths, each as its runs of points (a move starts a new run). */
  const strokes = () => {
    const out: Array<{ color: unknown; width: unknown; dash: unknown; runs: number[][][] }> = [];
    let runs: number[][][] = [];
    for (const op of ops) {
      if (op[0] === 'begin') runs = [];
      else if (op[0] === 'move') runs.push([[op[1] as number, op[2] as number]]);
      else if (op[0] === 'line') runs[runs.length - 1]!.push([op[1] as number, op[2] as number]);
      else if (op[0] === 'stroke') out.push({ color: op[1], width: op[2], dash: op[3], runs });
    }
    return out;
  };
  return { c, ops, strokes };
}

const study = (placement: string, points: Array<[number, number]>, extra: Record<string, unknown> = {}): BridgeStudyOverlay =>
  readBridgeStudies([{ name: `S-${placement}`, placement, series: [{ points, ...extra }] }])[0]!;

describe('bridge time lookup', () => {
  const times = Float64Array.of(0, 60, 120, 180);
  it.each<[string, number, number]>([
    ['an exact bar time', 120, 2],
    ['the first bar', 0, 0],
    ['the last bar', 180, 3],
    ['between bars: the bar before', 150, 2],
    ['before the first bar', -1, -1],
    ['after the last bar', 181, -1],
    ['not a number', NaN, -1],
  ])('%s', (_, t, want) => {
    expect(lookupBarIndexByTime(times, 4, t)).toBe(want);
  });

  it('finds nothing without bars', () => {
    expect(lookupBarIndexByTime(new Float64Array(0), 0, 0)).toBe(-1);
  });
});

describe('reading what the bridge sent', () => {
  it('keeps well-formed studies and gives missing styles the empty default', () => {
    const got = readBridgeStudies([
      null,
      'junk',
      { name: 'Mid', placement: 'SUB_PANE', series: [{ points: [[1, 2], ['x', 3], [4]], color: '#fff', lineWidth: 2, lineDash: [4, 2] }, 7] },
      { name: 'Bare', series: [{ points: 'none', lineWidth: -1, lineDash: [1, -2] }] },
    ]);
    expect(got).toHaveLength(2);
    expect(got[0]).toEqual({ name: 'Mid', placement: 'SUB_PANE', series: [{ points: [[1, 2], [NaN, 3]], color: '#fff', lineWidth: 2, lineDash: [4, 2] }] });
    expect(got[1]).toEqual({ name: 'Bare', placement: '', series: [{ points: [], color: '', lineWidth: 0, lineDash: [] }] });
  });

  it('reads markers field by field', () => {
    expect(readBridgeMarkers([{ time: 5, price: 1.5, label: 'B', side: 'short' }, 3])).toEqual([{ time: 5, price: 1.5, label: 'B', side: 'short', color: '' }]);
  });
});

describe('bridge studies over the prices', () => {
  it('draws a line in the default colour and width, breaking it at points out of view or without a value', () => {
    const { c, strokes } = recorder();
    // Bars 10..20 are in view.
    const s = study('MAIN', [[9 * BAR, 100], [10 * BAR, 100], [11 * BAR, 110], [12 * BAR, NaN], [13 * BAR, 120], [14.5 * BAR, 130], [21 * BAR, 1]]);
    drawBridgeStudies(c, input(50, 500, [10, 20]), [s]);
    const [line] = strokes();
    expect(line).toMatchObject({ color: '#22d3ee', width: 1.5, dash: [] });
    // A point between two bars sits on the bar before it.
    expect(line!.runs).toEqual([[[100, 400], [110, 390]], [[130, 380], [140, 370]]]);
  });

  it('uses the series colour, width and dash when given', () => {
    const { c, strokes } = recorder();
    drawBridgeStudies(c, input(), [study('MAIN', [[0, 1], [BAR, 2]], { color: '#ff0000', lineWidth: 3, lineDash: [2, 2] })]);
    expect(strokes()[0]).toMatchObject({ color: '#ff0000', width: 3, dash: [2, 2] });
  });

  it('draws sub-pane studies in a strip scaled to their own range, captioned with their names', () => {
    const { c, ops, strokes } = recorder();
    const a = study('SUB_PANE', [[0, -5], [BAR, 5]]);
    const b = { ...study('SUB_PANE', [[2 * BAR, 0]]), name: 'Other' };
    drawBridgeStudies(c, input(50, 500), [a, b]);
    const strip = bridgeStripRect({ x: 0, y: 0, width: 800, height: 500 })!;
    expect(strip).toEqual({ top: 500 - 76 - 4, height: 76 });
    expect(ops).toContainEqual(['fillRect', 'rgba(15, 23, 42, 0.45)', 0, strip.top, 800, 76]);
    const bottom = strip.top + 76 - 6;
    const top = strip.top + 10;
    const lines = strokes().filter((s) => s.color === '#a78bfa');
    expect(lines[0]!.width).toBe(1.4);
    expect(lines[0]!.runs).toEqual([[[0, bottom], [10, top]]]);
    expect(lines[1]!.runs).toEqual([[[20, (bottom + top) / 2]]]);
    expect(ops).toContainEqual(['text', 'Py: S-SUB_PANE · Other', 8, strip.top + 3, theme.textMuted, 'top']);
  });

  it.each<[string, number, boolean, number]>([
    ['a plot of 159 px has no strip', 159, false, 0],
    ['a plot of 160 px has the smallest strip', 160, true, 46],
    ['a plot of 400 px has a strip of 16 %', 400, true, 64],
  ])('%s', (_, h, drawn, height) => {
    const { c, strokes } = recorder();
    drawBridgeStudies(c, input(50, h), [study('SUB_PANE', [[0, 1], [BAR, 2]])]);
    expect(strokes().some((s) => s.color === '#a78bfa')).toBe(drawn);
    expect(bridgeStripRect({ x: 0, y: 0, width: 800, height: h })?.height ?? 0).toBe(height);
  });
});

describe('the strip in either theme', () => {
  const rgb = (css: string): [number, number, number, number] => {
    const hex = /^#([0-9a-f]{6})$/i.exec(css);
    if (hex) return [0, 2, 4].map((i) => parseInt(hex[1]!.slice(i, i + 2), 16)).concat(1) as [number, number, number, number];
    const m = /^rgba?\(([^)]*)\)$/.exec(css)!;
    const [r, g, b, a = 1] = m[1]!.split(',').map(Number);
    return [r!, g!, b!, a];
  };
  const luminance = ([r, g, b]: number[]) => (0.299 * r! + 0.587 * g! + 0.114 * b!) / 255;
  /** The strip's fill as it lands on the chart's background. */
  const stripOn = (t: ChartTheme) => {
    const { c, ops } = recorder();
    drawBridgeStudies(c, { ...input(50, 500), theme: t }, [study('SUB_PANE', [[0, 1], [BAR, 2]])]);
    const fill = ops.find((op) => op[0] === 'fillRect')![1] as string;
    const [r, g, b, a] = rgb(fill);
    const bg = rgb(t.background);
    return [r, g, b].map((v, i) => a * v + (1 - a) * bg[i]!);
  };

  // A dark band across the bottom of a light chart reads as a fault, not as a study.
  it.each<[string, ChartTheme]>([
    ['dark', darkChartTheme],
    ['light', lightChartTheme],
  ])('stays close to the %s background', (_, t) => {
    expect(Math.abs(luminance(stripOn(t)) - luminance(rgb(t.background)))).toBeLessThan(0.12);
  });
});

describe('bridge markers', () => {
  it.each<[string, string, string, string, number, number]>([
    ['no side is long, below the price', '', '', theme.upColor, 104, 122],
    ['"short" in any case is short, above the price', 'short', '', theme.downColor, 96, 82],
    ['its own colour wins', 'LONG', '#123456', '#123456', 104, 122],
  ])('%s', (_, side, color, want, apexY, labelY) => {
    const { c, ops } = recorder();
    drawBridgeMarkers(c, input(), [{ time: 3 * BAR, price: 400, label: 'M', side, color }]);
    expect(ops).toContainEqual(['fill', want]);
    expect(ops.find((o) => o[0] === 'move')).toEqual(['move', 30, apexY]);
    expect(ops.find((o) => o[0] === 'text')?.slice(1, 4)).toEqual(['M', 30, labelY]);
  });

  // Drawings' level labels are placed in what the markers leave of the pane's room, so the
  // room must hold all they write, and the strip.
  it('takes its room: the strip, each triangle and each label written', () => {
    const { c, ops } = recorder();
    const markers = [
      { time: 3 * BAR, price: 400, label: 'LONG', side: '', color: '' },
      { time: 5 * BAR, price: 300, label: 'SHORT', side: 'short', color: '' },
      { time: 60 * BAR, price: 300, label: 'gone', side: '', color: '' },
    ];
    const studies = [study('SUB_PANE', [[0, 1], [BAR, 2]])];
    const room = { bounds: input().plot, taken: [] as Rect[] };
    paintBridgeMarkers(c, input(), placeBridgeMarkers(c, input(), studies, markers, room));
    drawBridgeStudies(c, input(), studies);
    const written = ops.filter((o) => o[0] === 'text');
    expect(written.map((o) => o[1])).toEqual(['LONG', 'SHORT', 'Py: S-SUB_PANE']);
    expect(room.taken).toHaveLength(1 + 2 + 2);
    const strip = bridgeStripRect(input().plot)!;
    expect(room.taken[0]).toEqual({ x: 0, y: strip.top, width: 800, height: strip.height });
    for (const [, text, x, y, , baseline] of written as Array<[string, string, number, number, unknown, string]>) {
      const top = baseline === 'top' ? y : y - 10;
      const left = baseline === 'top' && text.startsWith('Py') ? x : x - 3 * text.length;
      expect(room.taken.some((b) => b.x <= left && left + 6 * text.length <= b.x + b.width && b.y <= top && top + 10 <= b.y + b.height)).toBe(true);
    }
  });

  // The strip, the plot's edges and a neighbour's label leave some labels no room: those
  // are moved a few pixels, or left out while their triangles stay.
  it.each<[string, Array<[number, number, string]>, boolean, Array<number | null>]>([
    ['room below the triangle: where it belongs', [[10, 300, '']], false, [222]],
    ['the plot bottom cuts 8 px off the label: moved up clear of it', [[10, 25, '']], false, [489]],
    ['the plot bottom cuts the label in half: left out', [[10, 16, '']], false, [null]],
    ['over the study strip: left out', [[10, 60, '']], true, [null]],
    ['a short one above, clear of the strip: where it belongs', [[10, 120, 'short']], true, [362]],
    ['two neighbours: the first keeps its label', [[10, 300, ''], [11, 300, '']], false, [222, null]],
  ])('%s', (_, at, strip, want) => {
    const { c, ops } = recorder();
    const markers = at.map(([bar, price, side]) => ({ time: bar * BAR, price, label: 'Buy', side, color: '' }));
    const room = { bounds: input().plot, taken: [] as Rect[] };
    const placed = placeBridgeMarkers(c, input(), strip ? [study('SUB_PANE', [[0, 1]])] : [], markers, room);
    paintBridgeMarkers(c, input(), placed);
    expect(placed.map((p) => p.label?.y ?? null)).toEqual(want);
    // Every triangle is drawn whether or not its label is.
    expect(ops.filter((o) => o[0] === 'fill')).toHaveLength(at.length);
  });

  it('leaves out markers on bars out of view, outside the loaded bars or without a price', () => {
    const { c, ops } = recorder();
    drawBridgeMarkers(c, input(50, 500, [10, 20]), [
      { time: 5 * BAR, price: 300, label: 'early', side: '', color: '' },
      { time: 60 * BAR, price: 300, label: 'late', side: '', color: '' },
      { time: 15 * BAR, price: NaN, label: 'blank', side: '', color: '' },
      { time: 15.5 * BAR, price: 300, label: 'kept', side: '', color: '' },
    ]);
    expect(ops.filter((o) => o[0] === 'text').map((o) => [o[1], o[2]])).toEqual([['kept', 150]]);
  });
});
