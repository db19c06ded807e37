import { describe, expect, it } from 'vitest';
import {
  activeFibLevels,
  anchorCountOf,
  defaultDrawingStyle,
  defaultVwapBands,
  DRAWING_KINDS,
  drawingFamilyOf,
  drawingReference,
  drawingReferences,
  fallbackDrawingId,
  familyRatios,
  fibLevelColor,
  firstPlanReference,
  isPathKind,
  isScreenAnchoredKind,
  isVisibleOnTimeframe,
  LEVEL_PALETTE,
  levelEditorStartingLevels,
  measurementFlagLabel,
  measurementFlags,
  newDrawingDefaults,
  newDrawingId,
  patternGuidePairs,
  patternLabels,
  planReferences,
  referenceLabel,
  shapeHasFill,
  toolCapabilities,
} from './model';
import type { DrawingObject, DrawingStyle, FibLevel } from './types';

function drawing(kind: string, style: Partial<DrawingStyle> = {}, extra: Partial<DrawingObject> = {}): DrawingObject {
  return {
    id: 'd1',
    symbolId: 'CRYPTO:BINANCE:BTCUSDT',
    kind,
    anchors: [],
    scaleMode: 'LINEAR',
    visibleTimeframes: [],
    style: { color: '#123456', lineWidth: 1, ...style },
    locked: false,
    revision: 1,
    ...extra,
  };
}

const lvl = (key: string, ratio: number, enabled = true, more: Partial<FibLevel> = {}): FibLevel => ({
  key,
  ratio,
  enabled,
  ...more,
});

// Kinds per family with their anchor counts, written out independently of the tables.
const FAMILY_TABLE: Record<string, Record<string, number>> = {
  annotation: {
    AnchoredText: 1, Note: 1, AnchoredNote: 1, PriceNote: 2, Pin: 1, Table: 1, Callout: 2, Comment: 1,
    PriceLabel: 1, Signpost: 2, FlagMark: 1, Emoji: 1, Image: 1, XPost: 1, TradingIdea: 1, Sticker: 1, Icon: 1,
  },
  advancedLine: {
    TrendAngle: 2, Regression: 2, FlatChannel: 3, DisjointChannel: 3, Schiff: 3, ModifiedSchiff: 3, InsideFork: 3,
    CyclicLines: 2, TimeCycles: 2, SineLine: 2, PositionForecast: 2, BarsPattern: 3, GhostFeed: 2, Sector: 3,
  },
  pattern: {
    Cypher: 5, ABCD: 4, HeadShoulders: 7, TrianglePattern: 4, ThreeDrives: 7, ElliottTriangle: 6, ElliottDouble: 4,
    ElliottTriple: 6,
  },
  fibGann: {
    FibChannel: 3, FibSpeedFan: 2, FibTrendTime: 3, FibCircles: 2, FibSpiral: 2, FibSpeedArcs: 2, FibWedge: 3,
    Pitchfan: 3, GannBox: 2, GannSquareFixed: 2, GannSquare: 2, GannFan: 2,
  },
  shape: {
    ArrowMarker: 2, ArrowMarkUp: 1, ArrowMarkDown: 1, RotatedRect: 3, Path: 2, Circle: 2, Polyline: 2, Arc: 3,
    Curve: 3, DoubleCurve: 4,
  },
  core: {
    HLine: 1, HRay: 1, VLine: 1, CrossLine: 1, Text: 1, AnchoredVWAP: 1, AnchoredVP: 1,
    TrendLine: 2, Ray: 2, ExtendedLine: 2, InfoLine: 2, Rect: 2, Ellipse: 2, Fib: 2, FibTimeZone: 2,
    FixedRangeVP: 2, PriceRange: 2, DateRange: 2, Measure: 2, Brush: 2, Highlighter: 2, ArrowLine: 2,
    Channel: 3, Pitchfork: 3, FibExtension: 3, LongPosition: 3, ShortPosition: 3, Triangle: 3,
    ElliottCorrection: 4, XABCD: 5, ElliottImpulse: 6,
  },
};

