import { describe, expect, it } from 'vitest';
import { PaneManager, type PaneMetrics } from '../../chart-engine/panes';
import { PriceScale } from '../../chart-engine/price_scale';
import { fitRows, legendPlacement, shownBox, subRowRight, type FitRow } from './legend_fit';

/** A row whose content is `widths[fit]` wide as it gives up more, in a box `room` wide. */
function row(widths: [number, number, number], room: number, fit?: string, shown = true): FitRow & { measured: number } {
  const r = {
    dataset: fit === undefined ? {} : { fit } as { [key: string]: string | undefined },
    offsetParent: shown ? {} : null,
    clientWidth: room,
    measured: 0,
    get scrollWidth() {
      r.measured += 1;
      return Math.max(room, widths[Number(r.dataset['fit'])]!);
    },
  };
  return r;
}

describe('fitRows', () => {
  // Whole 300 px wide, 250 without its buttons, 200 without its values' names too.
  const widths: [number, number, number] = [300, 250, 200];
  it.each<[string, number, string | undefined, boolean, string]>([
    ['a row with room stays whole', 400, undefined, true, '0'],
    ['a pixel of rounding is no overflow', 299, undefined, true, '0'],
    ['short of room it gives up its buttons', 260, undefined, true, '1'],
    ['then its values\' names', 220, undefined, true, '2'],
    ['and no more: what is still too long is cut at its end', 100, undefined, true, '2'],
    ['a new layout gives back what the room now allows', 400, '2', true, '0'],
    ['a value written wider never gives anything back', 400, '1', false, '1'],
    ['a value written wider takes the next step when it must', 240, '1', false, '2'],
  ])('%s', (_, room, before, fresh, want) => {
    const r = row(widths, room, before);
    fitRows([r], fresh);
    expect(r.dataset['fit']).toBe(want);
  });

  it('starts a hidden row whole and does not measure it', () => {
    const hidden = row(widths, 10, '2', false);
    fitRows([hidden], true);
    expect([hidden.dataset['fit'], hidden.measured]).toEqual(['0', 0]);
  });
});

const pane = (id: string, y: number, height: number, extra: Partial<PaneMetrics> = {}): PaneMetrics => ({
  id,
  isMain: id === 'main',
  heightWeight: 1,
  plotRect: { x: 0, y, width: 500, height },
  priceAxisRect: { x: 500, y, width: 64, height },
  separatorY: id === 'main' ? null : y,
  collapsed: false,
  maximized: false,
  hiddenByMaximize: false,
  isAutoScale: true,
  ...extra,
});

describe('legendPlacement', () => {
  it('puts each pane\'s row and buttons at its top, left of the price axis', () => {
    const at = legendPlacement([pane('main', 0, 160), pane('rsi', 160, 37), pane('adx', 197, 26, { collapsed: true })], 64.4, 8);
    expect(at).toEqual({
      mainBlock: { shown: true, maxHeight: 148 },
      buttonsRight: 70,
      subs: [
        { id: 'rsi', top: 164, buttonsShown: true, rowShown: true, rowMaxHeight: 33 },
        { id: 'adx', top: 200, buttonsShown: true, rowShown: true, rowMaxHeight: 22 },
      ],
    });
  });

  it.each<[string, PaneMetrics[], number, { block: boolean; blockHeight: number; subs: boolean[] }]>([
    ['the price pane alone', [pane('main', 0, 300)], 8, { block: true, blockHeight: 288, subs: [] }],
    ['the HUD keeps its room free', [pane('main', 0, 300)], 76, { block: true, blockHeight: 220, subs: [] }],
    ['no block in a price pane too low for one row', [pane('main', 0, 29), pane('a', 29, 60)], 8, { block: false, blockHeight: 17, subs: [true] }],
    ['a sub-pane under 20 px shows neither row nor buttons', [pane('main', 0, 200), pane('a', 200, 19)], 8, { block: true, blockHeight: 188, subs: [false] }],
    ['a maximised sub-pane hides the others', [pane('main', 0, 0, { hiddenByMaximize: true }), pane('a', 0, 400, { maximized: true }), pane('b', 0, 0, { hiddenByMaximize: true })], 8, { block: false, blockHeight: 0, subs: [true, false] }],
  ])('%s', (_, panes, reserve, want) => {
    const at = legendPlacement(panes, 64, reserve);
    expect({
      block: at.mainBlock.shown,
      blockHeight: at.mainBlock.maxHeight,
      subs: at.subs.map((s) => s.rowShown && s.buttonsShown),
    }).toEqual(want);
  });

  // A separator dragged as far as it goes, each way, leaves its sub-pane a strip that still
  // shows its legend row, in every chart the floors fit in: small ones (under 128 px the
  // strip was 18 or 19 px and lost its row), a quarter of a window, a tall one. A collapsed
  // sub-pane, a strip too, keeps the row that holds its button to open it again.
  it.each([60, 100, 108, 110, 118, 120, 127, 128, 140, 200, 298, 400, 800])('a sub-pane dragged or collapsed to its floor in a chart %i px high keeps its legend row', (total) => {
    const hidden: string[] = [];
    for (const subs of [['a'], ['a', 'b'], ['a', 'b', 'c']]) {
      const usable = Math.max(80, total - 28);
      // The floors of the price pane (40 px at least) and of the sub-panes fit the chart.
      if (40 + subs.length * 20 > usable) continue;
      const moves: Array<(m: PaneManager) => void> = [];
      for (let s = 1; s <= subs.length; s++) {
        for (const delta of [10_000, -10_000]) {
          moves.push((m) => {
            m.beginSeparatorDrag(s, usable);
            m.dragSeparatorTo(delta, usable);
            m.endSeparatorDrag();
          });
        }
      }
      for (const id of subs) moves.push((m) => m.setCollapsed(id, true));
      moves.forEach((move, k) => {
        const m = new PaneManager(new PriceScale());
        m.syncSubPanes(subs);
        move(m);
        const panes = m.computeLayout(800, total, 64, 28, 1).panes;
        for (const sub of legendPlacement(panes, 64, 8).subs) {
          const h = panes.find((p) => p.id === sub.id)!.plotRect.height;
          if (!sub.rowShown) hidden.push(`${subs.length} sub-panes, move ${k}: ${sub.id} at ${h} px`);
        }
      });
    }
    expect(hidden).toEqual([]);
  });

  it('ends a sub-pane\'s row before its buttons when they are shown', () => {
    expect([subRowRight(64.4, 58), subRowRight(64.4, null)]).toEqual([134, 70]);
  });
});

describe('shownBox', () => {
  const origin = { left: 100, top: 50 };
  it.each<[string, Parameters<typeof shownBox>[0], Parameters<typeof shownBox>[1], ReturnType<typeof shownBox>]>([
    ['a box in no block, rounded outwards', { left: 110.4, top: 60.6, right: 200.2, bottom: 75.1 }, null, { x: 10, y: 10, width: 91, height: 16 }],
    ['cut to its block', { left: 110, top: 60, right: 400, bottom: 80 }, { left: 106, top: 54, right: 300, bottom: 70 }, { x: 10, y: 10, width: 190, height: 10 }],
    ['scrolled out of its block', { left: 110, top: 90, right: 200, bottom: 100 }, { left: 106, top: 54, right: 300, bottom: 80 }, null],
  ])('%s', (_, box, block, want) => expect(shownBox(box, block, origin)).toEqual(want));
});
