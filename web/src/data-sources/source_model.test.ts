import { describe, expect, it } from 'vitest';
import { translate, type Translate } from '../workspace/i18n/translate';
import {
  actionErrorText,
  addFailureText,
  bridgeRunCommand,
  combineTones,
  cryptoVenueGroups,
  endpointDisplay,
  endpointRows,
  healthLabel,
  initialTab,
  isLoopbackAddress,
  marketBadge,
  quickEnableTarget,
  providerLabel,
  rowAlert,
  sourceTone,
  sourceViews,
  summaryText,
  switchNeedsKey,
  type ConnectionHealth,
  type SourceStatus,
  type Tone,
} from './source_model';

const zh: Translate = (key, vars) => translate('zh', key, vars);
const en: Translate = (key, vars) => translate('en', key, vars);

function status(id: string, patch: Partial<SourceStatus> = {}): SourceStatus {
  return { id, enabled: false, markets: ['CRYPTO'], endpointUrl: null, hasApiKey: false, presetEndpoint: null, savedEndpoints: [], chartRoutes: [], ...patch };
}

describe('sourceTone and combineTones', () => {
  const tones: { enabled: boolean; health: ConnectionHealth | null; want: Tone }[] = [
    { enabled: false, health: { state: 'healthy' }, want: 'disabled' },
    { enabled: true, health: null, want: 'pending' },
    { enabled: true, health: { state: 'healthy', latencyMs: 3 }, want: 'healthy' },
    { enabled: true, health: { state: 'checking' }, want: 'pending' },
    { enabled: true, health: { state: 'retrying' }, want: 'pending' },
    { enabled: true, health: { state: 'checkingStream', latencyMs: 9 }, want: 'pending' },
    { enabled: true, health: { state: 'streamUnavailable', latencyMs: 9, error: null }, want: 'degraded' },
    { enabled: true, health: { state: 'disconnected', error: 'x' }, want: 'error' },
    { enabled: true, health: { state: 'timedOut' }, want: 'error' },
    { enabled: true, health: { state: 'somethingNew' }, want: 'error' },
  ];
  it.each(tones)('$enabled $health.state → $want', ({ enabled, health, want }) => {
    expect(sourceTone(enabled, health)).toBe(want);
  });

  const combos: { in: Tone[]; want: Tone }[] = [
    { in: [], want: 'disabled' },
    { in: ['disabled', 'disabled'], want: 'disabled' },
    { in: ['healthy', 'disabled'], want: 'healthy' },
    { in: ['healthy', 'pending'], want: 'pending' },
    { in: ['pending', 'degraded', 'healthy'], want: 'degraded' },
    { in: ['degraded', 'error', 'pending'], want: 'error' },
  ];
  it.each(combos)('combine $in → $want', ({ in: list, want }) => expect(combineTones(list)).toBe(want));
});

