import { describe, expect, it } from 'vitest';
import { translatorFor } from '../workspace/i18n/translate';
import { coreMessageText } from './core_message';
import { classifyLoadFailure } from './feed_status';
import { ApiError } from '../model/api_error';

const zh = translatorFor('zh');
const en = translatorFor('en');

describe('coreMessageText', () => {
  // The core's sentences read in Chinese; in English they stay the core's own words.
  it.each<[string, string]>([
    ["provider 'bridge-cn' does not support timeframe 15m", "数据源 'bridge-cn' 不支持 15m 周期"],
    ["provider 'cn-eastmoney' is disabled in settings", "数据源 'cn-eastmoney' 已在设置中停用"],
    ["adapter not found for id 'nope'", "找不到标识为 'nope' 的数据源适配器"],
    ['invalid provider configuration: missing key', '数据源配置无效：missing key'],
    ['no adapter registered for market CN', '没有为市场 CN 注册的数据源适配器'],
    ['upstream request timed out', '上游请求超时'],
    ['upstream network error: connection refused', '上游网络错误：connection refused'],
    ['incomplete candle history: gap at 1700000000000', 'K 线历史不完整：gap at 1700000000000'],
    ["rate limited by provider 'us-alpaca'", "数据源 'us-alpaca' 限制了请求频率"],
    ['local storage error: disk I/O error', '本地存储错误：disk I/O error'],
    // A detail that is one of the sentences is read too.
    ['upstream parse error: No consistent native reference for adjusted A-share minutes', '上游数据解析错误：复权 A 股分钟线缺少一致的原生价格基准'],
    ['upstream parse error: Waiting for an updated A-share minute price reference', '上游数据解析错误：正在等待更新的 A 股分钟价格基准'],
    // A name carrying a placeholder's braces is inserted as it is.
    ["provider '{timeframe}' does not support timeframe 1s", "数据源 '{timeframe}' 不支持 1s 周期"],
    // Sentences the table does not know, or that only begin like one, stay as written.
    ['chart load superseded', 'chart load superseded'],
    ["the provider 'x' does not support timeframe 15m", "the provider 'x' does not support timeframe 15m"],
    ['', ''],
  ])('%s', (message, chinese) => {
    expect(coreMessageText(message, zh)).toBe(chinese);
    expect(coreMessageText(message, en)).toBe(message);
  });

  it('is what a failed load shows, its retry still judged by the core\'s words', () => {
    const failure = classifyLoadFailure(new ApiError('upstream network error: reset', 'NETWORK', null), zh);
    expect(failure.errorMsg).toBe('上游网络错误：reset');
    expect(failure.retryMs).not.toBeNull();
    expect(classifyLoadFailure(new Error("provider 'bridge-cn' does not support timeframe 15m"), zh)).toEqual({
      errorMsg: "数据源 'bridge-cn' 不支持 15m 周期", retryMs: null, sourceDisabled: false,
    });
  });
});