describe('kinds and families', () => {
  it('sorts all 92 kinds into exactly one family with its anchor count', () => {
    expect(DRAWING_KINDS).toHaveLength(92);
    expect(new Set(DRAWING_KINDS).size).toBe(92);
    const listed = Object.values(FAMILY_TABLE).flatMap((f) => Object.keys(f));
    expect(listed.sort()).toEqual([...DRAWING_KINDS].sort());
    for (const [family, kinds] of Object.entries(FAMILY_TABLE)) {
      for (const [kind, anchors] of Object.entries(kinds)) {
        expect([kind, drawingFamilyOf(kind), anchorCountOf(kind)]).toEqual([kind, family, anchors]);
      }
    }
  });

  it('answers nothing for an unknown kind', () => {
    for (const kind of ['', 'trendline', 'Unknown']) {
      expect(anchorCountOf(kind)).toBeUndefined();
      expect(drawingFamilyOf(kind)).toBeUndefined();
      expect(defaultDrawingStyle(kind)).toBeUndefined();
      expect(toolCapabilities(kind)).toBeUndefined();
      expect(drawingReferences(drawing(kind))).toEqual([]);
    }
  });

  it('pattern point labels match the anchor count and guide pairs stay inside it', () => {
    expect(patternLabels('HeadShoulders')).toEqual(['', 'LS', '', 'H', '', 'RS', '']);
    expect(patternLabels('ThreeDrives')).toEqual(['', '1', 'A', '2', 'C', '3', '']);
    expect(patternGuidePairs('Cypher')).toEqual([[0, 2], [2, 4], [0, 4]]);
    expect(patternGuidePairs('ElliottDouble')).toEqual([]);
    expect(patternGuidePairs('TrendLine')).toEqual([]);
    expect(patternLabels('TrendLine')).toBeUndefined();
    for (const kind of Object.keys(FAMILY_TABLE.pattern)) {
      const n = anchorCountOf(kind) as number;
      expect(patternLabels(kind)).toHaveLength(n);
      for (const [a, b] of patternGuidePairs(kind)) expect(a < n && b < n).toBe(true);
    }
  });

  it('family ratios follow the Fibonacci, quarter and Gann fan lists', () => {
    const fib = [0, 0.236, 0.382, 0.5, 0.618, 1, 1.618];
    const cases: Array<[string, number[] | undefined]> = [
      ['FibChannel', fib],
      ['Pitchfan', fib],
      ['FibTrendTime', [0, 1, 2, 3, 5, 8, 13]],
      ['GannBox', [0, 0.25, 0.5, 0.75, 1]],
      ['GannSquareFixed', [0, 0.25, 0.5, 0.75, 1]],
      ['GannSquare', [0, 0.25, 0.5, 0.75, 1]],
      ['GannFan', [0.125, 0.25, 1 / 3, 0.5, 1, 2, 3, 4, 8]],
      ['Fib', undefined],
    ];
    for (const [kind, ratios] of cases) expect([kind, familyRatios(kind)]).toEqual([kind, ratios]);
  });

  it('path, screen-anchored and filled shapes', () => {
    expect(DRAWING_KINDS.filter(isPathKind).sort()).toEqual(['GhostFeed', 'Path', 'Polyline']);
    expect(DRAWING_KINDS.filter(isScreenAnchoredKind).sort()).toEqual(['AnchoredNote', 'AnchoredText']);
    expect(Object.keys(FAMILY_TABLE.shape).filter((k) => !shapeHasFill(k))).toEqual(['Path']);
  });
});

