// The core words its market-data failures in fixed English sentences, some with a name or
// a detail inside ("provider 'bridge-cn' does not support timeframe 15m"). The pane shows
// them in the screen's language: each sentence is read back into its dictionary key and
// the parts it carries, and a sentence this table does not know is shown as the core
// wrote it. The English texts are the core's own, so an English screen reads the same.
//
//   coreMessageText("provider 'bridge-cn' does not support timeframe 15m", t)
//     // zh: "数据源 'bridge-cn' 不支持 15m 周期"

import type { Translate } from '../workspace/i18n/translate';

interface Sentence {
  pattern: RegExp;
  key: string;
  /** The names of the pattern's groups, in order. */
  parts: readonly string[];
}

const SENTENCES: readonly Sentence[] = [
  { pattern: /^provider '(.*)' does not support timeframe (\S+)$/s, key: 'coreError.unsupportedTimeframe', parts: ['provider', 'timeframe'] },
  { pattern: /^provider '(.*)' is disabled in settings$/s, key: 'coreError.providerDisabled', parts: ['provider'] },
  { pattern: /^adapter not found for id '(.*)'$/s, key: 'coreError.adapterNotFound', parts: ['id'] },
  { pattern: /^invalid provider configuration: (.*)$/s, key: 'coreError.invalidConfig', parts: ['detail'] },
  { pattern: /^no adapter registered for market (\S+)$/, key: 'coreError.marketUnsupported', parts: ['market'] },
  { pattern: /^upstream request timed out$/, key: 'coreError.timedOut', parts: [] },
  { pattern: /^upstream network error: (.*)$/s, key: 'coreError.network', parts: ['detail'] },
  { pattern: /^incomplete candle history: (.*)$/s, key: 'coreError.incompleteHistory', parts: ['detail'] },
  { pattern: /^upstream parse error: (.*)$/s, key: 'coreError.parse', parts: ['detail'] },
  { pattern: /^rate limited by provider '(.*)'$/s, key: 'coreError.rateLimited', parts: ['provider'] },
  { pattern: /^local storage error: (.*)$/s, key: 'coreError.storage', parts: ['detail'] },
  { pattern: /^Waiting for an updated A-share minute price reference$/, key: 'coreError.minuteReferenceWaiting', parts: [] },
  { pattern: /^No consistent native reference for adjusted A-share minutes$/, key: 'coreError.noMinuteReference', parts: [] },
];

// A detail may itself be one of the sentences ("upstream parse error: No consistent ...");
// it is read the same way, a few levels deep at most.
const MAX_DEPTH = 3;

/** The core's message in the screen's language, or as the core wrote it when unknown. */
export function coreMessageText(message: string, t: Translate, depth = 0): string {
  for (const { pattern, key, parts } of SENTENCES) {
    const m = pattern.exec(message);
    if (!m) continue;
    const vars: Record<string, string> = {};
    parts.forEach((name, i) => {
      const value = m[i + 1] ?? '';
      vars[name] = name === 'detail' && depth < MAX_DEPTH ? coreMessageText(value, t, depth + 1) : value;
    });
    const text = t(key, vars);
    // A screen without the key (a dictionary still to be filled) keeps the core's words.
    return text === '' || text === key ? message : text;
  }
  return message;
}
