import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { coreErrorText, coreMessageText } from './core_message';
import { enCoreErrors } from './parts/core_errors.en';
import { translatorFor } from './translate';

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
    ['invalid ValueRef subscription: bad leg', '无效的 ValueRef 订阅：bad leg'],
    // The store's, inside a market error or alone.
    ['local storage error: sqlite error: disk I/O error', '本地存储错误：SQLite 错误：disk I/O error'],
    ['serialization error: expected value at line 1', '序列化错误：expected value at line 1'],
    ['invalid storage input: The plan changed in another window. Reopen it to edit.', '无效的存储输入：该计划已在另一个窗口中更改，请重新打开后再编辑。'],
    ['invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP groups.', '无效的存储输入：入场已触发。请明确重新布防该计划，以替换其生效中的止损/止盈组。'],
    ["invalid storage input: workspace layout 'Morning' does not exist", "无效的存储输入：工作区布局 'Morning' 不存在"],
    ['drawing revision conflict: stale', '画线版本冲突：stale'],
    ['storage lock poisoned', '存储锁已失效'],
    // What adding, changing and removing a source answers.
    ['invalid provider configuration: Enter the market API address before enabling this source.', '数据源配置无效：启用此数据源前，请先填写行情 API 地址。'],
    ['invalid provider configuration: Disable the source before removing it.', '数据源配置无效：请先停用此数据源，再将其移除。'],
    ['invalid provider configuration: Enter an HTTPS API base URL, or a local HTTP address, without credentials, query or fragment.', '数据源配置无效：请输入 HTTPS API 基础地址或本机 HTTP 地址，且不含凭据、查询参数或片段。'],
    ['invalid provider configuration: Enter Alpaca credentials as KEY_ID:SECRET_KEY in Data Sources.', '数据源配置无效：请在数据源中按 KEY_ID:SECRET_KEY 格式填写 Alpaca 凭据。'],
    ['invalid provider configuration: Enter your Finnhub API key in Data Sources to enable Finnhub real-time US streams.', '数据源配置无效：请在数据源中填写 Finnhub API 密钥，以启用 Finnhub 美股实时行情。'],
    ['invalid provider configuration: Set your market API address in Data sources.', '数据源配置无效：请在数据源中设置行情 API 地址。'],
    ['invalid provider configuration: Source settings changed while connecting.', '数据源配置无效：连接期间数据源设置已更改。'],
    ['invalid provider configuration: Source changed during search', '数据源配置无效：搜索期间数据源已更改'],
    ['invalid provider configuration: Source changed', '数据源配置无效：数据源已更改'],
    ['invalid provider configuration: No valid bars for this symbol', '数据源配置无效：该标的没有有效的 K 线'],
    // The narrower sentence is read before the one that would also take it.
    ['invalid provider configuration: Unsupported symbol: source returned a different listing', '数据源配置无效：不支持的标的：数据源返回了另一个上市品种'],
    ['invalid provider configuration: Unsupported symbol: XYZ.Q', '数据源配置无效：不支持的标的：XYZ.Q'],
    ['invalid provider configuration: live bars of A shares are not available', '数据源配置无效：A shares 的实时 K 线不可用'],
    ['invalid provider configuration: symbol ranking is not available', '数据源配置无效：标的排序不可用'],
    ['invalid provider configuration: Instrument directory is empty', '数据源配置无效：品种目录为空'],
    ['invalid provider configuration: No WebSocket health endpoint', '数据源配置无效：没有 WebSocket 健康检查端点'],
    // The proxy.
    ['invalid provider configuration: Enter a valid HTTP proxy URL such as http://127.0.0.1:7890', '数据源配置无效：请输入有效的 HTTP 代理地址，例如 http://127.0.0.1:7890'],
    ['invalid provider configuration: Use an http:// or https:// proxy URL (e.g. http://127.0.0.1:7890 for Clash/Surge/v2rayN HTTP port).', '数据源配置无效：请使用 http:// 或 https:// 代理地址（例如 Clash/Surge/v2rayN 的 HTTP 端口 http://127.0.0.1:7890）。'],
    ['invalid provider configuration: Proxy URL must include a host without query or fragment (e.g. http://127.0.0.1:7890).', '数据源配置无效：代理地址须包含主机，且不含查询参数或片段（例如 http://127.0.0.1:7890）。'],
    // The local bridge's address, with the names it carries.
    ["invalid provider configuration: invalid bridge URL 'ht!tp://x': invalid scheme", "数据源配置无效：无效的桥接地址 'ht!tp://x'：invalid scheme"],
    ["invalid provider configuration: bridge URL must use http or https, got 'ftp'", "数据源配置无效：桥接地址须使用 http 或 https，收到的是 'ftp'"],
    ['invalid provider configuration: bridge URL must not embed credentials', '数据源配置无效：桥接地址不能包含凭据'],
    ['invalid provider configuration: bridge URL missing host', '数据源配置无效：桥接地址缺少主机'],
    ["invalid provider configuration: Localhost Bridge only permits loopback hosts (127.0.0.1 / localhost / ::1), rejected '10.0.0.2'", "数据源配置无效：本地桥接只允许回环主机（127.0.0.1 / localhost / ::1），已拒绝 '10.0.0.2'"],
    ['invalid provider configuration: bridge URL must not include a query or fragment', '数据源配置无效：桥接地址不能包含查询参数或片段'],
    // What a source's health check and its streams record, the status kept as sent.
    ['upstream network error: Market API returned HTTP 503 Service Unavailable', '上游网络错误：行情 API 返回 HTTP 503 Service Unavailable'],
    ['upstream network error: HTTP status server error (502 Bad Gateway)', '上游网络错误：HTTP 服务器错误（502 Bad Gateway）'],
    ['upstream network error: HTTP status client error (404 Not Found)', '上游网络错误：HTTP 客户端错误（404 Not Found）'],
    ['upstream network error: Bridge HTTP 500 Internal Server Error', '上游网络错误：桥接服务返回 HTTP 500 Internal Server Error'],
    ['upstream network error: WebSocket closed before pong', '上游网络错误：WebSocket 在收到 pong 前已关闭'],
    ['upstream network error: WebSocket ended before pong', '上游网络错误：WebSocket 在收到 pong 前已结束'],
    ['upstream network error: live streams are not available', '上游网络错误：实时数据流不可用'],
    ['upstream parse error: Invalid market data (Syntax at 1:7)', '上游数据解析错误：无效的行情数据（Syntax at 1:7）'],
    ['Market stream disconnected', '行情数据流已断开'],
    ['Market data source not answering', '行情数据源无应答'],
    // Opening a window.
    ["the pane's settings are too large to open in a window", '该窗格的设置过大，无法在窗口中打开'],
    ['this start has no windows to open a chart in', '本次启动没有可打开图表的窗口'],
    // A detail that is one of the sentences is read too.
    ['upstream parse error: No consistent native reference for adjusted A-share minutes', '上游数据解析错误：复权 A 股分钟线缺少一致的原生价格基准'],
    ['upstream parse error: Waiting for an updated A-share minute price reference', '上游数据解析错误：正在等待更新的 A 股分钟价格基准'],
    // A value past what a record may hold, inside the refusal of the command's argument.
    ['invalid args `drawing` for command `upsert_drawing`: invalid value: `text` is a text of more than 32768 bytes, expected a text of at most 32768 bytes', '命令 `upsert_drawing` 的参数 `drawing` 无效：`text` 超过 32768 字节，文字最多 32768 字节'],
    ['invalid args `drawing` for command `upsert_drawing`: invalid value: `name` is a text of more than 4096 bytes, expected a name of at most 4096 bytes', '命令 `upsert_drawing` 的参数 `drawing` 无效：`name` 超过 4096 字节，名称最多 4096 字节'],
    ['invalid args `layout` for command `save_workspace_layout`: invalid value: `payloadJson` is a text of more than 1048576 bytes, expected a layout of at most 1048576 bytes', '命令 `save_workspace_layout` 的参数 `layout` 无效：`payloadJson` 超过 1048576 字节，工作区布局最多 1048576 字节'],
    ['invalid args `name` for command `rename_watchlist_group`: invalid value: a text of more than 4096 bytes, expected a name of at most 4096 bytes', '命令 `rename_watchlist_group` 的参数 `name` 无效：文字超过 4096 字节，名称最多 4096 字节'],
    ['invalid args `specs` for command `indicator_warmup_bars`: missing field `kind`', '命令 `indicator_warmup_bars` 的参数 `specs` 无效：missing field `kind`'],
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

  it('reads every sentence of the table back in both languages', () => {
    // Each English text, its placeholders filled with sample words, reads back as itself
    // in English and as something else in Chinese.
    for (const english of Object.values(enCoreErrors)) {
      const sample = english.replace(/\{(\w+)\}/g, (_, name: string) => (name === 'timeframe' ? '5m' : name === 'market' ? 'US' : `x-${name}`));
      expect(coreMessageText(sample, en)).toBe(sample);
      expect(coreMessageText(sample, zh)).not.toBe(sample);
    }
  });

  it("holds the core's sentences as the core writes them", () => {
    // A sentence reworded in the core alone would fall back to English on every screen:
    // each fixed piece of each English text is written in the core's sources.
    const root = fileURLToPath(new URL('../../../../', import.meta.url));
    const sources: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) {
          if (entry.name !== 'tests') walk(path);
        } else if (/\.(cpp|hpp)$/.test(entry.name)) {
          sources.push(readFileSync(path, 'utf8'));
        }
      }
    };
    walk(join(root, 'libs'));
    walk(join(root, 'app/src'));
    const core = sources.join('\n');
    const missing = Object.values(enCoreErrors)
      .flatMap((text) => text.split(/\{\w+\}/).filter((piece) => piece !== ''))
      .filter((piece) => !core.includes(piece.replace(/["\\]/g, '\\$&')));
    expect(missing).toEqual([]);
  });

  it('reads a rejection of any shape', () => {
    expect(coreErrorText(new Error('upstream request timed out'), zh)).toBe('上游请求超时');
    expect(coreErrorText({ message: 'storage lock poisoned' }, zh)).toBe('存储锁已失效');
    expect(coreErrorText('Source changed', zh)).toBe('数据源已更改');
    expect(coreErrorText(42, zh)).toBe('42');
  });
});