describe('defaultDrawingStyle', () => {
  // color | lineWidth | lineDash | fillColor | text, per family and per core kind.
  const ROWS: Record<string, string> = {
    annotation: '#dce8fa|1||#202d41|',
    advancedLine: '#5295df|1|||',
    pattern: '#a78bfa|1.5|||',
    fibGann: '#e8a63e|1|||',
    shape: '#38bdf8|1.5|||',
    TrendLine: '#38bdf8|1.5|||',
    Ray: '#60a5fa|1.5|||',
    ExtendedLine: '#38bdf8|1.5|||',
    InfoLine: '#f59e0b|1.5|||',
    HLine: '#f59e0b|1.5|||',
    HRay: '#ff8c00|1.5|||',
    VLine: '#a855f7|1.2|4,4||',
    CrossLine: '#94a3b8|1.2|4,4||',
    Channel: '#38bdf8|1.5||rgba(56, 189, 248, 0.12)|',
    Pitchfork: '#38bdf8|1.3||rgba(56, 189, 248, 0.08)|',
    Rect: '#26a69a|1.5||rgba(38, 166, 154, 0.14)|',
    Ellipse: '#38bdf8|1.5||rgba(56, 189, 248, 0.14)|',
    Triangle: '#a855f7|1.5||rgba(168, 85, 247, 0.14)|',
    Fib: '#f59e0b|1.2|||',
    FibExtension: '#f59e0b|1.2|||',
    FibTimeZone: '#f59e0b|1.1|3,3||',
    LongPosition: '#26a69a|1.2|||',
    ShortPosition: '#ef5350|1.2|||',
    AnchoredVWAP: '#ff8c00|1.8|||',
    FixedRangeVP: '#ff8c00|1.5|||',
    AnchoredVP: '#ff8c00|1.5|||',
    Measure: '#38bdf8|1.2|||',
    PriceRange: '#26a69a|1.3|||',
    DateRange: '#38bdf8|1.3|||',
    Brush: '#ff8c00|2|||',
    Highlighter: '#facc15|12|||',
    ArrowLine: '#38bdf8|1.8|||',
    XABCD: '#a855f7|1.4||rgba(168, 85, 247, 0.14)|',
    ElliottImpulse: '#38bdf8|1.5|||',
    ElliottCorrection: '#f59e0b|1.5|||',
    Text: '#f8fafc|1||rgba(19, 25, 38, 0.92)|Annotation',
  };

  it('gives all 92 kinds their row, with the Table and Text texts', () => {
    const rowOf = (s: DrawingStyle) =>
      [s.color, s.lineWidth, s.lineDash?.join(',') ?? '', s.fillColor ?? '', s.text ?? ''].join('|');
    for (const kind of DRAWING_KINDS) {
      const family = drawingFamilyOf(kind) as string;
      let want = ROWS[family === 'core' ? kind : family];
      if (kind === 'Table') want = want.replace(/\|$/, '|A\tB\n1\t2');
      expect([kind, rowOf(defaultDrawingStyle(kind) as DrawingStyle)]).toEqual([kind, want]);
    }
    expect(defaultDrawingStyle('Note')?.text).toBe('');
    expect(defaultDrawingStyle('Table')?.text).toBe('A\tB\n1\t2');
    expect(defaultDrawingStyle('TrendLine')).not.toHaveProperty('text');
    expect(defaultDrawingStyle('TrendLine')).not.toHaveProperty('fillColor');
  });

  it('hands out a fresh copy each time', () => {
    const a = defaultDrawingStyle('VLine') as DrawingStyle;
    a.lineDash?.push(9);
    a.color = '#000000';
    expect(defaultDrawingStyle('VLine')).toEqual({ color: '#a855f7', lineWidth: 1.2, lineDash: [4, 4] });
  });
});

describe('newDrawingDefaults', () => {
  it('starts from the table row on every timeframe without a template', () => {
    expect(newDrawingDefaults('Text', null, 'LOG')).toEqual({
      style: defaultDrawingStyle('Text'),
      visibleTimeframes: [],
      scaleMode: 'LOG',
    });
    expect(newDrawingDefaults('Rect', undefined, 'PERCENTAGE')?.scaleMode).toBe('LINEAR');
    expect(newDrawingDefaults('Nope', null, 'LINEAR')).toBeUndefined();
  });

  it('deep-copies a template, keeping the row text unless the template has its own', () => {
    const template = {
      style: { color: '#010203', lineWidth: 3, fib: { levels: [{ key: 'a', ratio: 0.5, enabled: true }] } },
      visibleTimeframes: ['1h'],
    };
    const made = newDrawingDefaults('Table', template, 'LINEAR');
    expect(made).toEqual({
      style: { ...template.style, text: 'A\tB\n1\t2' },
      visibleTimeframes: ['1h'],
      scaleMode: 'LINEAR',
    });
    made?.style.fib?.levels?.push({ key: 'b', ratio: 1, enabled: true });
    made?.visibleTimeframes.push('4h');
    expect(template.style.fib.levels).toHaveLength(1);
    expect(template.visibleTimeframes).toEqual(['1h']);
    const own = newDrawingDefaults('Text', { style: { color: '#fff', lineWidth: 1, text: 'Mine' } }, 'LINEAR');
    expect(own?.style.text).toBe('Mine');
    expect(newDrawingDefaults('TrendLine', template, 'LINEAR')?.style.text).toBeUndefined();
  });
});

