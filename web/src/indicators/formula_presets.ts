// The formula editor's data and pure rules: the five preset formulas, the clickable
// quick reference, the diagnostics texts and the record a save sends. The preset
// sources are checked against the core's compiler by the browser tests.

import type { CustomIndicatorRecord } from '../state/workspace_ops';
import { readRefusal, refusalOf } from '../model/refusal';
import { coreFailureText, errorMessage } from '../workspace/i18n/core_message';
import { translate, translatorFor } from '../workspace/i18n/translate';
import { plotTypeLabel } from './indicator_labels';

export type FormulaPlacement = 'MAIN' | 'SUB_PANE';

export interface FormulaPreset {
  shortName: string;
  placement: FormulaPlacement;
  /** Dictionary keys of the preset's name and notes. */
  name: string;
  description: string;
  source: string;
}

const MA_CROSS = `// 双均线金叉 / 死叉买卖点
FAST := INPUT(9, 2, 200, 1, "快线周期");
SLOW := INPUT(21, 3, 500, 1, "慢线周期");
快线 : EMA(C, FAST), COLORCYAN, LINETHICK2;
慢线 : EMA(C, SLOW), COLORYELLOW, LINETHICK2;
DRAWICON(CROSS(快线, 慢线), L, "买", COLORGREEN);
DRAWICON(CROSSDOWN(快线, 慢线), H, "卖", COLORRED);
`;

const MYBOLL = `// 布林通道云带 + 突破提示
N := INPUT(20, 2, 500, 1, "周期");
K := INPUT(2, 0.1, 10, 0.1, "倍数");
MID : MA(C, N), COLORYELLOW, DASHED;
UP : MID + K * STDP(C, N), COLORBLUE;
DN : MID - K * STDP(C, N), COLORBLUE;
FILL(UP, DN, COLORBLUE);
DRAWICON(CROSS(C, UP), L, "突", COLORGREEN);
DRAWICON(CROSSDOWN(C, DN), H, "破", COLORRED);
`;

const CLASSIC_KDJ = `// 经典 KDJ（SMA 递归平滑）
N := INPUT(9, 2, 100, 1, "周期");
M1 := INPUT(3, 1, 50, 1, "K平滑");
M2 := INPUT(3, 1, 50, 1, "D平滑");
RSV := (C - LLV(L, N)) / (HHV(H, N) - LLV(L, N)) * 100;
K : SMA(RSV, M1, 1), COLORCYAN;
D : SMA(K, M2, 1), COLORYELLOW;
J : 3 * K - 2 * D, COLORMAGENTA;
HLINE(80, COLORRED);
HLINE(20, COLORGREEN);
DRAWICON(CROSS(J, K) AND K < 30, K, "底", COLORGREEN);
`;

const VOL_BRK = `// 放量突破 N 周期前高
N := INPUT(20, 5, 200, 1, "突破周期");
VMULT := INPUT(1.5, 1.0, 5.0, 0.1, "放量倍数");
前高 : REF(HHV(H, N), 1), COLORGREEN, DASHED;
前低 : REF(LLV(L, N), 1), COLORRED, DASHED;
DRAWTEXT(C > 前高 AND V > MA(V, N) * VMULT, L, "放量突"), COLORGOLD;
`;

const MY_CCI = `// CCI 顺势指标 + 动量柱
N := INPUT(14, 2, 200, 1, "周期");
TYP := HLC3;
CCI : (TYP - MA(TYP, N)) / (0.015 * AVEDEV(TYP, N)), COLORCYAN, LINETHICK2;
MA_CCI : MA(CCI, 6), COLORYELLOW;
DIFF_BAR : CCI - MA_CCI, COLORSTICK;
HLINE(100, COLORRED);
HLINE(0, COLORGRAY);
HLINE(-100, COLORGREEN);
`;

export const formulaPresets: readonly FormulaPreset[] = [
  {
    shortName: 'MA_CROSS',
    placement: 'MAIN',
    name: 'formulaPreset.maCross',
    description: 'formulaPreset.maCrossAbout',
    source: MA_CROSS,
  },
  {
    shortName: 'MYBOLL',
    placement: 'MAIN',
    name: 'formulaPreset.boll',
    description: 'formulaPreset.bollAbout',
    source: MYBOLL,
  },
  {
    shortName: 'CLASSIC_KDJ',
    placement: 'SUB_PANE',
    name: 'formulaPreset.kdj',
    description: 'formulaPreset.kdjAbout',
    source: CLASSIC_KDJ,
  },
  {
    shortName: 'VOL_BRK',
    placement: 'MAIN',
    name: 'formulaPreset.volBreakout',
    description: 'formulaPreset.volBreakoutAbout',
    source: VOL_BRK,
  },
  {
    shortName: 'MY_CCI',
    placement: 'SUB_PANE',
    name: 'formulaPreset.cci',
    description: 'formulaPreset.cciAbout',
    source: MY_CCI,
  },
];

