// Every colour a built-in indicator starts with, in both chart themes: drawn as the pane
// draws it, it stands out from the pane background. The colours come from the core's
// catalog source (what `list_indicators` answers), the page's test catalog written after
// it, and the page's own defaults and templates.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrastRatio, MIN_STUDY_CONTRAST, studyColor } from '../../chart-engine/readable_color';
import { darkChartTheme, lightChartTheme } from '../../chart-engine/theme';
import { builtInIndicatorTemplates, seriesPalette } from './indicator_catalog';
import { fixtureCatalog } from './indicator_catalog_fixture';

interface Output {
  kind: string;
  key: string;
  color: string;
}

/** The outputs of the core's built-in catalog, read from its source. */
function coreOutputs(): Output[] {
  const source = readFileSync(new URL('../../../libs/math/src/indicators/indicator_catalog.cpp', import.meta.url), 'utf8');
  const body = source.slice(source.indexOf('builtin_indicator_catalog()'));
  const parts = body.split(/entry\(BuiltinKind::(\w+)/);
  const out: Output[] = [];
  for (let i = 1; i + 1 < parts.length; i += 2) {
    const kind = parts[i]!;
    const text = parts[i + 1]!;
    for (const m of text.matchAll(/(?:line|structure)\("(\w+)",\s*"[^"]*",\s*"([^"]+)"|IndicatorOutputDef\{"(\w+)",\s*"[^"]*",\s*PlotType::\w+,\s*"([^"]+)"/g)) {
      out.push({ kind, key: m[1] ?? m[3]!, color: m[2] ?? m[4]! });
    }
  }
  return out;
}

const core = coreOutputs();
const page: Output[] = [
  ...fixtureCatalog.flatMap((e) => e.outputs.map((o) => ({ kind: e.kind, key: o.key, color: o.defaultColor }))),
  ...seriesPalette.map((color, i) => ({ kind: 'palette', key: String(i), color })),
  ...builtInIndicatorTemplates.flatMap((t) =>
    t.items.flatMap((item) => Object.entries((item['colors'] as Record<string, string> | undefined) ?? {}).map(([key, color]) => ({ kind: `${t.id}/${item.kind}`, key, color }))),
  ),
];

describe('built-in indicator colours', () => {
  it('are read from the core catalog, which the page fixture follows', () => {
    expect(new Set(core.map((o) => o.kind)).size).toBe(19);
    const byKey = new Map(core.map((o) => [`${o.kind}.${o.key}`, o.color]));
    for (const e of fixtureCatalog) for (const o of e.outputs) expect([`${e.kind}.${o.key}`, byKey.get(`${e.kind}.${o.key}`)]).toEqual([`${e.kind}.${o.key}`, o.defaultColor]);
  });

  const cases = [...core, ...page].flatMap((o) =>
    [
      ['light', lightChartTheme],
      ['dark', darkChartTheme],
    ].map(([mode, theme]) => ({ ...o, mode: mode as string, theme: theme as typeof lightChartTheme })),
  );
  it.each(cases)('$kind $key $color reads on the $mode pane', ({ color, theme }) => {
    const drawn = studyColor(theme, color);
    expect(contrastRatio(drawn, theme.background)!).toBeGreaterThanOrEqual(MIN_STUDY_CONTRAST);
    // A colour that read already is drawn as stored.
    if (contrastRatio(color, theme.background)! >= MIN_STUDY_CONTRAST) expect(drawn).toBe(color);
  });
});
