// Choosing "Solid" on a dashed drawing, through the floating toolbar's dash select and
// through the settings dialog (the main stroke row, the rectangle's border row, the
// Fibonacci retracement's trend line), against the pane engine's real drawing controller:
// the update is accepted, the drawing is stored without its dash, and the style it leaves
// as the kind's default (through the template store's round trip by text) gives a new
// drawing of that kind without a dash.

import { describe, expect, it } from 'vitest';
import { DRAWING_KINDS, defaultDrawingStyle, toolCapabilities, type DrawingObject, type DrawingStyle } from '../../chart-engine/drawing_model';
import { newDrawingAt } from '../../chart-engine/drawings/anchor_input';
import { DrawingController } from '../../chart-engine/drawings/controller';
import { drawing, testContext } from '../../chart-engine/drawings/test_context';
import { newCrosshair } from '../../chart-engine/interaction';
import { resolveTheme } from '../../chart-engine/theme';
import { DrawingTemplateStore, templateStylesDiffer } from '../chart-pane/drawing_templates';
import type { TemplateRecord } from '../model/drawing_templates';
import { commitPatch } from './settings_logic';
import { DASH_PATTERNS, patternOfDashName, withDash } from './style_edit';

const SYMBOL = 'CRYPTO:BINANCE:BTCUSDT';

function controller(): DrawingController {
  const plot = { x: 0, y: 0, width: 1000, height: 1000 };
  const ctl = new DrawingController({
    renderContext: () => testContext({ plot }),
    crosshair: newCrosshair,
    layout: () => ({ totalWidth: 1100, totalHeight: 1100, dpr: 1, plotRect: plot, priceAxisRect: plot, allPanesRect: plot, timeAxisRect: plot, timeAxisReserve: 0, panes: [] }),
    theme: () => resolveTheme(),
    now: () => 0,
  });
  ctl.setContext(SYMBOL, '1m', null);
  return ctl;
}

function templateStore() {
  const records: TemplateRecord[] = [];
  const store = new DrawingTemplateStore({
    list: async () => records.map((r) => ({ ...r })),
    save: async (kind, name, payloadJson) => {
      records.push({ kind, name, payloadJson });
    },
    remove: async () => undefined,
    subscribe: async () => () => undefined,
    storage: () => null,
    setTimeout: (fn) => fn(),
    clearTimeout: () => undefined,
  });
  return { store, records };
}

type Surface = 'toolbar' | 'dialog';
type Pick = (d: DrawingObject) => DrawingStyle;

// How each surface turns the user's choice of "Solid" into the style it sends.
const MAIN_ROW: Record<Surface, Pick> = {
  toolbar: (d) => withDash(d.style, DASH_PATTERNS.solid),
  // StyleTab's main row and RectangleSection's border row edit the working copy alike.
  dialog: (d) => withDash(d.style, patternOfDashName('solid')),
};
// LevelEditor's trend line row writes the retracement's own dash word.
const FIB_BASELINE: Pick = (d) => ({ ...d.style, fib: { ...(d.style.fib ?? {}), baselineDash: 'solid' } });

interface Case {
  kind: string;
  surface: Surface;
  row: 'line' | 'fib baseline';
}

const STROKE_KINDS = DRAWING_KINDS.filter((k) => toolCapabilities(k)?.stroke === true);
const CASES: Case[] = [
  ...STROKE_KINDS.flatMap((kind) => (['toolbar', 'dialog'] as const).map((surface): Case => ({ kind, surface, row: 'line' }))),
  { kind: 'Fib', surface: 'dialog', row: 'fib baseline' },
];

describe('choosing Solid on a dashed drawing', () => {
  it('covers every kind with a stroke row', () => {
    expect(STROKE_KINDS.length).toBeGreaterThan(40);
    expect(STROKE_KINDS).toEqual(expect.arrayContaining(['TrendLine', 'Rect', 'VLine', 'Fib', 'Text']));
  });

  it.each(CASES)('$kind, $row, from the $surface', async ({ kind, surface, row }) => {
    const ctl = controller();
    const dashed: DrawingStyle = { ...defaultDrawingStyle(kind)!, lineDash: [6, 4] };
    if (row === 'fib baseline') dashed.fib = { baselineDash: 'dashed' };
    ctl.addDrawing(drawing(kind, [[1, 100], [5, 110], [9, 105]], { id: 'a', symbolId: SYMBOL, style: dashed }));
    const before = ctl.getDrawings()[0]!;

    const choose = row === 'line' ? MAIN_ROW[surface] : FIB_BASELINE;
    const style = choose(before);
    const patch = surface === 'toolbar' ? { style } : commitPatch({ ...before, style });
    expect(ctl.updateDrawing('a', patch, surface === 'dialog' ? { expectedRevision: before.revision } : {})).toBe(true);

    const after = ctl.getDrawings()[0]!;
    if (row === 'line') expect(after.style.lineDash).toBeUndefined();
    else expect(after.style.fib?.baselineDash).toBe('solid');

    // The shell's step after an accepted update: a changed style becomes the kind's default.
    const { store, records } = templateStore();
    await store.ensure();
    expect(templateStylesDiffer(before.style, after.style)).toBe(true);
    store.rememberDefaultStyle(after, 0);
    expect(records.map((r) => r.kind)).toEqual([kind]);
    const reloaded = templateStore();
    reloaded.records.push(...records);
    await reloaded.store.ensure();
    const fresh = newDrawingAt(kind, { utcMs: 0, price: 100 }, 'LINEAR', {
      symbolId: SYMBOL,
      adjCurrent: null,
      nativeBasis: undefined,
      toolDefaults: (k) => reloaded.store.get(k),
    });
    if (row === 'line') expect(fresh.style.lineDash ?? []).toEqual([]);
    else expect(fresh.style.fib?.baselineDash).toBe('solid');
  });

  it('leaves the dash alone when a patch does not name one', () => {
    const ctl = controller();
    ctl.addDrawing(drawing('TrendLine', [[1, 100], [5, 110]], { id: 'a', symbolId: SYMBOL, style: { color: '#38bdf8', lineWidth: 1.5, lineDash: [2, 3] } }));
    expect(ctl.updateDrawing('a', { style: { color: '#ff0000' } })).toBe(true);
    expect(ctl.updateDrawing('a', { style: { lineWidth: 3, lineDash: undefined } })).toBe(true);
    expect(ctl.getDrawings()[0]!.style).toEqual({ color: '#ff0000', lineWidth: 3, lineDash: [2, 3] });
    // Solid on a line that is solid already changes nothing.
    ctl.addDrawing(drawing('TrendLine', [[1, 100], [5, 110]], { id: 'b', symbolId: SYMBOL }));
    expect(ctl.updateDrawing('b', { style: withDash(ctl.getDrawings()[1]!.style, DASH_PATTERNS.solid) })).toBe(false);
  });
});