describe('toolCapabilities', () => {
  const TRUE_FOR: Record<string, string[]> = {
    fill: [
      ...Object.keys(FAMILY_TABLE.annotation),
      ...Object.keys(FAMILY_TABLE.shape).filter((k) => k !== 'Path'),
      'Channel', 'Rect', 'Text', 'Ellipse', 'Triangle', 'Pitchfork', 'XABCD', 'DateRange',
    ],
    text: [...Object.keys(FAMILY_TABLE.annotation).filter((k) => k !== 'FlagMark'), 'Rect', 'Text'],
    inputs: [
      'PriceRange', 'DateRange', 'Measure', 'InfoLine', 'HLine', 'HRay', 'VLine', 'CrossLine',
      'LongPosition', 'ShortPosition', 'Regression', 'BarsPattern', 'AnchoredVWAP', 'AnchoredVP', 'FixedRangeVP',
    ],
    volumeStyle: ['AnchoredVP', 'FixedRangeVP', 'AnchoredVWAP'],
    levelEditor: ['Fib', 'FibExtension', 'FibTimeZone', ...Object.keys(FAMILY_TABLE.fibGann)],
  };
  const FALSE_FOR: Record<string, string[]> = {
    stroke: ['LongPosition', 'ShortPosition', 'PriceRange', 'BarsPattern'],
    coordinates: ['AnchoredText', 'AnchoredNote', 'AnchoredVWAP'],
    timeCoordinate: ['HLine'],
    priceCoordinate: ['VLine', 'AnchoredVP', 'FixedRangeVP'],
  };

  it('sets each flag for exactly the listed kinds over all 92', () => {
    for (const kind of DRAWING_KINDS) {
      const caps = toolCapabilities(kind);
      for (const [flag, kinds] of Object.entries(TRUE_FOR)) {
        expect([kind, flag, caps?.[flag as keyof typeof caps]]).toEqual([kind, flag, kinds.includes(kind)]);
      }
      for (const [flag, kinds] of Object.entries(FALSE_FOR)) {
        expect([kind, flag, caps?.[flag as keyof typeof caps]]).toEqual([kind, flag, !kinds.includes(kind)]);
      }
    }
  });

  it('names the plan parts of every kind', () => {
    const levels = ['Fib', 'Rect', 'Channel', 'Pitchfork', 'Ellipse'];
    const main = ['HLine', 'HRay', 'CrossLine', 'TrendLine', 'Ray', 'ExtendedLine', 'InfoLine', 'ArrowLine'];
    for (const kind of DRAWING_KINDS) {
      const want = levels.includes(kind) ? 'levels' : main.includes(kind) ? 'main' : 'none';
      expect([kind, toolCapabilities(kind)?.planParts]).toEqual([kind, want]);
    }
  });
});

describe('measurementFlags', () => {
  it('lists the flags in display order with their defaults', () => {
    const cases: Array<[string, Array<[string, boolean]> | undefined]> = [
      ['PriceRange', [['price', true], ['percent', true], ['ticks', false]]],
      ['DateRange', [['bars', true], ['duration', true], ['volume', false]]],
      ['Measure', [['price', true], ['percent', true], ['ticks', false], ['bars', true], ['duration', true], ['volume', false]]],
      ['InfoLine', [['price', true], ['percent', true], ['ticks', false], ['bars', true], ['duration', false], ['angle', true]]],
      ['HLine', [['priceBadge', true]]],
      ['HRay', [['priceBadge', true]]],
      ['VLine', [['dateBadge', true]]],
      ['CrossLine', [['priceBadge', true], ['dateBadge', false]]],
      ['TrendLine', undefined],
      ['Fib', undefined],
    ];
    for (const [kind, want] of cases) {
      const got = measurementFlags(kind)?.map((f) => [f.flag, f.defaultOn]);
      expect([kind, got]).toEqual([kind, want]);
    }
    expect(DRAWING_KINDS.filter((k) => measurementFlags(k)).length).toBe(8);
  });

  it('labels the flags in both languages', () => {
    expect(measurementFlagLabel('ticks', true)).toBe('最小跳动数');
    expect(measurementFlagLabel('ticks', false)).toBe('Ticks');
    expect(measurementFlagLabel('dateBadge', false)).toBe('Time label');
    expect(measurementFlagLabel('priceBadge', true)).toBe('价格轴标签');
    expect(measurementFlagLabel('bars', true)).toBe('K 线根数');
  });
});

