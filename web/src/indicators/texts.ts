// The indicator dialogs' own texts in both languages. They are kept here rather than in
// the shared dictionaries because several read differently from the short legend and
// drawing-dialog texts that share their keys there.

import type { PlotType } from '../../chart-engine/indicator_types';

const zh = {
  title: '技术指标',
  tabBuiltIn: '内置指标 ({n})',
  tabCustom: '自编公式 ({n})',
  tabTemplates: '组合模板 ({n})',
  searchPlaceholder: '搜索指标',
  secOverlay: '主图叠加指标 ({n})',
  secOscillator: '副图指标 ({n})',
  add: '+ 添加',
  activeCount: '已添加 {n}',
  empty: '未找到匹配指标',
  saveTplPlaceholder: '模板名称',
  saving: '保存中...',
  saveTpl: '保存模板',
  secSavedTpl: '已保存模板',
  indCount: '{n} 项指标',
  deleteTpl: '删除模板',
  secPresetTpl: '内置推荐模板',
  legendHide: '隐藏指标',
  legendShow: '显示指标',
  legendRemove: '移除指标',
  done: '完成',
  secParams: '输入参数',
  maZeroHint: '0 = 隐藏均线',
  secStyle: '样式与配色',
  themeUpDown: '跟随主题涨跌色',
  resetDefaults: '恢复默认',
  remove: '移除指标',
  srcClose: '收盘价 (Close)',
  srcOpen: '开盘价 (Open)',
  srcHigh: '最高价 (High)',
  srcLow: '最低价 (Low)',
  benchmarkLabel: '基准标的',
  benchmarkSearch: '搜索基准标的（如 SPY、QQQ、BTC、上证指数）',
  benchmarkSearching: '搜索中...',
  benchmarkEmpty: '未找到匹配标的（可在数据源中启用对应市场）',
  modalColor: '线条 / 文字颜色',
  modalWidth: '线宽',
  activeSection: '当前图表已启用 ({n}) — 点击可改参数/样式/独立纵轴',
  tagMain: '主图',
  tagSub: '副图',
  tagOwn: '独立轴',
  tagNoScale: '不缩放',
  edit: '参数',
  hide: '隐藏',
  show: '显示',
  customHeading: '自编公式指标 · 核心原生引擎执行',
  customPill: 'O(1) 流式',
  newFormula: '+ 新建自编公式',
  customAbout:
    '用简洁的公式语言编写指标：支持 INPUT 可调参数、45 个以上常用函数、主图叠加或独立副图、柱状图、云带填充与买卖信号图标，由核心编译后以 O(1) 流式实时计算。',
  customEdit: '编辑',
  customCopy: '复制',
  customCopyTip: '复制为新公式',
  customDeleteTip: '删除该自编公式',
  customEmpty: '还没有自编公式。点击右上角「+ 新建自编公式」，可从内置 5 套经典模板一键开始！',
  bridgeHeading: '进阶：外部量化脚本桥接（Python Bridge /studies）',
  bridgeAbout:
    '需要外部数据库、机器学习模型或 pandas / TA-Lib？可通过本地桥接服务接入，默认地址为本机回环 127.0.0.1，端口 8787，路径 /studies。',
  bridgeConfigure: '配置 Python Bridge →',
  saveCurrentAsTpl: '保存当前指标组合为模板',
  scaleSection: '纵轴缩放绑定',
  scaleLabel: '该指标的纵轴缩放方式',
  scaleFollow: '跟随主图价格轴（默认）',
  scaleNone: '不参与主图自动缩放（防压扁 K 线）',
  scaleOwn: '独立纵轴缩放（与 K 线解耦）',
  scaleHint: '提示：选择「独立纵轴缩放」可让该指标单独铺满纵轴而不影响 K 线比例；副图指标可直接拖动或滚轮缩放其右侧纵轴。',
  showLabels: '显示图上标签名称',
  markerAbove: '上方信号',
  markerBelow: '下方信号',
  legendOnly: '仅图例读数 (NODRAW)',
  editFormula: '编辑公式源码',
};

type Texts = typeof zh;