describe('endpointRows', () => {
  it('lists the current endpoint once and marks a preset that is also saved, without a third row', () => {
    const p = status('binance', {
      enabled: true,
      endpointUrl: 'https://mirror.example.com',
      hasApiKey: true,
      presetEndpoint: 'https://api.binance.com',
      savedEndpoints: [
        { endpointUrl: 'https://mirror.example.com', hasApiKey: true },
        { endpointUrl: 'https://api.binance.com', hasApiKey: false },
      ],
    });
    const rows = endpointRows([p], 'CRYPTO');
    expect(rows.map((r) => [r.url, r.active, r.isCurrentEndpoint, r.isPreset, r.canRemove, r.canClearActiveKey])).toEqual([
      ['https://mirror.example.com', true, true, false, false, true],
      ['https://api.binance.com', false, false, true, false, false],
    ]);
  });

  it('lets a preset with a saved key be removed, but not a bare preset or the current one', () => {
    const keyed = status('us-finnhub', {
      markets: ['US'],
      endpointUrl: 'https://gw.example.com',
      presetEndpoint: 'https://finnhub.io/api/v1',
      savedEndpoints: [{ endpointUrl: 'https://finnhub.io/api/v1', hasApiKey: true }],
    });
    const bare = status('us-alpaca', { markets: ['US'], presetEndpoint: 'https://data.alpaca.markets' });
    const rows = endpointRows([keyed, bare], 'US');
    expect(rows.map((r) => [r.provider.id, r.url, r.isPreset, r.hasKey, r.canRemove])).toEqual([
      ['us-finnhub', 'https://gw.example.com', false, false, true],
      ['us-finnhub', 'https://finnhub.io/api/v1', true, true, true],
      ['us-alpaca', 'https://data.alpaca.markets', true, false, false],
    ]);
  });

  it('marks only the active row of an enabled provider as preferred or preferable, per market route', () => {
    const routes = [
      { market: 'US', exchange: 'NASDAQ', selected: true, selectable: true },
      { market: 'CN', exchange: 'SSE', selected: false, selectable: true },
    ];
    const p = status('bridge-x', { enabled: true, markets: ['US', 'CN'], endpointUrl: 'http://127.0.0.1:8787', presetEndpoint: 'http://127.0.0.1:8787', chartRoutes: routes });
    const off = { ...p, enabled: false };
    const us = endpointRows([p], 'US')[0];
    const cn = endpointRows([p], 'CN')[0];
    expect([us.isBridge, us.isPreferred, us.canSetPreferred]).toEqual([true, true, false]);
    expect([cn.isPreferred, cn.canSetPreferred]).toEqual([false, true]);
    expect(endpointRows([off], 'US')[0]).toMatchObject({ active: false, isPreferred: false, canSetPreferred: false });
    expect(endpointRows([p], 'CRYPTO')).toEqual([]);
  });
});

describe('summaries and venue groups', () => {
  const statuses: SourceStatus[] = [
    status('bitget', { enabled: true, endpointUrl: 'https://api.bitget.com', presetEndpoint: 'https://api.bitget.com', connection: { state: 'timedOut' } }),
    status('bridge-crypto', { enabled: true, endpointUrl: 'http://127.0.0.1:8787', presetEndpoint: 'http://127.0.0.1:8787' }),
    status('okx', { presetEndpoint: 'https://www.okx.com' }),
    status('binance', { enabled: true, endpointUrl: 'https://api.binance.com', presetEndpoint: 'https://api.binance.com', connection: { state: 'healthy', latencyMs: 5 } }),
    status('us-equities', { enabled: true, markets: ['US'], endpointUrl: 'https://q.example.com', connection: { state: 'streamUnavailable', latencyMs: 3, error: 'ws' } }),
  ];
  const views = sourceViews(statuses);

  it('counts the active rows by tone per market and overall', () => {
    expect(views.summaries.CRYPTO).toMatchObject({ activeCount: 3, healthyCount: 1, errorCount: 1, pendingCount: 1, totalPresetCount: 4, tone: 'error' });
    expect(views.summaries.US).toMatchObject({ activeCount: 1, degradedCount: 1, totalPresetCount: 0, tone: 'degraded' });
    expect(views.summaries.CN).toMatchObject({ activeCount: 0, tone: 'disabled' });
    expect(views.overall).toMatchObject({ activeCount: 4, errorCount: 1, degradedCount: 1, bridgeActiveCount: 1, tone: 'error' });
    expect(views.activeRows.map((r) => r.provider.id)).toEqual(['bitget', 'bridge-crypto', 'binance', 'us-equities']);
    expect(views.bridgeRows.map((r) => r.provider.id)).toEqual(['bridge-crypto']);
  });

  it('orders Binance, OKX, Bitget first and puts the crypto bridge in a group of its own', () => {
    const groups = cryptoVenueGroups(views.rowsByMarket.CRYPTO, '本机桥接', 'zh');
    expect(groups.map((g) => [g.venue, g.isBridge, g.activeCount, g.totalProducts, g.healthTone])).toEqual([
      ['Binance', false, 1, 1, 'healthy'],
      ['OKX', false, 0, 1, 'disabled'],
      ['Bitget', false, 1, 1, 'error'],
      ['本机桥接', true, 1, 1, 'pending'],
    ]);
  });

  it('words the header summary by the worst tone first', () => {
    const base = { activeCount: 3, healthyCount: 3, degradedCount: 0, errorCount: 0, pendingCount: 0, bridgeActiveCount: 0, tone: 'healthy' as Tone };
    const cases = [
      { o: null, want: '正在读取数据源…' },
      { o: { ...base, activeCount: 0, healthyCount: 0 }, want: '尚未连接数据源' },
      { o: { ...base, errorCount: 1, degradedCount: 1 }, want: '3 已启用 · 1 异常' },
      { o: { ...base, degradedCount: 2, pendingCount: 1 }, want: '3 已启用 · 2 降级' },
      { o: { ...base, pendingCount: 1 }, want: '3 已启用 · 检测中…' },
      { o: base, want: '3 个数据源连接正常' },
    ];
    for (const c of cases) expect(summaryText(c.o, zh)).toBe(c.want);
    expect(summaryText({ ...base, errorCount: 2 }, en)).toBe('3 active · 2 issue(s)');
  });
});

