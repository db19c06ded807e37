import { createElement } from 'react';
import { describe, expect, it } from 'vitest';
import { renderIn, textOf } from '../workspace/i18n/language_check';
import { EndpointRow } from './EndpointRow';
import { endpointRows, type SourceStatus } from './source_model';

const noop = () => undefined;

function rowOf(over: Partial<SourceStatus>) {
  const status = {
    id: 'us-finnhub', name: 'Finnhub', markets: ['US'], enabled: true, endpointUrl: 'https://finnhub.io/api/v1', ...over,
  } as SourceStatus;
  return endpointRows([status], 'US')[0]!;
}

const render = (locale: 'zh' | 'en', over: Partial<SourceStatus>) =>
  textOf(
    renderIn(
      locale,
      createElement(EndpointRow, {
        row: rowOf(over), title: 'Finnhub', disabled: false, busyKey: null, pendingKeyRequest: null,
        onToggle: noop, onPrefer: noop, onClearKey: noop, onSaveKey: noop, onRemove: noop,
      }),
    ),
  );

describe("a source's row in the data-source manager", () => {
  it("tells the source's last error and its health in the screen's language", () => {
    const keyless = 'invalid provider configuration: Enter your Finnhub API key in Data Sources to enable Finnhub real-time US streams.';
    expect(render('zh', { lastError: keyless, connection: { state: 'healthy', latencyMs: 5 } })).toContain(
      '数据源配置无效：请在数据源中填写 Finnhub API 密钥，以启用 Finnhub 美股实时行情。',
    );
    expect(render('en', { lastError: keyless, connection: { state: 'healthy', latencyMs: 5 } })).toContain(keyless);
    // Without a last error, the callout tells why the check failed.
    const html = render('zh', { lastError: null, connection: { state: 'disconnected', error: 'upstream network error: Market API returned HTTP 503 Service Unavailable' } });
    expect(html).toContain('上游网络错误：行情 API 返回 HTTP 503 Service Unavailable');
    expect(html).not.toContain('Market API returned');
  });
});