const en: Texts = {
  title: 'Indicators',
  tabBuiltIn: 'BUILT-INS ({n})',
  tabCustom: 'Custom Formulas ({n})',
  tabTemplates: 'TEMPLATES ({n})',
  searchPlaceholder: 'Search indicators',
  secOverlay: 'MAIN CHART OVERLAYS ({n})',
  secOscillator: 'SUB-PANE INDICATORS ({n})',
  add: '+ Add',
  activeCount: '{n} active',
  empty: 'No matching indicators',
  saveTplPlaceholder: 'Template name',
  saving: 'SAVING...',
  saveTpl: 'SAVE TEMPLATE',
  secSavedTpl: 'SAVED TEMPLATES',
  indCount: '{n} indicators',
  deleteTpl: 'Delete saved template',
  secPresetTpl: 'PRESET TEMPLATES',
  legendHide: 'Hide indicator',
  legendShow: 'Show indicator',
  legendRemove: 'Remove indicator',
  done: 'DONE',
  secParams: 'INPUT PARAMETERS',
  maZeroHint: '0 = hide MA',
  secStyle: 'STYLE',
  themeUpDown: 'THEME UP/DOWN',
  resetDefaults: 'RESET DEFAULTS',
  remove: 'REMOVE INDICATOR',
  srcClose: 'Close',
  srcOpen: 'Open',
  srcHigh: 'High',
  srcLow: 'Low',
  benchmarkLabel: 'Benchmark',
  benchmarkSearch: 'Search benchmark (e.g. SPY, QQQ, BTC, 000001)',
  benchmarkSearching: 'Searching...',
  benchmarkEmpty: 'No matching symbols (enable market in Data Sources)',
  modalColor: 'Stroke / Text Color',
  modalWidth: 'Line Width',
  activeSection: 'Active on chart ({n}) — click to customize',
  tagMain: 'Main',
  tagSub: 'Sub',
  tagOwn: 'Own',
  tagNoScale: 'NoScale',
  edit: 'Edit',
  hide: 'Hide',
  show: 'Show',
  customHeading: 'Custom formula indicators · run by the native core engine',
  customPill: 'O(1) 流式',
  newFormula: '+ New Formula',
  customAbout:
    'Write indicators in a concise formula language: INPUT parameters, more than 45 common functions, main-chart or sub-pane placement, histograms, band fills and buy/sell signal icons, compiled by the core and run as an O(1) stream.',
  customEdit: 'Edit',
  customCopy: 'Copy',
  customCopyTip: 'Duplicate as new formula',
  customDeleteTip: 'Delete custom formula',
  customEmpty: 'No custom formulas yet. Click "+ New Formula" above to start from 5 built-in presets!',
  bridgeHeading: 'Advanced: External Python Bridge (/studies)',
  bridgeAbout:
    'Need external databases, machine-learning models or pandas / TA-Lib? Reach them through a local bridge, by default on the loopback address 127.0.0.1, port 8787, path /studies.',
  bridgeConfigure: 'Configure Python Bridge →',
  saveCurrentAsTpl: 'Save Current as Template',
  scaleSection: 'Price Scale Binding',
  scaleLabel: 'Y-Axis Scale Mode',
  scaleFollow: 'Follow main price scale (default)',
  scaleNone: 'No auto-scale impact (keep candles crisp)',
  scaleOwn: 'Independent own scale (decoupled from candles)',
  scaleHint: 'Tip: Use Independent scale to decouple this overlay from candles; sub-pane indicators scale independently on their right Y-axis.',
  showLabels: 'Show on-chart name labels',
  markerAbove: 'Above',
  markerBelow: 'Below',
  legendOnly: 'Legend only',
  editFormula: 'Edit Formula',
};

export type IndicatorTextKey = keyof Texts;

/** The text of `key` in `locale` (Chinese unless English), with {n}-style blanks filled. */
export function indText(locale: string, key: IndicatorTextKey, vars: Record<string, string | number> = {}): string {
  const table = locale === 'en' ? en : zh;
  return table[key].replace(/\{(\w+)\}/g, (m, name: string) => (name in vars ? String(vars[name]) : m));
}

// Chinese labels that replace the catalog's English ones for the structure indicators.
const ZH_PARAM_LABELS: Readonly<Record<string, string>> = {
  minGapPct: '最小缺口比例 (%)',
  mitigation: '回补判定',
  showMitigated: '显示已回补缺口',
  showMidline: '显示 50% 中轴线 (CE)',
  maxZones: '最大显示区块数',
  swingLength: '摆动周期 (Swing)',
  showStructure: '结构突破 (BOS / CHoCH)',
  showOrderBlocks: '订单块 (Order Blocks)',
  obMitigation: '订单块失效判定',
  maxOrderBlocks: '最大订单块数量',
  showSwings: '高低点标注 (HH/HL/LH/LL)',
};
const ZH_OPTION_LABELS: Readonly<Record<string, string>> = {
  fill: '影线完全回补',
  close: '收盘回补 / 收盘破位',
  touch: '首次触及即回补',
  wick: '影线破位',
};

export function paramLabel(locale: string, key: string, label: string): string {
  return locale !== 'en' && Object.hasOwn(ZH_PARAM_LABELS, key) ? ZH_PARAM_LABELS[key]! : label;
}
export function optionLabel(locale: string, value: string, label: string): string {
  return locale !== 'en' && Object.hasOwn(ZH_OPTION_LABELS, value) ? ZH_OPTION_LABELS[value]! : label;
}

export const PRICE_SOURCES: readonly { value: string; key?: IndicatorTextKey; label?: string }[] = [
  { value: 'close', key: 'srcClose' },
  { value: 'open', key: 'srcOpen' },
  { value: 'high', key: 'srcHigh' },
  { value: 'low', key: 'srcLow' },
  { value: 'hl2', label: '(H+L)/2' },
  { value: 'hlc3', label: '(H+L+C)/3' },
  { value: 'ohlc4', label: '(O+H+L+C)/4' },
];

const PLOT_LABELS: Partial<Record<PlotType, [string, string]>> = {
  HISTOGRAM: ['柱状', 'Hist'],
  VOLUME_BAR: ['量柱', 'Vol'],
  DOT: ['圆点', 'Dot'],
  MARKER_ABOVE: ['上标', 'Above'],
  MARKER_BELOW: ['下标', 'Below'],
  HIDDEN: ['读数', 'NoDraw'],
};
export function plotTypeLabel(plotType: string, locale: string): string {
  const pair = PLOT_LABELS[plotType as PlotType] ?? ['折线', 'Line'];
  return locale === 'en' ? pair[1] : pair[0];
}