describe('row texts', () => {
  const cases: { health: ConnectionHealth | null; lastError?: string; label: string; hint: string; tone: Tone; alert: boolean }[] = [
    { health: { state: 'timedOut' }, label: '无连接 · 检测超时', hint: zh('sources.checkTiming'), tone: 'error', alert: true },
    { health: { state: 'healthy', latencyMs: 180 }, label: '连通检测通过 · 180 ms', hint: zh('sources.checkTiming'), tone: 'healthy', alert: false },
    { health: { state: 'streamUnavailable', latencyMs: 40, error: 'WS refused' }, label: 'HTTP 已连接，WS 暂不可用 · 40 ms', hint: 'WS refused', tone: 'degraded', alert: true },
    { health: { state: 'streamUnavailable', latencyMs: 40, error: null }, label: 'HTTP 已连接，WS 暂不可用 · 40 ms', hint: 'WebSocket 心跳复测超时', tone: 'degraded', alert: true },
    { health: { state: 'disconnected', error: 'HTTP 502' }, label: '无连接', hint: 'HTTP 502', tone: 'error', alert: true },
    { health: { state: 'disconnected', error: 'upstream network error: WebSocket closed before pong' }, label: '无连接', hint: '上游网络错误：WebSocket 在收到 pong 前已关闭', tone: 'error', alert: true },
    // A request that reached no server says so in our words before the network library's.
    {
      health: { state: 'disconnected', error: "upstream network error: error sending request: Couldn't connect to server" },
      label: '无连接', hint: "无法连接到该地址：error sending request: Couldn't connect to server", tone: 'error', alert: true,
    },
    { health: null, label: '检测中…', hint: zh('sources.checkTiming'), tone: 'pending', alert: false },
    { health: { state: 'healthy', latencyMs: 9 }, lastError: 'HTTP 429', label: '连通检测通过 · 9 ms', hint: zh('sources.checkTiming'), tone: 'healthy', alert: true },
  ];
  it.each(cases)('$label', ({ health, lastError, label, hint, tone, alert }) => {
    const p = status('x', { enabled: true, endpointUrl: 'https://a', connection: health, lastError: lastError ?? null });
    const row = endpointRows([p], 'CRYPTO')[0];
    expect(healthLabel(p, true, zh)).toEqual({ label, hint, tone });
    expect(rowAlert(row)).toBe(alert);
  });

  it('shows an inactive row as disabled in English too', () => {
    expect(healthLabel(status('x'), false, en)).toEqual({ label: 'DISABLED', hint: '', tone: 'disabled' });
  });

  it('asks for a token on the switch only for a keyless inactive row of a keyed source', () => {
    const need = status('us-finnhub', { markets: ['US'], requiresApiKey: true, presetEndpoint: 'https://finnhub.io/api/v1' });
    const keyed = { ...need, savedEndpoints: [{ endpointUrl: 'https://finnhub.io/api/v1', hasApiKey: true }] };
    expect(switchNeedsKey(endpointRows([need], 'US')[0])).toBe(true);
    expect(switchNeedsKey(endpointRows([keyed], 'US')[0])).toBe(false);
  });

  it('strips the scheme and trailing slashes from the shown address', () => {
    expect(endpointDisplay(' HTTPS://api.example.com/v1// ')).toBe('api.example.com/v1');
    expect(endpointDisplay('http://127.0.0.1:8787/')).toBe('127.0.0.1:8787');
  });
});

