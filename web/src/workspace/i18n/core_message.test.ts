import { describe, expect, it } from 'vitest';
import { normaliseCommandError } from '../../model/api_error';
import type { Refusal } from '../../model/refusal';
import { URL_NOT_ALLOWED } from '../../platform';
import { BRIDGE_REFUSAL_CODES, CallError } from '../../platform/call_error';
import { codeOfKey, coreEnglish } from './core_catalogue';
import { coreErrorText, coreFailure, coreFailureText, coreMessageText, coreReasonText, readBackOrder, refusalText } from './core_message';
import { enDictionary } from './en';
import { zhCoreErrors } from './parts/core_errors.zh';
import { fillPlaceholders, translatorFor } from './translate';
import { zhDictionary } from './zh';

const zh = translatorFor('zh');
const en = translatorFor('en');

const r = (code: string, args: Refusal['args'] = {}): Refusal => ({ code, args });

const en_: Readonly<Record<string, string>> = enDictionary;
const zh_: Readonly<Record<string, string>> = zhDictionary;

const holes = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort();
const coreErrorCodes = (dictionary: Readonly<Record<string, string>>) =>
  Object.keys(dictionary).flatMap((key) => (key.startsWith('coreError.') ? [codeOfKey(key)!] : []));
const FALLBACKS = ['unknown', 'unknownText'];

describe('the refusals the core names', () => {
  it('each have a Chinese text taking the values of the catalogue\'s template', () => {
    expect(coreEnglish.get('tooManyUnanswered')).toMatch(/^command \{command\} refused: \{limit\} calls/);
    const untranslated = [...coreEnglish.keys()].filter((code) => !/[\u4e00-\u9fff]/.test(zh_[`coreError.${code}`] ?? ''));
    expect(untranslated).toEqual([]);
    const mismatched = [...coreEnglish].filter(([code, english]) => holes(english).join() !== holes(zh_[`coreError.${code}`] ?? '').join());
    expect(mismatched).toEqual([]);
  });

  it('are the English screen\'s texts of their codes, byte for byte', () => {
    // An English screen shows the template filled: it must be the core's own sentence.
    const wrong = [...coreEnglish].filter(([code, english]) => en_[`coreError.${code}`] !== english);
    expect(wrong).toEqual([]);
    // The bridge says one of the core's sentences before the call leaves.
    expect(URL_NOT_ALLOWED).toBe(coreEnglish.get('urlNotAllowed'));
  });

  it('leave the screens no text of a code nobody sends', () => {
    // A Chinese text is of a code the core sends, of one of the bridge's own, or one of
    // the screen's fallbacks; the bridge's are never the core's.
    const own = new Set<string>([...BRIDGE_REFUSAL_CODES, ...FALLBACKS]);
    expect(coreErrorCodes(zh_).filter((code) => !coreEnglish.has(code) && !own.has(code))).toEqual([]);
    expect([...own].filter((code) => coreEnglish.has(code))).toEqual([]);
    expect([...own].filter((code) => !/[\u4e00-\u9fff]/.test(zh_[`coreError.${code}`] ?? '') || !en_[`coreError.${code}`])).toEqual([]);
  });
});

describe('the sentences read back from bare text', () => {
  const readBack = Object.keys(zhCoreErrors).map((key) => [key, coreEnglish.get(codeOfKey(key)!) ?? ''] as const);

  it('are tried the most specific first, whatever order the catalogue lists them in', () => {
    const order = readBackOrder(readBack);
    expect(readBackOrder([...readBack].reverse())).toEqual(order);
    expect(order.indexOf('coreError.listingMismatch')).toBeLessThan(order.indexOf('coreError.unsupportedSymbol'));
  });

  it('read each sentence back as itself, never as a wider one', () => {
    // Filled with sample words, each template reads back as its own code: in Chinese its
    // own text with the same words (a wider sentence would read the same in English).
    for (const [key, english] of readBack) {
      if (english.startsWith('{')) continue;
      const values: Record<string, string> = Object.fromEntries(holes(english).map((name) => [name, name === 'timeframe' ? '5m' : name === 'market' ? 'EU' : `x-${name}`]));
      const sample = fillPlaceholders(english, values);
      expect(coreMessageText(sample, en), key).toBe(sample);
      expect(coreMessageText(sample, zh), key).toBe(fillPlaceholders(zh_[key]!, values));
    }
  });
});