describe('Fibonacci levels', () => {
  it('defaults by kind', () => {
    const keys = (d: DrawingObject) => activeFibLevels(d).map((l) => `${l.key}=${l.ratio}`);
    expect(keys(drawing('Fib'))).toEqual([
      'fib_0=0', 'fib_0.236=0.236', 'fib_0.382=0.382', 'fib_0.5=0.5', 'fib_0.618=0.618', 'fib_0.786=0.786', 'fib_1=1',
    ]);
    expect(keys(drawing('FibExtension')).slice(-3)).toEqual(['ext_1=1', 'ext_1.618=1.618', 'ext_2.618=2.618']);
    expect(keys(drawing('FibTimeZone'))).toEqual([
      'time_0=0', 'time_1=1', 'time_2=2', 'time_3=3', 'time_4=5', 'time_5=8', 'time_6=13', 'time_7=21', 'time_8=34',
      'time_9=55',
    ]);
    expect(keys(drawing('GannBox'))).toHaveLength(7);
    expect(activeFibLevels(drawing('Fib')).every((l) => l.enabled)).toBe(true);
  });

  it('takes listed levels at their word: enabled ones by ratio, none when all are off or none listed', () => {
    const listed = [lvl('b', 0.8), lvl('x', 0.1, false), lvl('a', 0.2)];
    expect(activeFibLevels(drawing('Fib', { fib: { levels: listed } })).map((l) => l.key)).toEqual(['a', 'b']);
    expect(activeFibLevels(drawing('Fib', { fib: { levels: [lvl('fib_0', 0, false)] } }))).toEqual([]);
    expect(activeFibLevels(drawing('Fib', { fib: { levels: [] } }))).toEqual([]);
    // Sorting for display never reorders the stored list.
    expect(listed.map((l) => l.key)).toEqual(['b', 'x', 'a']);
  });

  it('starts the level editor from the kind list', () => {
    const fib = levelEditorStartingLevels('Fib') as FibLevel[];
    expect(fib).toHaveLength(24);
    expect(fib.slice(0, 7).every((l) => l.enabled && l.key.startsWith('fib_'))).toBe(true);
    expect(fib[7]).toEqual(lvl('slot_0', 1.618, false));
    expect(fib[11]).toEqual(lvl('slot_4', 1.272, false));
    expect(fib[23]).toEqual(lvl('slot_16', 4.764, false));
    expect(levelEditorStartingLevels('GannFan')?.[2]).toEqual(lvl('slot_2', 1 / 3));
    expect(levelEditorStartingLevels('FibExtension')).toHaveLength(9);
    expect(levelEditorStartingLevels('FibTimeZone')?.[9]).toEqual(lvl('time_9', 55));
    expect(levelEditorStartingLevels('TrendLine')).toBeUndefined();
  });

  it('colours levels by kind, oneColor, own colour and palette', () => {
    const plain = lvl('k', 0.5);
    const own = lvl('k', 0.5, true, { color: '#abcdef' });
    const oneColor = { fib: { oneColor: '#111111' } };
    const cases: Array<[string, DrawingObject, FibLevel, number, number, string]> = [
      ['Fib first level takes the drawing colour', drawing('Fib'), plain, 0, 7, '#123456'],
      ['Fib last level takes the drawing colour', drawing('Fib'), plain, 6, 7, '#123456'],
      ['Fib middle level takes the palette', drawing('Fib'), plain, 1, 7, LEVEL_PALETTE[1]],
      ['Fib palette wraps by seven', drawing('Fib'), plain, 9, 12, LEVEL_PALETTE[2]],
      ['Fib own colour beats the palette', drawing('Fib'), own, 3, 7, '#abcdef'],
      ['Fib oneColor beats everything', drawing('Fib', oneColor), own, 3, 7, '#111111'],
      ['Fib oneColor on the first level', drawing('Fib', oneColor), plain, 0, 7, '#111111'],
      ['outside the list', drawing('Fib', oneColor), plain, -1, 7, '#123456'],
      ['outside the list with own colour', drawing('FibExtension'), own, -1, 7, '#abcdef'],
      ['extension takes the palette even at the ends', drawing('FibExtension'), plain, 0, 9, LEVEL_PALETTE[0]],
      ['extension own colour', drawing('FibExtension'), own, 4, 9, '#abcdef'],
      ['other kinds take the drawing colour', drawing('GannFan', oneColor), plain, 3, 9, '#123456'],
      ['other kinds own colour', drawing('FibTimeZone'), own, 3, 9, '#abcdef'],
    ];
    for (const [what, d, l, p, n, want] of cases) expect([what, fibLevelColor(d, l, p, n)]).toEqual([what, want]);
    expect(LEVEL_PALETTE).toEqual(['#94a3b8', '#ef5350', '#f59e0b', '#26a69a', '#38bdf8', '#a855f7', '#94a3b8']);
  });
});