describe('labels, tabs and failures', () => {
  it('names venue products, bridges, the US sources and unknown ids', () => {
    expect(providerLabel('binance', 'zh', '本机桥接')).toBe('Binance · 现货');
    expect(providerLabel('okx-swap', 'en', 'Local bridge')).toBe('OKX · Perpetual');
    expect(providerLabel('bridge-us', 'en', 'Local bridge')).toBe('Local bridge');
    expect(providerLabel('us-finnhub', 'zh', '')).toBe('Finnhub（官方实时 WS · 免费 Key）');
    expect(providerLabel('someone-else', 'en', '')).toBe('someone-else');
  });

  it('opens a known tab and the overview for anything else', () => {
    expect(['BRIDGE', 'CRYPTO', 'US', 'CN', 'ALL', '', 'crypto', 'NOPE', undefined].map((m) => initialTab(m))).toEqual([
      'BRIDGE', 'CRYPTO', 'US', 'CN', 'ALL', 'ALL', 'ALL', 'ALL', 'ALL',
    ]);
  });

  it("maps the detection codes, reads the core's sentences in the screen's language and keeps any other text verbatim", () => {
    expect(actionErrorText('rate-limited', zh)).toBe('接口已限流，请稍后重试。');
    expect(actionErrorText(new Error('unreachable'), en)).toBe('The API is unavailable. Check its address and try again.');
    expect(actionErrorText({ message: 'access-denied', code: 'x' }, en)).toBe('Access denied. Check the token and access permissions.');
    const removing = 'invalid provider configuration: Disable the source before removing it.';
    expect(actionErrorText(new Error(removing), zh)).toBe('数据源配置无效：请先停用此数据源，再将其移除。');
    expect(actionErrorText(new Error(removing), en)).toBe(removing);
    expect(actionErrorText("adapter not found for id 'nope'", zh)).toBe("找不到标识为 'nope' 的数据源适配器");
    expect(actionErrorText('socket hang up', zh)).toBe('socket hang up');
  });
});

describe('refusals of a local bridge', () => {
  const tEn = (key: string, vars?: Readonly<Record<string, unknown>>) => translate('en', key, vars);
  const tZh = (key: string, vars?: Readonly<Record<string, unknown>>) => translate('zh', key, vars);

  it('says what a bridge must answer, and keeps the other refusals as they were', () => {
    const cases: [unknown, string, string, string][] = [
      [new Error('bridge-no-symbol'), 'US', 'http://127.0.0.1:8787', tEn('sources.bridgeNoSymbol', { market: 'US' })],
      [
        'unsupported-format',
        'CN',
        'http://localhost:9000',
        `${tEn('sources.unsupported')} ${tEn('sources.bridgeExpected', { market: 'CN' })}`,
      ],
      ['unsupported-format', 'US', 'https://gateway.example.com', tEn('sources.unsupported')],
      ['unreachable', 'US', 'http://127.0.0.1:8787', tEn('sources.unreachable')],
      ['Disable the source before removing it.', 'US', 'http://127.0.0.1:8787', 'Disable the source before removing it.'],
    ];
    for (const [error, market, url, want] of cases) expect(addFailureText(error, market as 'US', url, tEn)).toBe(want);
    const text = addFailureText('bridge-no-symbol', 'US', 'http://127.0.0.1:8787', tEn);
    expect(text).toContain('/symbols?market=US');
    expect(text).toContain('exchange BRIDGE');
    expect(text).toContain('US:BRIDGE:DEMO');
    expect(addFailureText('bridge-no-symbol', 'CN', 'http://127.0.0.1:8787', tZh)).toContain('CN:BRIDGE:DEMO');
  });

  it('knows loopback addresses', () => {
    const loopback = ['http://127.0.0.1:8787', 'http://127.1.2.3', 'http://localhost:1', 'http://[::1]:8787/', ' http://LOCALHOST '];
    const elsewhere = ['https://api.example.com', 'http://10.0.0.2', 'not a url', 'http://127.0.0.1.example.com'];
    expect(loopback.map(isLoopbackAddress)).toEqual(loopback.map(() => true));
    expect(elsewhere.map(isLoopbackAddress)).toEqual(elsewhere.map(() => false));
  });
});

