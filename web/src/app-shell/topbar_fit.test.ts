import { describe, expect, it } from 'vitest';
import { BAR_ORDER, compactTokens, FIT_STEPS, fitSteps, fittingLevel, overflowedAt, type TopBarPart } from './topbar_fit';

const ALL_PARTS: readonly TopBarPart[] = ['brand', 'symbol', 'timeframes', 'compare', 'indicators', 'candles', 'replay', 'feed', 'plan', 'snapshot', 'layout'];

describe('fittingLevel', () => {
  // The bar's content width at each level; each step takes room away (the first item
  // step takes less, as the "more" button comes with it).
  const widths = [1340, 1290, 1255, 1190, 1150, 1080, 1040, 1032, 990, 962, 900, 850, 800, 760, 700, 680];
  const max = widths.length - 1;
  const cases: { name: string; available: number; want: number }[] = [
    { name: 'room for everything', available: 1920, want: 0 },
    { name: 'exactly the full width', available: 1340, want: 0 },
    { name: 'a pixel short of the full width', available: 1339, want: 1 },
    { name: 'words only', available: 1200, want: 3 },
    { name: 'the first item moves', available: 1035, want: 7 },
    { name: 'most items move', available: 820, want: 12 },
    { name: 'even the last level is too wide', available: 600, want: max },
  ];
  for (const c of cases) {
    it(`${c.name}: the fewest steps that fit, from any level it starts at`, () => {
      for (let start = 0; start <= max; start++) {
        const tried: number[] = [];
        const got = fittingLevel(start, max, (l) => {
          tried.push(l);
          return widths[l]! <= c.available;
        });
        expect(got, `from ${start}`).toBe(c.want);
        // Only levels between the start and the answer (and one beyond) are laid out.
        expect(tried.length, `from ${start}`).toBeLessThanOrEqual(Math.abs(start - c.want) + 2);
        // The level chosen chooses itself again: the bar stays where it is.
        expect(fittingLevel(got, max, (l) => widths[l]! <= c.available)).toBe(got);
      }
    });
  }

  it('clamps a start outside the levels and works with no steps at all', () => {
    expect(fittingLevel(99, 3, (l) => l >= 2)).toBe(2);
    expect(fittingLevel(-4, 3, (l) => l >= 1)).toBe(1);
    expect(fittingLevel(0, 0, () => false)).toBe(0);
  });
});

describe('the steps', () => {
  it('take words before whole items, and every item that can move once; the settings take none', () => {
    const firstItem = FIT_STEPS.findIndex((s) => s.item);
    const words = FIT_STEPS.slice(0, firstItem);
    expect(words.map((s) => s.token)).toEqual(['brand-name', 'key-hint', 'indicators-short', 'replay-word', 'plan-word', 'compare-word']);
    expect(FIT_STEPS.flatMap((s) => (s.item ? [s.item] : [])).sort()).toEqual([...BAR_ORDER].sort());
    expect(new Set(FIT_STEPS.map((s) => s.token)).size).toBe(FIT_STEPS.length);
    expect(FIT_STEPS.some((s) => /settings/.test(s.token))).toBe(false);
    // A pill's word goes before the pill itself.
    for (const s of FIT_STEPS.filter((x) => x.item)) {
      const word = FIT_STEPS.findIndex((x) => !x.item && x.part === s.part);
      if (word >= 0) expect(word).toBeLessThan(FIT_STEPS.indexOf(s));
    }
  });

  it('leave out what the bar does not show', () => {
    const all = fitSteps(new Set(ALL_PARTS));
    expect(all).toEqual([...FIT_STEPS]);
    // A window without an active pane: brand, feed, the plan actions and the layout pill.
    const bare = fitSteps(new Set<TopBarPart>(['brand', 'feed', 'plan', 'snapshot', 'layout']));
    expect(bare.map((s) => s.token)).toEqual(['brand-name', 'plan-word', 'snapshot', 'plan', 'layout', 'feed-word']);
  });

  const steps = fitSteps(new Set(ALL_PARTS));
  const level = (token: string) => steps.findIndex((s) => s.token === token) + 1;
  const cases: { at: number; tokens: string; moved: string[] }[] = [
    { at: 0, tokens: '', moved: [] },
    { at: level('compare-word'), tokens: 'brand-name key-hint indicators-short replay-word plan-word compare-word', moved: [] },
    { at: level('snapshot'), tokens: 'brand-name key-hint indicators-short replay-word plan-word compare-word snapshot more', moved: ['snapshot'] },
    // The menu lists items as the bar shows them, whatever order they left in.
    { at: level('compare'), tokens: 'brand-name key-hint indicators-short replay-word plan-word compare-word snapshot replay candles plan compare more', moved: ['compare', 'candles', 'replay', 'plan', 'snapshot'] },
    { at: steps.length, tokens: [...steps.map((s) => s.token), 'more'].join(' '), moved: [...BAR_ORDER] },
  ];
  for (const c of cases) {
    it(`at level ${c.at}: the bar's words and the menu's items`, () => {
      expect(compactTokens(steps, c.at)).toBe(c.tokens);
      expect(overflowedAt(steps, c.at)).toEqual(c.moved);
    });
  }
});