describe('refusalText', () => {
  it.each<[string, Refusal, string, string]>([
    [
      'the refusal past the unanswered calls',
      r('tooManyUnanswered', { command: 'fetch_bars_binary', limit: '1024' }),
      '图表未能载入：本窗口仍有 1024 个请求在等待应答，请等它们应答后再试',
      'The chart could not be loaded: 1024 requests of this window are still waiting for an answer; try again once they have one',
    ],
    ['the bridge losing the core', r('connectionClosed'), '与核心的连接已断开', 'the connection to the core closed'],
    // A provider is named as the screens name it, in either language.
    [
      'a refused timeframe of the local bridge',
      r('unsupportedTimeframe', { provider: 'bridge-us', timeframe: '15m' }),
      "数据源 '本机桥接' 不支持 15m 周期",
      "provider 'Local bridge' does not support timeframe 15m",
    ],
    ['a disabled crypto venue', r('providerDisabled', { provider: 'binance' }), "数据源 'Binance · 现货' 已在设置中停用", "provider 'Binance · Spot' is disabled in settings"],
    ['a provider the screens have no name for', r('rateLimited', { provider: 'acme-feed' }), "数据源 'acme-feed' 限制了请求频率", "rate limited by provider 'acme-feed'"],
    ['a market by its name', r('marketUnsupported', { market: 'CN' }), '没有为市场 A 股 注册的数据源适配器', 'no adapter registered for market A-SHARE'],
    ['a market text that names none', r('unsupportedMarket', { market: 'us' }), "不支持的市场 'us'", "unsupported market 'us'"],
    // A sentence inside is worded by its own code, a text inside by its English.
    [
      'a formula error at its place',
      r('formulaAt', { line: '1', column: '16', detail: r('formulaUnexpectedToken') }),
      '第 1 行第 16 列：表达式中出现意外的符号',
      'Line 1:16: Unexpected token in expression',
    ],
    [
      'a stored plan changed elsewhere',
      r('storageInput', { detail: r('planChangedElsewhere') }),
      '无效的存储输入：该计划已在另一个窗口中更改，请重新打开后再编辑。',
      'invalid storage input: The plan changed in another window. Reopen it to edit.',
    ],
    ['a backup of another version', r('storageInput', { detail: r('backupVersion', { version: '2' }) }), '无效的存储输入：不支持的备份版本 2', 'invalid storage input: unsupported backup version 2'],
    [
      'a source setting read from its text',
      r('invalidConfig', { detail: 'Disable the source before removing it.' }),
      '数据源配置无效：请先停用此数据源，再将其移除。',
      'invalid provider configuration: Disable the source before removing it.',
    ],
    // Words that are not ours (the system's, a library's) are values as they stand.
    ['the system saying why', r('network', { detail: 'connection refused' }), '上游网络错误：connection refused', 'upstream network error: connection refused'],
    [
      'a reader\'s reason inside the refusal of an argument',
      r('invalidArgs', { argument: 'plan', command: 'save_trade_plan', detail: 'invalid type: integer `5`, expected a string' }),
      '交易计划未能保存：invalid type: integer `5`, expected a string',
      'The trade plan could not be saved: invalid type: integer `5`, expected a string',
    ],
    // A refusal speaks of what the trader did, never of the commands and arguments.
    [
      'a backup file with a member of the wrong type',
      r('invalidArgs', { argument: 'payload', command: 'import_workspace_backup', detail: 'invalid type: string "oops", expected a sequence' }),
      '备份文件无法读取：invalid type: string "oops", expected a sequence',
      'The backup file could not be read: invalid type: string "oops", expected a sequence',
    ],
    [
      'a layout name past its bound',
      r('invalidArgs', { argument: 'layout', command: 'save_workspace_layout', detail: r('memberNameTooLong', { field: 'name', limit: '4096' }) }),
      '布局未能保存：名称超过 4096 字节，名称最多 4096 字节',
      'The layout could not be saved: the name is longer than 4096 bytes; a name holds at most 4096 bytes',
    ],
    ...(['fetch_bars_binary', 'list_trade_plans', 'save_workspace_layout'] as const).map(
      (command, i): [string, Refusal, string, string] => [
        `the unanswered calls refusing ${command}`,
        r('tooManyUnanswered', { command, limit: '1024' }),
        `${['图表未能载入', '交易计划未能读取', '布局未能保存'][i]}：本窗口仍有 1024 个请求在等待应答，请等它们应答后再试`,
        `${['The chart could not be loaded', 'The trade plans could not be read', 'The layout could not be saved'][i]}: 1024 requests of this window are still waiting for an answer; try again once they have one`,
      ],
    ),
    ['a layout that could not be deleted', r('commandFailed', { command: 'delete_workspace_layout', detail: 'disk I/O error' }), '布局未能删除：disk I/O error', 'The layout could not be deleted: disk I/O error'],
    ['a member the page has no noun for', r('memberTextTooLong', { field: 'legId', limit: '9' }), '一项内容超过 9 字节，文字最多 9 字节', 'One of its texts is longer than 9 bytes; a text holds at most 9 bytes'],
    // The bounds of what a page sends are named by their codes inside the argument's.
    [
      'a name too long for its field',
      r('invalidArgs', { argument: 'plan', command: 'save_trade_plan', detail: r('memberNameTooLong', { field: 'name', limit: '4096' }) }),
      '交易计划未能保存：名称超过 4096 字节，名称最多 4096 字节',
      'The trade plan could not be saved: the name is longer than 4096 bytes; a name holds at most 4096 bytes',
    ],
    [
      'a drawing\'s text past its bound',
      r('invalidArgs', { argument: 'drawing', command: 'upsert_drawing', detail: r('memberTextTooLong', { field: 'text', limit: '32768' }) }),
      '画线未能保存：文字超过 32768 字节，文字最多 32768 字节',
      'The drawings could not be saved: the text is longer than 32768 bytes; a text holds at most 32768 bytes',
    ],
    [
      'a layout past its bound',
      r('invalidArgs', { argument: 'layout', command: 'save_workspace_layout', detail: r('layoutTooLarge', { field: 'payloadJson', limit: '1048576' }) }),
      '布局未能保存：布局内容超过 1048576 字节，工作区布局最多 1048576 字节',
      'The layout could not be saved: the layout is longer than 1048576 bytes; a workspace layout holds at most 1048576 bytes',
    ],
    [
      'a name argument past its bound',
      r('invalidArgs', { argument: 'name', command: 'rename_watchlist_group', detail: r('nameTooLong', { limit: '4096' }) }),
      '自选列表未能更新：文字超过 4096 字节，名称最多 4096 字节',
      'The watchlist could not be updated: invalid value: a text of more than 4096 bytes, expected a name of at most 4096 bytes',
    ],
    [
      'a batch of too many drawings',
      r('invalidArgs', { argument: 'drawings', command: 'upsert_drawings_batch', detail: r('tooManyDrawings', { count: '10001', limit: '10000' }) }),
      '画线未能保存：画线有 10001 个，最多 10000 个',
      'The drawings could not be saved: invalid length 10001, expected at most 10000 drawings',
    ],
    // Told from a small value, the bound of a request's parameters is the value reader's
    // text, read back by its English.
    [
      'too many parameters of an indicator',
      r('invalidArgs', { argument: 'specs', command: 'indicator_warmup_bars', detail: 'invalid length 65, expected at most 64 indicator parameters' }),
      '指标未能计算：指标参数有 65 个，最多 64 个',
      'The indicators could not be computed: invalid length 65, expected at most 64 indicator parameters',
    ],
    // The dispatcher's two bounds of unanswered calls are told apart.
    [
      'the refusal past the unanswered calls of all pages',
      r('tooManyUnansweredInAll', { command: 'get_app_version', limit: '8192' }),
      '请求未能执行：所有窗口共有 8192 个请求在等待应答，请等它们应答后再试',
      'The request could not be carried out: 8192 requests of all windows are still waiting for an answer; try again once they have one',
    ],
    // Codes nobody has a text for yet: a general text of the screen's language.
    ['a code the page does not know', r('boundsExceeded', { limit: '9' }), '操作未能完成（代码：boundsExceeded）', 'The operation could not be completed (code: boundsExceeded)'],
    ['an unknown code inside a known one', r('storageInput', { detail: r('newRule') }), '无效的存储输入：操作未能完成（代码：newRule）', 'invalid storage input: The operation could not be completed (code: newRule)'],
  ])('%s', (_, refusal, chinese, english) => {
    expect(refusalText(refusal, zh)).toBe(chinese);
    expect(refusalText(refusal, en)).toBe(english);
  });

  it('shows an English screen the core\'s own words for a code it does not know', () => {
    expect(refusalText(r('boundsExceeded'), en, 'bounds exceeded: 9 panes at most')).toBe('bounds exceeded: 9 panes at most');
    expect(refusalText(r('boundsExceeded'), zh, 'bounds exceeded: 9 panes at most')).toBe('操作未能完成（代码：boundsExceeded）');
  });

  it('words every refusal the core names in Chinese on the Chinese screen', () => {
    // Each template filled with plain values: the Chinese screen reads Chinese, never
    // the core's English sentence.
    for (const [code, english] of coreEnglish) {
      const args = Object.fromEntries([...english.matchAll(/\{(\w+)\}/g)].map((m) => [m[1]!, '7']));
      const chinese = refusalText(r(code, args), zh, english);
      expect(chinese, code).toMatch(/[\u4e00-\u9fff]/);
      expect(chinese, code).not.toBe(english.replace(/\{\w+\}/g, '7'));
    }
  });
});