describe('quick enable and tab badges', () => {
  it('enables the market default at its endpoint or preset, and sends the user to the tab when it is missing', () => {
    const list = [
      status('binance', { presetEndpoint: 'https://api.binance.com' }),
      status('us-equities', { markets: ['US'], endpointUrl: 'https://q.example.com', presetEndpoint: 'https://query1.finance.yahoo.com' }),
      status('cn-equities', { markets: ['CN'] }),
    ];
    expect(quickEnableTarget(list, 'CRYPTO')).toEqual({ providerId: 'binance', url: 'https://api.binance.com' });
    expect(quickEnableTarget(list, 'US')).toEqual({ providerId: 'us-equities', url: 'https://q.example.com' });
    expect(quickEnableTarget(list, 'CN')).toBeNull();
    expect(quickEnableTarget([], 'US')).toBeNull();
  });

  it('reads 0/10 for crypto without presets and On or 0 for the other markets', () => {
    const views = sourceViews([status('us-equities', { enabled: true, markets: ['US'], endpointUrl: 'https://q.example.com' })]);
    expect(marketBadge(views.summaries.CRYPTO, 'zh')).toBe('0/10');
    expect(marketBadge(views.summaries.US, 'zh')).toBe('已连');
    expect(marketBadge(views.summaries.US, 'en')).toBe('On');
    expect(marketBadge(views.summaries.CN, 'en')).toBe('0');
  });
});

describe('the run line of the starter script', () => {
  it.each([
    ['before a save, the default address', '~/Downloads/orvex_bridge_example.py', 'http://127.0.0.1:8787', 'python3 ~/Downloads/orvex_bridge_example.py --port 8787'],
    ['another port in the address', '~/Downloads/orvex_bridge_example.py', ' http://localhost:9000/ ', 'python3 ~/Downloads/orvex_bridge_example.py --port 9000'],
    ['an address without a port', '~/Downloads/orvex_bridge_example.py', 'http://127.0.0.1', 'python3 ~/Downloads/orvex_bridge_example.py --port 80'],
    ['no address yet', '~/Downloads/orvex_bridge_example.py', '', 'python3 ~/Downloads/orvex_bridge_example.py --port 8787'],
    ['the saved path', '/home/li/Downloads/orvex_bridge_example (1).py', 'http://127.0.0.1:8787', 'python3 "/home/li/Downloads/orvex_bridge_example (1).py" --port 8787'],
    ['a home folder path with a space', '~/My Downloads/orvex_bridge_example.py', 'http://127.0.0.1:8787', 'python3 ~/"My Downloads/orvex_bridge_example.py" --port 8787'],
    ['characters the shell would read', '/tmp/a"$b`c\\d.py', 'http://127.0.0.1:8787', 'python3 "/tmp/a\\"\\$b\\`c\\\\d.py" --port 8787'],
  ])('%s', (_name, path, url, line) => {
    expect(bridgeRunCommand(path, url)).toBe(line);
  });
});