// ---- Quick reference ---------------------------------------------------------------------

export interface QuickRefItem {
  label: string;
  insert: string;
  /** Dictionary key of the item's explanation. */
  tip: string;
}
export interface QuickRefGroup {
  /** Dictionary key of the group's heading. */
  title: string;
  items: readonly QuickRefItem[];
}

const q = (label: string, insert: string, tip: string): QuickRefItem => ({ label, insert, tip });

export const formulaQuickReference: readonly QuickRefGroup[] = [
  {
    title: 'formulaRef.groupSeries',
    items: [
      q('O / H / L / C / V', 'C', 'formulaRef.tipOhlcv'),
      q('HLC3 / HL2 / OHLC4', 'HLC3', 'formulaRef.tipPrices'),
      q('TR / OBV / BARPOS', 'TR', 'formulaRef.tipTrObv'),
      q('NA', 'NA', 'formulaRef.tipNa'),
    ],
  },
  {
    title: 'formulaRef.groupAverages',
    items: [
      q('MA(X, N)', 'MA(C, 20)', 'formulaRef.tipMa'),
      q('EMA(X, N)', 'EMA(C, 20)', 'formulaRef.tipEma'),
      q('SMA(X, N, M)', 'SMA(C, 9, 1)', 'formulaRef.tipSma'),
      q('WMA(X, N)', 'WMA(C, 20)', 'formulaRef.tipWma'),
      q('RMA(X, N)', 'RMA(C, 14)', 'formulaRef.tipRma'),
      q('DMA(X, A)', 'DMA(C, 0.2)', 'formulaRef.tipDma'),
    ],
  },
  {
    title: 'formulaRef.groupStats',
    items: [
      q('REF(X, N)', 'REF(C, 1)', 'formulaRef.tipRef'),
      q('HHV / LLV(X, N)', 'HHV(H, 20)', 'formulaRef.tipHhv'),
      q('HHVBARS / LLVBARS', 'HHVBARS(H, 20)', 'formulaRef.tipHhvBars'),
      q('STD / STDP(X, N)', 'STDP(C, 20)', 'formulaRef.tipStd'),
      q('AVEDEV(X, N)', 'AVEDEV(HLC3, 14)', 'formulaRef.tipAvedev'),
      q('SUM / DIFF / ROC', 'SUM(V, 10)', 'formulaRef.tipSum'),
      q('SLOPE / LINREG', 'LINREG(C, 20)', 'formulaRef.tipSlope'),
      q('ATR(N) / RSI(N)', 'ATR(14)', 'formulaRef.tipAtrRsi'),
    ],
  },
  {
    title: 'formulaRef.groupConditions',
    items: [
      q('CROSS(A, B)', 'CROSS(MA(C, 5), MA(C, 20))', 'formulaRef.tipCross'),
      q('CROSSDOWN(A, B)', 'CROSSDOWN(MA(C, 5), MA(C, 20))', 'formulaRef.tipCrossDown'),
      q('IF(Cond, A, B)', 'IF(C > O, C, NA)', 'formulaRef.tipIf'),
      q('COUNT / EXIST / EVERY', 'COUNT(C > O, 5)', 'formulaRef.tipCount'),
      q('BARSLAST(Cond)', 'BARSLAST(CROSS(C, MA(C, 20)))', 'formulaRef.tipBarsLast'),
      q('VALUEWHEN(Cond, X)', 'VALUEWHEN(C > O, H)', 'formulaRef.tipValueWhen'),
      q('MAX / MIN / ABS / NZ', 'NZ(C, 0)', 'formulaRef.tipMaxMin'),
    ],
  },
  {
    title: 'formulaRef.groupPlots',
    items: [
      q('N := INPUT(20, 1, 500)', 'N := INPUT(20, 1, 500, 1, "周期");', 'formulaRef.tipInput'),
      q('DRAWICON / DRAWTEXT', 'DRAWICON(BUY, L, "买", COLORGREEN);', 'formulaRef.tipDrawIcon'),
      q('FILL(UP, DN, COLOR)', 'FILL(UP, DN, COLORBLUE);', 'formulaRef.tipFill'),
      q('HLINE(Val, COLOR)', 'HLINE(0, COLORGRAY);', 'formulaRef.tipHline'),
      q('COLORSTICK / VOLSTICK', ', COLORSTICK', 'formulaRef.tipColorStick'),
      q('CIRCLEDOT / DASHED / NODRAW', ', DASHED, LINETHICK2', 'formulaRef.tipCircleDot'),
    ],
  },
];

// ---- Validation answers ------------------------------------------------------------------