describe('coreMessageText', () => {
  // Texts that come without a code (a source's last error, a stored status) are read
  // back by the core's English.
  it.each<[string, string, string]>([
    ["provider 'bridge-cn' does not support timeframe 15m", "数据源 '本机桥接' 不支持 15m 周期", "provider 'Local bridge' does not support timeframe 15m"],
    ["adapter not found for id 'nope'", "找不到标识为 'nope' 的数据源适配器", "adapter not found for id 'nope'"],
    ['upstream request timed out', '上游请求超时', 'upstream request timed out'],
    ['incomplete candle history: gap at 1700000000000', 'K 线历史不完整：gap at 1700000000000', 'incomplete candle history: gap at 1700000000000'],
    ['local storage error: sqlite error: disk I/O error', '本地存储错误：SQLite 错误：disk I/O error', 'local storage error: sqlite error: disk I/O error'],
    ['invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP groups.', '无效的存储输入：入场已触发。请明确重新布防该计划，以替换其生效中的止损/止盈组。', 'invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP groups.'],
    ['invalid provider configuration: Unsupported symbol: source returned a different listing', '数据源配置无效：不支持的标的：数据源返回了另一个上市品种', 'invalid provider configuration: Unsupported symbol: source returned a different listing'],
    ['invalid provider configuration: Unsupported symbol: XYZ.Q', '数据源配置无效：不支持的标的：XYZ.Q', 'invalid provider configuration: Unsupported symbol: XYZ.Q'],
    ['upstream parse error: No consistent native reference for adjusted A-share minutes', '上游数据解析错误：复权 A 股分钟线缺少一致的原生价格基准', 'upstream parse error: No consistent native reference for adjusted A-share minutes'],
    ['Market stream disconnected', '行情数据流已断开', 'Market stream disconnected'],
    // A name carrying a placeholder's braces is inserted as it is.
    ["provider '{timeframe}' does not support timeframe 1s", "数据源 '{timeframe}' 不支持 1s 周期", "provider '{timeframe}' does not support timeframe 1s"],
    // What is none of the sentences is a source's own words (a bridge's, an exchange's),
    // shown as they came.
    ['symbol not listed on this bridge', 'symbol not listed on this bridge', 'symbol not listed on this bridge'],
    ["the provider 'x' does not support timeframe 15m", "the provider 'x' does not support timeframe 15m", "the provider 'x' does not support timeframe 15m"],
    ['', '', ''],
  ])('%s', (message, chinese, english) => {
    expect(coreMessageText(message, zh)).toBe(chinese);
    expect(coreMessageText(message, en)).toBe(english);
  });
});