describe('references', () => {
  it('lists every reference a drawing can produce and those a plan may bind to', () => {
    const cases: Array<[string, DrawingObject, string[], string[]]> = [
      ['HLine', drawing('HLine'), ['main'], ['main']],
      ['ArrowLine', drawing('ArrowLine'), ['main'], ['main']],
      ['Channel', drawing('Channel'), ['upper', 'mid', 'lower'], ['upper', 'mid', 'lower']],
      ['Rect drops mid for plans', drawing('Rect'), ['upper', 'mid', 'lower'], ['upper', 'lower']],
      ['Ellipse', drawing('Ellipse'), ['upper', 'mid', 'lower'], ['upper', 'mid', 'lower']],
      ['Fib by ascending ratio', drawing('Fib', { fib: { levels: [lvl('hi', 0.9), lvl('lo', 0.1)] } }), ['lo', 'hi'], ['lo', 'hi']],
      ['Fib all disabled', drawing('Fib', { fib: { levels: [lvl('a', 0.5, false)] } }), [], []],
      ['Fib duplicate keys name one line', drawing('Fib', { fib: { levels: [lvl('a', 0.5), lvl('a', 0.7)] } }), ['a'], ['a']],
      ['FibExtension offers no plan reference', drawing('FibExtension'), ['ext_0', 'ext_0.236', 'ext_0.382', 'ext_0.5', 'ext_0.618', 'ext_0.786', 'ext_1', 'ext_1.618', 'ext_2.618'], []],
      ['LongPosition', drawing('LongPosition'), ['entry', 'tp', 'sl'], []],
      ['Measure', drawing('Measure'), ['start', 'end'], []],
      ['DateRange', drawing('DateRange'), ['start', 'end'], []],
      ['VLine', drawing('VLine'), [], []],
      ['Triangle', drawing('Triangle'), [], []],
      ['GannBox', drawing('GannBox'), [], []],
      ['Note', drawing('Note'), [], []],
      ['Regression', drawing('Regression'), [], []],
    ];
    for (const [what, d, all, plan] of cases) {
      expect([what, drawingReferences(d)]).toEqual([what, all.map((k) => `drawing:d1:${k}`)]);
      expect([what, planReferences(d)]).toEqual([what, plan.map((k) => `drawing:d1:${k}`)]);
      expect([what, firstPlanReference(d)]).toEqual([what, plan.length ? `drawing:d1:${plan[0]}` : undefined]);
    }
    expect(drawingReference('d1', 'fib_0.618')).toBe('drawing:d1:fib_0.618');
  });

  it('only Fib and the band and main-line kinds offer plan references among all 92', () => {
    const offering = DRAWING_KINDS.filter((k) => planReferences(drawing(k)).length > 0).sort();
    expect(offering).toEqual(
      ['ArrowLine', 'Channel', 'CrossLine', 'Ellipse', 'ExtendedLine', 'Fib', 'HLine', 'HRay', 'InfoLine', 'Pitchfork', 'Ray', 'Rect', 'TrendLine'],
    );
  });

  it('labels references in both languages', () => {
    const levels = [lvl('fib_0.5', 0.5, true, { text: '  half  ' }), lvl('gold', 0.618, true, { text: '   ' })];
    const fib = drawing('Fib', { fib: { levels } });
    const cases: Array<[DrawingObject, string, boolean, string]> = [
      [drawing('HLine'), 'drawing:d1:main', true, '主线'],
      [drawing('HLine'), 'drawing:d1:main', false, 'Main'],
      [drawing('HLine'), 'no-colon', false, 'Main'],
      [fib, 'drawing:d1:fib_0.5', false, 'half (0.5)'],
      [fib, 'drawing:d1:gold', true, 'Fib 0.618'],
      [drawing('Fib'), 'drawing:d1:fib_0.5', false, 'Fib 0.5'],
      [drawing('Fib'), 'drawing:d1:fib_1', true, 'Fib 1'],
      [drawing('Rect'), 'drawing:d1:upper', true, '上边界'],
      [drawing('Rect'), 'drawing:d1:lower', true, '下边界'],
      [drawing('Rect'), 'drawing:d1:upper', false, 'Upper'],
      [drawing('Channel'), 'drawing:d1:upper', true, '上轨'],
      [drawing('Channel'), 'drawing:d1:lower', true, '下轨'],
      [drawing('Channel'), 'drawing:d1:lower', false, 'Lower'],
      [drawing('Pitchfork'), 'drawing:d1:mid', true, '中轨'],
      [drawing('Pitchfork'), 'drawing:d1:mid', false, 'Mid'],
      [drawing('LongPosition'), 'drawing:d1:tp', false, 'tp'],
    ];
    for (const [d, ref, zh, want] of cases) expect([ref, zh, referenceLabel(d, ref, zh)]).toEqual([ref, zh, want]);
  });
});