/** Where and why a formula does not compile; `refusal` names the sentence of `message`. */
export interface FormulaProblem {
  message: string;
  line: number;
  column: number;
  refusal?: unknown;
}

export interface FormulaValidation {
  valid: boolean;
  error?: FormulaProblem | null;
  params?: readonly { key: string; label?: string; defaultValue: unknown }[];
  outputs?: readonly { key: string; label?: string; plotType: string; defaultColor: string }[];
  bandFill?: unknown;
  referenceLines?: readonly { value: number }[];
  recommendedWarmup?: number;
  formulaHash?: string;
}

/** What a failing validation command becomes: its refusal as an error at line 1, column 1. */
export function failedValidation(error: unknown): FormulaValidation {
  const problem: FormulaProblem = { message: errorMessage(error), line: 1, column: 1, refusal: refusalOf(error) ?? undefined };
  return { valid: false, error: problem, params: [], outputs: [], referenceLines: [], recommendedWarmup: 0, formulaHash: '00000000' };
}

/** Reads the core's answer; anything unusable counts as a failure with its own text. */
export function readValidation(answer: unknown): FormulaValidation {
  if (typeof answer !== 'object' || answer === null || typeof (answer as FormulaValidation).valid !== 'boolean') {
    return failedValidation('Invalid validation answer');
  }
  return answer as FormulaValidation;
}

export function successSummary(v: FormulaValidation, locale: string): string {
  const p = v.params?.length ?? 0;
  const o = v.outputs?.length ?? 0;
  const w = v.recommendedWarmup ?? 0;
  return translate(locale, 'formula.compiled', { p, o, w });
}

/** The compiler's complaint in the editor's language, worded by its code when the core named it. */
export function errorSummary(error: FormulaProblem, locale: string): string {
  const message = coreFailureText({ message: error.message, refusal: readRefusal(error.refusal) }, translatorFor(locale));
  return translate(locale, 'formula.errorAt', { line: error.line, column: error.column, message });
}

export function referenceLinesChip(values: readonly number[], locale: string): string {
  return translate(locale, 'formula.hlines', { values: values.join('/') });
}

export { plotTypeLabel };

/** Line numbers beside the source: at least 12, else one more than its lines. */
export function lineNumberCount(source: string): number {
  return Math.max(12, source.split('\n').length + 1);
}

// ---- Editing -------------------------------------------------------------------------------

/** The source after inserting `text` over the selection, and where the caret goes. */
export function insertAt(source: string, start: number, end: number, text: string): { source: string; caret: number } {
  return { source: source.slice(0, start) + text + source.slice(end), caret: start + text.length };
}

/** Without a source field, a reference item is appended on a line of its own. */
export function appendLine(source: string, text: string): string {
  return source === '' || source.endsWith('\n') ? source + text : `${source}\n${text}`;
}

export interface EditorFields {
  id: string;
  name: string;
  shortName: string;
  placement: FormulaPlacement;
  description: string;
  source: string;
}

export function fieldsFromRecord(record: CustomIndicatorRecord | null, locale: string): EditorFields {
  if (record) {
    return {
      id: record.id,
      name: record.name,
      shortName: typeof record['shortName'] === 'string' ? record['shortName'] : '',
      placement: record['placement'] === 'SUB_PANE' ? 'SUB_PANE' : 'MAIN',
      description: typeof record['description'] === 'string' ? record['description'] : '',
      source: typeof record['source'] === 'string' ? record['source'] : '',
    };
  }
  const p = formulaPresets[0]!;
  return { id: '', name: translate(locale, p.name), shortName: p.shortName, placement: p.placement, description: translate(locale, p.description), source: p.source };
}

/** A preset chip: placement and source always; name, short name and notes only for a new formula. */
export function applyPreset(fields: EditorFields, preset: FormulaPreset, locale: string): EditorFields {
  const next = { ...fields, placement: preset.placement, source: preset.source };
  if (fields.id !== '') return next;
  return { ...next, name: translate(locale, preset.name), shortName: preset.shortName, description: translate(locale, preset.description) };
}

/** Why a save cannot start, or null. */
export function saveProblem(fields: EditorFields, locale: string): string | null {
  if (fields.name.trim() === '') return translate(locale, 'formula.nameMissing');
  if (fields.source.trim() === '') return translate(locale, 'formula.sourceMissing');
  return null;
}

export function recordToSave(fields: EditorFields): CustomIndicatorRecord {
  const name = fields.name.trim();
  const short = fields.shortName.trim();
  return {
    id: fields.id,
    name,
    shortName: short === '' ? [...name].slice(0, 12).join('') : short,
    placement: fields.placement,
    source: fields.source,
    description: fields.description.trim(),
    updatedAtMs: 0,
  };
}

export const FIELD_LIMITS = { name: 48, shortName: 18, description: 120 } as const;