describe('coreErrorText', () => {
  it('reads a rejection of any shape by its refusal, else by its words', () => {
    const timeframe = { code: 'unsupportedTimeframe', args: { provider: 'bridge-us', timeframe: '15m' } };
    // A text with a code comes as a CallError; an ApiError object with its refusal beside it.
    expect(coreErrorText(new CallError("provider 'bridge-us' does not support timeframe 15m", timeframe), zh)).toBe("数据源 '本机桥接' 不支持 15m 周期");
    const api = normaliseCommandError({ code: 'MARKET_DATA', message: "provider 'bridge-us' does not support timeframe 15m", retryAfterMs: null, refusal: timeframe });
    expect(coreErrorText(api, zh)).toBe("数据源 '本机桥接' 不支持 15m 周期");
    expect(coreErrorText(new Error('upstream request timed out'), zh)).toBe('上游请求超时');
    expect(coreErrorText({ message: 'storage lock poisoned' }, zh)).toBe('存储锁已失效');
    expect(coreErrorText('Source changed', zh)).toBe('数据源已更改');
    // A refused call that names no sentence is never English alone on the Chinese
    // screen: the browser's words, the core's words without a code, stand after ours.
    expect(coreErrorText(new TypeError('Failed to fetch'), zh)).toBe('操作未能完成：Failed to fetch');
    expect(coreErrorText(new TypeError('Failed to fetch'), en)).toBe('Failed to fetch');
    expect(coreErrorText('chart load superseded', zh)).toBe('操作未能完成：chart load superseded');
    expect(coreErrorText(42, zh)).toBe('操作未能完成：42');
    // A text the core writes in both languages already reads in Chinese.
    const both = '没有桌面通知服务，也没有能显示通知的 Orvex 页面 · No desktop notification service';
    expect(coreErrorText(both, zh)).toBe(both);
    // A translator without texts keeps the core's words.
    expect(coreErrorText('chart load superseded', (key) => key)).toBe('chart load superseded');
  });

  // After a sentence of ours that says what failed ("推送失败：{error}"), a library's or
  // the system's words are the reason, as they came; ours are still worded.
  it.each<[string, string, string]>([
    ['connect ECONNREFUSED 127.0.0.1:9', 'connect ECONNREFUSED 127.0.0.1:9', 'connect ECONNREFUSED 127.0.0.1:9'],
    ['upstream request timed out', '上游请求超时', 'upstream request timed out'],
    ['', '操作未能完成', 'The operation could not be completed'],
  ])('gives %j as the reason after a sentence of the screen', (message, chinese, english) => {
    expect(coreReasonText({ message, refusal: null }, zh)).toBe(chinese);
    expect(coreReasonText({ message, refusal: null }, en)).toBe(english);
  });

  it('keeps a failure to word it in the language of the moment it is shown', () => {
    const kept = coreFailure(new CallError('upstream request timed out', { code: 'timedOut', args: {} }));
    expect(kept).toEqual({ message: 'upstream request timed out', refusal: { code: 'timedOut', args: {} } });
    expect(coreFailureText(kept, zh)).toBe('上游请求超时');
    expect(coreFailureText(kept, en)).toBe('upstream request timed out');
    // A refusal that does not read as one is left to the words.
    expect(coreFailure({ message: 'upstream request timed out', refusal: { code: 7 } }).refusal).toBeNull();
  });
});
