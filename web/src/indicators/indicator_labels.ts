// Names of the indicator screens that depend on what they name: catalog entries,
// parameters, select options, plot types and price sources. The catalog speaks English;
// under Chinese the names the dictionaries know replace its words.

import type { PlotType } from '../../chart-engine/indicator_types';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { translate } from '../workspace/i18n/translate';
import { zhDictionary } from '../workspace/i18n/zh';

function known(key: string): boolean {
  return Object.hasOwn(zhDictionary, key);
}

/** A catalog word as a key's second half: "EMA_RIBBON" reads "emaRibbon". */
function keyPart(word: string): string {
  return word.toLowerCase().replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
}

/** The entry's name: the dictionary's Chinese for a built-in kind, else the catalog's own. */
export function indicatorName(entry: Pick<IndicatorMeta, 'kind' | 'name'>, locale: string): string {
  const key = `indName.${keyPart(entry.kind)}`;
  return locale !== 'en' && known(key) ? translate(locale, key) : entry.name;
}

/** A parameter's label; a formula's own parameters keep theirs unless the key is a known one. */
export function paramLabel(locale: string, key: string, label: string): string {
  const dictKey = `indParam.${key}`;
  return locale !== 'en' && known(dictKey) ? translate(locale, dictKey) : label;
}

export function optionLabel(locale: string, value: string, label: string): string {
  const dictKey = `indOption.${value}`;
  return locale !== 'en' && known(dictKey) ? translate(locale, dictKey) : label;
}

export const PRICE_SOURCES: readonly { value: string; key?: string; label?: string }[] = [
  { value: 'close', key: 'indicators.srcClose' },
  { value: 'open', key: 'indicators.srcOpen' },
  { value: 'high', key: 'indicators.srcHigh' },
  { value: 'low', key: 'indicators.srcLow' },
  { value: 'hl2', label: '(H+L)/2' },
  { value: 'hlc3', label: '(H+L+C)/3' },
  { value: 'ohlc4', label: '(O+H+L+C)/4' },
];

const LABELLED_PLOTS: ReadonlySet<string> = new Set<PlotType>(['HISTOGRAM', 'VOLUME_BAR', 'DOT', 'MARKER_ABOVE', 'MARKER_BELOW', 'HIDDEN']);

/** A plot type's short tag; every other type draws as a line. */
export function plotTypeLabel(plotType: string, locale: string): string {
  return translate(locale, `indPlot.${keyPart(LABELLED_PLOTS.has(plotType) ? plotType : 'LINE')}`);
}
