// The formula editor's data and pure rules: the five preset formulas, the clickable
// quick reference, the diagnostics texts and the record a save sends. The preset
// sources are checked against the core's compiler by the browser tests.

import type { CustomIndicatorRecord } from '../state/workspace_ops';
import { plotTypeLabel } from './texts';

export type FormulaPlacement = 'MAIN' | 'SUB_PANE';

export interface FormulaPreset {
  shortName: string;
  placement: FormulaPlacement;
  name: { zh: string; en: string };
  description: { zh: string; en: string };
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
    name: { zh: '双均线买卖点', en: 'Dual MA Cross Signals' },
    description: { zh: '快慢均线金叉/死叉自动标注买卖信号', en: 'Fast/Slow EMA crossover with Buy/Sell markers' },
    source: MA_CROSS,
  },
  {
    shortName: 'MYBOLL',
    placement: 'MAIN',
    name: { zh: '自编布林通道', en: 'Custom Bollinger Cloud' },
    description: { zh: '布林通道带状填充 + 突破上轨/跌破下轨提示', en: 'Bollinger band cloud with breakout markers' },
    source: MYBOLL,
  },
  {
    shortName: 'CLASSIC_KDJ',
    placement: 'SUB_PANE',
    name: { zh: '经典 KDJ 随机指标', en: 'Classic KDJ Stochastic' },
    description: { zh: 'SMA 递归平滑的经典 KDJ，含 80/20 参考线', en: 'Classic KDJ with recursive SMA smoothing and 80/20 guide lines' },
    source: CLASSIC_KDJ,
  },
  {
    shortName: 'VOL_BRK',
    placement: 'MAIN',
    name: { zh: '放量突破通道', en: 'Volume Breakout Channel' },
    description: { zh: '突破 N 周期前高且成交量放大 M 倍时触发标注', en: 'Signals when price breaks N-bar high on elevated volume' },
    source: VOL_BRK,
  },
  {
    shortName: 'MY_CCI',
    placement: 'SUB_PANE',
    name: { zh: 'CCI 顺势动量', en: 'CCI Momentum' },
    description: { zh: '基于 AVEDEV 平均绝对偏差的顺势指标 + 动量柱', en: 'Commodity Channel Index using AVEDEV + histogram' },
    source: MY_CCI,
  },
];

// ---- Quick reference ---------------------------------------------------------------------

export interface QuickRefItem {
  label: string;
  insert: string;
  tip: { zh: string; en: string };
}
export interface QuickRefGroup {
  title: { zh: string; en: string };
  items: readonly QuickRefItem[];
}

const q = (label: string, insert: string, zh: string, en: string): QuickRefItem => ({ label, insert, tip: { zh, en } });