describe('isVisibleOnTimeframe', () => {
  const ranged = (ranges: Array<[string, number, number]>, visibleTimeframes: string[] = []) =>
    drawing('TrendLine', { visibility: ranges.map(([unit, min, max]) => ({ unit, min, max })) }, { visibleTimeframes });

  it('decides by list and unit ranges, minutes and months apart', () => {
    const cases: Array<[string, DrawingObject, string, boolean]> = [
      ['no list, no ranges: everywhere', drawing('HLine'), '1h', true],
      ['listed', drawing('HLine', {}, { visibleTimeframes: ['1h'] }), '1h', true],
      ['not listed', drawing('HLine', {}, { visibleTimeframes: ['1h'] }), '4h', false],
      ['empty ranges act as none', ranged([]), '4h', true],
      ['minutes inside', ranged([['m', 1, 59]]), '15m', true],
      ['minutes at the edges', ranged([['m', 15, 30]]), '30m', true],
      ['minutes outside', ranged([['m', 1, 10]]), '15m', false],
      ['minutes do not admit months', ranged([['m', 1, 59]]), '1M', false],
      ['months do not admit minutes', ranged([['M', 1, 12]]), '3m', false],
      ['months inside', ranged([['M', 1, 12]]), '3M', true],
      ['second range admits', ranged([['m', 1, 5], ['h', 1, 4]]), '4h', true],
      ['ranges with an empty list hide the rest', ranged([['h', 1, 4]]), '1d', false],
      ['list still admits beside ranges', ranged([['h', 1, 4]], ['1d']), '1d', true],
      ['a code without a number', ranged([['m', 1, 59]]), 'm', false],
    ];
    for (const [what, d, tf, want] of cases) expect([what, isVisibleOnTimeframe(d, tf)]).toEqual([what, want]);
  });
});

describe('ids and tables', () => {
  it('makes version-4 ids, also without a platform generator', () => {
    const pattern = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    expect(newDrawingId()).toMatch(pattern);
    expect(newDrawingId()).not.toBe(newDrawingId());
    const randoms = [0, 0.999999, 0.5, 0.25];
    let i = 0;
    const id = fallbackDrawingId(1_700_000_000_123, () => randoms[i++ % randoms.length]);
    expect(id).toMatch(pattern);
    expect(fallbackDrawingId(0, () => 0.999999)).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(fallbackDrawingId(0, () => 0)).toBe('00000000-0000-4000-8000-000000000000');
  });

  it('keeps the anchored VWAP bands fresh per call', () => {
    const bands = defaultVwapBands();
    expect(bands.map((b) => [b.multiplier, b.color, b.enabled, b.upper, b.lower, b.fill])).toEqual([
      [1, '#66ab63', false, true, true, false],
      [2, '#ab9c49', false, true, true, false],
      [3, '#319887', false, true, true, false],
    ]);
    bands[0].enabled = true;
    expect(defaultVwapBands()[0].enabled).toBe(false);
  });
});
