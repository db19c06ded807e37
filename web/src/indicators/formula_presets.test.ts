import { describe, expect, it } from 'vitest';
import { CallError } from '../platform/call_error';
import { translate } from '../workspace/i18n/translate';
import {
  appendLine,
  applyPreset,
  errorSummary,
  failedValidation,
  fieldsFromRecord,
  formulaPresets,
  formulaQuickReference,
  insertAt,
  lineNumberCount,
  plotTypeLabel,
  recordToSave,
  referenceLinesChip,
  saveProblem,
  successSummary,
} from './formula_presets';

describe('formula presets', () => {
  it('are the five presets in order with their placements', () => {
    expect(formulaPresets.map((p) => [p.shortName, p.placement])).toEqual([
      ['MA_CROSS', 'MAIN'],
      ['MYBOLL', 'MAIN'],
      ['CLASSIC_KDJ', 'SUB_PANE'],
      ['VOL_BRK', 'MAIN'],
      ['MY_CCI', 'SUB_PANE'],
    ]);
    expect(formulaPresets[4]!.source).toContain('CCI : (TYP - MA(TYP, N)) / (0.015 * AVEDEV(TYP, N)), COLORCYAN, LINETHICK2;');
    expect(formulaPresets[4]!.source).toContain('DIFF_BAR : CCI - MA_CCI, COLORSTICK;');
  });

  it('fill a new formula from the first preset in the current language, or a record from itself', () => {
    expect(fieldsFromRecord(null, 'en')).toMatchObject({ id: '', name: 'Dual MA Cross Signals', shortName: 'MA_CROSS', placement: 'MAIN' });
    expect(fieldsFromRecord(null, 'zh').name).toBe('双均线买卖点');
    const rec = { id: 'cf_x', name: 'X', shortName: 'XX', placement: 'SUB_PANE', source: 'A : C;', updatedAtMs: 5 };
    expect(fieldsFromRecord(rec, 'en')).toEqual({ id: 'cf_x', name: 'X', shortName: 'XX', placement: 'SUB_PANE', description: '', source: 'A : C;' });
  });

  it('replace a stored formula’s placement and source but keep its names', () => {
    const stored = { id: 'cf_x', name: 'Mine', shortName: 'M', placement: 'MAIN' as const, description: 'd', source: 'A : C;' };
    const kdj = formulaPresets[2]!;
    expect(applyPreset(stored, kdj, 'en')).toEqual({ ...stored, placement: 'SUB_PANE', source: kdj.source });
    expect(applyPreset({ ...stored, id: '' }, kdj, 'en')).toMatchObject({ name: translate('en', kdj.name), shortName: kdj.shortName, description: translate('en', kdj.description) });
  });
});

describe('saving', () => {
  const base = { id: '', name: '  双均线买卖点  ', shortName: ' ', placement: 'MAIN' as const, description: ' d ', source: ' A : C; ' };
  it('trims, and takes the first 12 characters of the name for an empty short name', () => {
    expect(recordToSave(base)).toEqual({ id: '', name: '双均线买卖点', shortName: '双均线买卖点', placement: 'MAIN', source: ' A : C; ', description: 'd', updatedAtMs: 0 });
    expect(recordToSave({ ...base, name: 'Exponential Cross Signals' }).shortName).toBe('Exponential ');
  });
  it.each([
    [{ name: ' ' }, 'en', 'Please enter an indicator name'],
    [{ name: ' ' }, 'zh', '请输入指标名称'],
    [{ source: '  \n' }, 'en', 'Formula source cannot be empty'],
    [{ source: '' }, 'zh', '公式源码不能为空'],
    [{}, 'en', null],
  ])('%j in %s: %s', (patch, locale, problem) => {
    expect(saveProblem({ ...base, ...patch }, locale)).toBe(problem);
  });
});