export const formulaQuickReference: readonly QuickRefGroup[] = [
  {
    title: { zh: '行情序列', en: 'Series' },
    items: [
      q('O / H / L / C / V', 'C', '开 / 高 / 低 / 收 / 量', 'Open / High / Low / Close / Volume'),
      q('HLC3 / HL2 / OHLC4', 'HLC3', '典型价 / 中价 / 均价', 'Typical / Mid / Avg price'),
      q('TR / OBV / BARPOS', 'TR', '真实波幅 / 能量潮 / K线序号', 'True Range / OBV / Bar index'),
      q('NA', 'NA', '空值（用于条件变色断线）', 'NaN (split-color conditional lines)'),
    ],
  },
  {
    title: { zh: '均线与平滑', en: 'Moving Averages' },
    items: [
      q('MA(X, N)', 'MA(C, 20)', '简单移动平均', 'Simple Moving Average'),
      q('EMA(X, N)', 'EMA(C, 20)', '指数移动平均', 'Exponential Moving Average'),
      q('SMA(X, N, M)', 'SMA(C, 9, 1)', '递归加权平滑（M/N 权重，KDJ 常用）', 'Recursive weighted smoothing (weight M/N, as in KDJ)'),
      q('WMA(X, N)', 'WMA(C, 20)', '线性加权均线', 'Weighted Moving Average'),
      q('RMA(X, N)', 'RMA(C, 14)', 'Wilder 平滑均线', 'Wilder smoothing (ta.rma)'),
      q('DMA(X, A)', 'DMA(C, 0.2)', '动态移动平均', 'Dynamic Moving Average'),
    ],
  },
  {
    title: { zh: '区间与统计', en: 'Rolling Stats' },
    items: [
      q('REF(X, N)', 'REF(C, 1)', 'N 周期前的值', 'Value N bars ago'),
      q('HHV / LLV(X, N)', 'HHV(H, 20)', 'N 周期最高 / 最低值', 'Highest / Lowest in N bars'),
      q('HHVBARS / LLVBARS', 'HHVBARS(H, 20)', '最高/低点距今 K 线数', 'Bars since highest / lowest'),
      q('STD / STDP(X, N)', 'STDP(C, 20)', '样本 / 总体标准差', 'Sample / Population StdDev'),
      q('AVEDEV(X, N)', 'AVEDEV(HLC3, 14)', '平均绝对偏差 (CCI)', 'Mean Absolute Deviation'),
      q('SUM / DIFF / ROC', 'SUM(V, 10)', '区间求和 / 差值 / 涨跌幅%', 'Rolling sum / diff / ROC%'),
      q('SLOPE / LINREG', 'LINREG(C, 20)', '线性回归斜率 / 回归值', 'Linear regression slope / value'),
      q('ATR(N) / RSI(N)', 'ATR(14)', '内置真实波幅 / 强弱指标', 'Built-in Wilder ATR / RSI'),
    ],
  },
  {
    title: { zh: '信号与条件', en: 'Conditions' },
    items: [
      q('CROSS(A, B)', 'CROSS(MA(C, 5), MA(C, 20))', 'A 上穿 B（金叉）', 'A crosses above B'),
      q('CROSSDOWN(A, B)', 'CROSSDOWN(MA(C, 5), MA(C, 20))', 'A 下穿 B（死叉）', 'A crosses below B'),
      q('IF(Cond, A, B)', 'IF(C > O, C, NA)', '条件分支', 'Conditional ternary'),
      q('COUNT / EXIST / EVERY', 'COUNT(C > O, 5)', 'N 周期满足次数/存在/全部', 'Count / Any / All in N bars'),
      q('BARSLAST(Cond)', 'BARSLAST(CROSS(C, MA(C, 20)))', '上次条件成立距今周期', 'Bars since condition was true'),
      q('VALUEWHEN(Cond, X)', 'VALUEWHEN(C > O, H)', '上次条件成立时的 X 值', 'Value of X when cond held'),
      q('MAX / MIN / ABS / NZ', 'NZ(C, 0)', '极值 / 绝对值 / 空值替换', 'Max / Min / Abs / NaN fallback'),
    ],
  },
  {
    title: { zh: '参数与绘图', en: 'Params & Plots' },
    items: [
      q('N := INPUT(20, 1, 500)', 'N := INPUT(20, 1, 500, 1, "周期");', '声明可调参数', 'Declare configurable input'),
      q('DRAWICON / DRAWTEXT', 'DRAWICON(BUY, L, "买", COLORGREEN);', '绘制买卖箭头与标签', 'Plot signal arrow & label'),
      q('FILL(UP, DN, COLOR)', 'FILL(UP, DN, COLORBLUE);', '双线之间云带填充', 'Fill cloud between 2 series'),
      q('HLINE(Val, COLOR)', 'HLINE(0, COLORGRAY);', '水平参考虚线', 'Horizontal reference line'),
      q('COLORSTICK / VOLSTICK', ', COLORSTICK', '动量柱状图 / 成交量柱', 'Momentum / Volume histogram'),
      q('CIRCLEDOT / DASHED / NODRAW', ', DASHED, LINETHICK2', '圆点 / 虚线 / 线宽 / 仅读数', 'Dot / Dashed / Width / Legend-only'),
    ],
  },
];

// ---- Validation answers ------------------------------------------------------------------

export interface FormulaValidation {
  valid: boolean;
  error?: { message: string; line: number; column: number } | null;
  params?: readonly { key: string; label?: string; defaultValue: unknown }[];
  outputs?: readonly { key: string; label?: string; plotType: string; defaultColor: string }[];
  bandFill?: unknown;
  referenceLines?: readonly { value: number }[];
  recommendedWarmup?: number;
  formulaHash?: string;
}

/** What a failing validation command becomes: an error at line 1, column 1. */
export function failedValidation(message: string): FormulaValidation {
  return { valid: false, error: { message, line: 1, column: 1 }, params: [], outputs: [], referenceLines: [], recommendedWarmup: 0, formulaHash: '00000000' };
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
  return locale === 'en'
    ? `✓ Compiled in the native C++ O(1) engine · ${p} params · ${o} outputs · ${w} warmup bars`
    : `✓ 原生 C++ O(1) 引擎编译通过 · 参数 ${p} 个 · 输出 ${o} 项 · 预热 ${w} 根 K 线`;
}

export function errorSummary(error: { message: string; line: number; column: number }, locale: string): string {
  return locale === 'en'
    ? `✗ Line ${error.line}:${error.column} — ${error.message}`
    : `✗ 第 ${error.line} 行第 ${error.column} 列：${error.message}`;
}

export function referenceLinesChip(values: readonly number[], locale: string): string {
  return `${locale === 'en' ? 'HLine (' : '参考线 ('}${values.join('/')})`;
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
  const lang = locale === 'en' ? 'en' : 'zh';
  return { id: '', name: p.name[lang], shortName: p.shortName, placement: p.placement, description: p.description[lang], source: p.source };
}

/** A preset chip: placement and source always; name, short name and notes only for a new formula. */
export function applyPreset(fields: EditorFields, preset: FormulaPreset, locale: string): EditorFields {
  const lang = locale === 'en' ? 'en' : 'zh';
  const next = { ...fields, placement: preset.placement, source: preset.source };
  if (fields.id !== '') return next;
  return { ...next, name: preset.name[lang], shortName: preset.shortName, description: preset.description[lang] };
}

/** Why a save cannot start, or null. */
export function saveProblem(fields: EditorFields, locale: string): string | null {
  if (fields.name.trim() === '') return locale === 'en' ? 'Please enter an indicator name' : '请输入指标名称';
  if (fields.source.trim() === '') return locale === 'en' ? 'Formula source cannot be empty' : '公式源码不能为空';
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