describe('diagnostics', () => {
  const valid = {
    valid: true,
    params: [{ key: 'n', label: 'N', defaultValue: 20 }],
    outputs: [
      { key: 'a', label: 'A', plotType: 'LINE', defaultColor: '#fff' },
      { key: 'b', label: 'B', plotType: 'HISTOGRAM', defaultColor: '#fff' },
    ],
    recommendedWarmup: 30,
  };
  it('word success and failure in both languages', () => {
    expect(successSummary(valid, 'en')).toMatch(/^✓ Compiled in .* · 1 params · 2 outputs · 30 warmup bars$/);
    expect(successSummary(valid, 'zh')).toMatch(/^✓ .*编译通过 · 参数 1 个 · 输出 2 项 · 预热 30 根 K 线$/);
    // The compiler's complaint is worded by the code it comes with, its values filled in.
    const e = { message: "Unknown function 'FOO'", line: 3, column: 7, refusal: { code: 'formulaUnknownFunction', args: { name: 'FOO' } } };
    expect(errorSummary(e, 'en')).toBe("✗ Line 3:7 — Unknown function 'FOO'");
    expect(errorSummary(e, 'zh')).toBe("✗ 第 3 行第 7 列：未知的函数 'FOO'");
    // A rejected validation keeps the refusal it came with, at the formula's start.
    const closed = failedValidation(new CallError('the connection to the core closed', { code: 'connectionClosed', args: {} }));
    expect(closed).toMatchObject({ valid: false, error: { message: 'the connection to the core closed', line: 1, column: 1 }, formulaHash: '00000000' });
    expect(errorSummary(closed.error!, 'zh')).toBe('✗ 第 1 行第 1 列：与核心的连接已断开');
    // A complaint without a code is never English on the Chinese screen.
    expect(errorSummary({ message: 'formula program is missing', line: 1, column: 1 }, 'zh')).toBe('✗ 第 1 行第 1 列：操作未能完成：formula program is missing');
    expect(errorSummary({ message: 'formula program is missing', line: 1, column: 1 }, 'en')).toBe('✗ Line 1:1 — formula program is missing');
    expect(referenceLinesChip([100, 0, -100], 'en')).toBe('HLine (100/0/-100)');
    expect(referenceLinesChip([80, 20], 'zh')).toBe('参考线 (80/20)');
  });

  it.each([
    ['HISTOGRAM', '柱状', 'Hist'],
    ['VOLUME_BAR', '量柱', 'Vol'],
    ['DOT', '圆点', 'Dot'],
    ['MARKER_ABOVE', '上标', 'Above'],
    ['MARKER_BELOW', '下标', 'Below'],
    ['HIDDEN', '读数', 'NoDraw'],
    ['LINE', '折线', 'Line'],
    ['STRUCTURE', '折线', 'Line'],
  ])('labels %s', (type, zh, en) => {
    expect(plotTypeLabel(type, 'zh')).toBe(zh);
    expect(plotTypeLabel(type, 'en')).toBe(en);
  });

  it('numbers at least 12 lines, else one more than the source has', () => {
    expect(lineNumberCount('')).toBe(12);
    expect(lineNumberCount(Array(20).fill('x').join('\n'))).toBe(21);
  });
});

describe('quick reference insertion', () => {
  it('replaces the selection and puts the caret after the text', () => {
    expect(insertAt('A : C;', 4, 5, 'MA(C, 20)')).toEqual({ source: 'A : MA(C, 20);', caret: 13 });
    expect(appendLine('', 'C')).toBe('C');
    expect(appendLine('A\n', 'C')).toBe('A\nC');
    expect(appendLine('A', 'C')).toBe('A\nC');
  });
  it('has five groups with the parameter item inserting a labelled INPUT', () => {
    expect(formulaQuickReference.map((g) => translate('en', g.title))).toEqual(['Series', 'Moving Averages', 'Rolling Stats', 'Conditions', 'Params & Plots']);
    expect(formulaQuickReference[4]!.items[0]!.insert).toBe('N := INPUT(20, 1, 500, 1, "周期");');
    expect(formulaQuickReference[4]!.items[1]!.insert).toBe('DRAWICON(BUY, L, "买", COLORGREEN);');
  });
});
