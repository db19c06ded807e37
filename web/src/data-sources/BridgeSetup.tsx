// Adding a source the program does not ship: the custom-API drawer of each market pane,
// and the bridge tab with its quick-connect form and the starter script it saves. The
// core detects what the address serves; this side only sends the address, the token
// and the product hint, and shows what came back.

import { useState } from 'react';
import { cryptoVenues } from '../../chart-engine/domain';
import type { Market } from '../workspace/types';
import { usePreferences } from '../workspace/i18n/preferences';
import { useCopied } from './copy';
import { EndpointRow, type EndpointRowProps } from './EndpointRow';
import starterScript from './orvex_bridge_example.py?raw';
import { BRIDGE_DEFAULT_URL, MARKETS, marketLabelKey, rowKey, type EndpointRow as Row } from './source_model';

export const STARTER_SCRIPT = starterScript;
export const STARTER_SCRIPT_NAME = 'orvex_bridge_example.py';
const SCRIPT_COPIED_MS = 1800;

export interface CustomApiDrawerProps {
  market: Market;
  open: boolean;
  disabled: boolean;
  busy: boolean;
  onClose: () => void;
  onSubmit: (url: string, token: string, productHint: string) => Promise<unknown>;
}

const FORMATS: Record<Market, string> = { CRYPTO: 'sources.formatsCrypto', US: 'sources.formatsUs', CN: 'sources.formatsCn' };

export function CustomApiDrawer({ market, open, disabled, busy, onClose, onSubmit }: CustomApiDrawerProps) {
  const { t, locale } = usePreferences();
  const zh = locale === 'zh';
  const [address, setAddress] = useState('');
  const [token, setToken] = useState('');
  const [hint, setHint] = useState('');
  const [shown, setShown] = useState(false);
  if (!open) return null;
  const example = market === 'CRYPTO' ? 'https://api.example.com' : 'https://gateway.example.com';
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const url = address.trim();
    if (disabled || url === '') return;
    try {
      await onSubmit(url, token, hint);
    } finally {
      setAddress('');
      setToken('');
      setHint('');
      setShown(false);
    }
  };
  return (
    <form className="qx-ds-custom-drawer" data-market={market} onSubmit={(e) => void submit(e)}>
      <div className="qx-ds-drawer-head">
        <div>
          <strong>{zh ? '添加自定义 API 或私有网关' : 'Add Custom API or Gateway'}</strong>
          <p>{t(FORMATS[market])}</p>
        </div>
        <button type="button" className="qx-btn" onClick={onClose}>
          {zh ? '收起' : 'Collapse'}
        </button>
      </div>
      <label>
        <span>{t('sources.apiAddress')}</span>
        <input
          name="endpointUrl"
          type="url"
          required
          autoCapitalize="off"
          spellCheck={false}
          disabled={disabled}
          value={address}
          placeholder={`${example} ${zh ? '或' : 'or'} ${BRIDGE_DEFAULT_URL}`}
          onChange={(e) => setAddress(e.target.value)}
        />
      </label>
      <label>
        <span>{t('sources.apiKeyOptional')}</span>
        <span className="qx-ds-inline">
          <input
            name="apiKey"
            type={shown ? 'text' : 'password'}
            autoComplete="off"
            disabled={disabled}
            value={token}
            placeholder={zh ? 'Bearer Token（可留空）' : 'Bearer token (optional)'}
            onChange={(e) => setToken(e.target.value)}
          />
          <button type="button" className="qx-btn" onClick={() => setShown((s) => !s)}>
            {shown ? (zh ? '隐藏' : 'Hide') : zh ? '显示' : 'Show'}
          </button>
        </span>
      </label>
      {market === 'CRYPTO' && (
        <label>
          <span>{t('sources.channel')}</span>
          <select name="providerHint" disabled={disabled} value={hint} onChange={(e) => setHint(e.target.value)}>
            <option value="">{t('sources.autoFormat')}</option>
            {cryptoVenues.map((v) => (
              <option key={v.id} value={v.id}>
                {`${v.venue} · ${zh ? v.zh : v.en}`}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="qx-ds-drawer-foot">
        <p>{t(market === 'CRYPTO' ? 'sources.cryptoRouting' : 'sources.routing')}</p>
        <button type="button" className="qx-btn" onClick={onClose}>
          {zh ? '取消' : 'Cancel'}
        </button>
        <button type="submit" className="qx-btn qx-ds-primary" disabled={disabled || address.trim() === ''}>
          {busy ? t('sources.detecting') : t('sources.saveEnable')}
        </button>
      </div>
    </form>
  );
}

export interface BridgeForm {
  market: Market;
  url: string;
  token: string;
}

export const INITIAL_BRIDGE_FORM: BridgeForm = { market: 'CRYPTO', url: BRIDGE_DEFAULT_URL, token: '' };

type RowHandlers = Omit<EndpointRowProps, 'row' | 'title' | 'showMarketBadge' | 'onOpenGuide'>;

export interface BridgePaneProps {
  rows: readonly Row[];
  rowHandlers: RowHandlers;
  form: BridgeForm;
  onForm: (form: BridgeForm) => void;
  disabled: boolean;
  busyKey: string | null;
  savedPath: string | null;
  onConnect: (market: Market, url: string, token: string) => void;
  onSaveScript: () => void;
  onRevealScript: () => void;
}

/**
 * What the core reads from a bridge besides /studies: the three routes with one reply
 * each, and what detection and the charts expect of them.
 */
export function bridgeRepliesText(zh: boolean): string {
  const c = (cn: string, en: string) => `# ${zh ? cn : en}`;
  return [
    c('GET /symbols?q=<关键词>&market=US（q 可为空；识别时不带 q）', 'GET /symbols?q=<text>&market=US (q may be empty; detection sends none)'),
    '[',
    '  { "id": "US:BRIDGE:DEMO", "displayName": "Demo", "baseAsset": null, "quoteAsset": null,',
    '    "meta": { "market": "US", "timezone": "America/New_York", "pricePrecision": 2,',
    '              "tickSize": 0.01, "sessions": [], "supportsAdjustment": false } }',
    ']',
    c(
      '识别本机桥接需要至少一个交易所为 BRIDGE 的本市场标的（US:BRIDGE:…、CN:BRIDGE:…、CRYPTO:BRIDGE:…）；',
      'A bridge is recognised by at least one symbol of the market on exchange BRIDGE (US:BRIDGE:…, CN:BRIDGE:…,',
    ),
    c(
      '连接后，NASDAQ、NYSE、ARCA、AMEX 的美股和 SSE、SZSE、BSE 的 A 股也可由桥接提供。',
      'CRYPTO:BRIDGE:…); once connected it also serves US stocks on NASDAQ, NYSE, ARCA, AMEX and A-shares on SSE, SZSE, BSE.',
    ),
    '',
    c('GET /bars?symbol=US:BRIDGE:DEMO&timeframe=1d&limit=300&start_time=<ms>&end_time=<ms>', 'GET /bars?symbol=US:BRIDGE:DEMO&timeframe=1d&limit=300&start_time=<ms>&end_time=<ms>'),
    '[ { "time": 1765411200000, "open": 10.0, "high": 10.5, "low": 9.8, "close": 10.2, "volume": 1200 } ]',
    c('time 为 K 线开始时间（UTC 毫秒），按时间升序；请遵守 limit、start_time 和 end_time（向左加载更早行情时带 end_time）。', 'time: the bar’s open in UTC ms, ascending. Honour limit, start_time and end_time (earlier history is asked with end_time).'),
    c('股票的日线和周线按日期读取：当日 UTC 00:00 或市场时区内当日任意时刻均可。', 'Daily and weekly equity bars are read by their date: 00:00 UTC or any time of that date on the market’s clock.'),
    c('自选列表的价格取最新一根日线，涨跌幅相对前一根日线。', 'Watchlist prices come from the newest daily bar, the change against the one before.'),
    '',
    c('GET /actions?symbol=US:BRIDGE:DEMO（分红和拆股，用于复权）', 'GET /actions?symbol=US:BRIDGE:DEMO (dividends and splits, for adjusted prices)'),
    '[ { "symbolId": "US:BRIDGE:DEMO", "exDateUtcMs": 1765411200000, "dividendPerShare": 0.25,',
    '    "splitNumerator": 1, "splitDenominator": 1 } ]',
    '',
    c('每个回复都是 JSON 数组，没有数据时返回 []；设置了令牌时，请求带 "Authorization: Bearer <令牌>"。', 'Every reply is a bare JSON array, [] when there is nothing. With a token, requests carry "Authorization: Bearer <token>".'),
  ].join('\n');
}

export function BridgePane(props: BridgePaneProps) {
  const { rows, rowHandlers, form, onForm, disabled, busyKey, savedPath } = props;
  const { t, locale } = usePreferences();
  const zh = locale === 'zh';
  const [copied, copy] = useCopied(SCRIPT_COPIED_MS);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    const url = form.url.trim();
    if (disabled || url === '') return;
    props.onConnect(form.market, url, form.token);
  };
  const shownPath = savedPath ?? `~/Downloads/${STARTER_SCRIPT_NAME}`;
  const example = [
    '# 1. 点击上方「保存示例脚本 (.py)」导出零依赖 Python 3 服务，然后运行:',
    `python3 "${shownPath}"`,
    '',
    '# 2. 你的 /studies 接口只需返回 JSON:',
    '{',
    '  "studies": [{',
    '    "id": "py-ema-cross",',
    '    "name": "Python EMA (9/21)",',
    '    "placement": "MAIN",  // or "SUB_PANE"',
    '    "series": [{ "key": "fast", "label": "EMA9", "color": "#22d3ee", "points": [[1735689600000, 42.5]] }]',
    '  }],',
    '  "markers": [{ "time": 1735689600000, "price": 41.8, "label": "Py Buy", "side": "LONG" }]',
    '}',
  ].join('\n');
  return (
    <div className="qx-ds-pane qx-ds-bridge-pane">
      <div className="qx-ds-bridge-hero">
        <div>
          <strong>{zh ? 'Python Localhost Bridge：自定义行情与指标 (/bars · /studies)' : 'Python Localhost Bridge: Custom Feeds & Studies (/bars · /studies)'}</strong>
          <p>
            {zh
              ? '无需学习 Pine Script。运行本地 Python 服务即可向图表注入任意自定义行情、Pandas / AkShare / TA-Lib 指标曲线与买卖信号标记，严格仅限 127.0.0.1 回环地址。'
              : 'Skip Pine Script: run a local Python server on 127.0.0.1 to stream custom OHLCV (/bars) and Python/Pandas/TA-Lib overlays & buy/sell markers (/studies).'}
          </p>
        </div>
        <span className="qx-ds-pill cyan">Python 3</span>
      </div>
      {rows.length > 0 && (
        <section>
          <h3 className="qx-ds-heading">
            {zh ? '已配置的本机桥接' : 'Configured Local Bridges'} <span>({rows.length})</span>
          </h3>
          <ul className="qx-ds-rows">
            {rows.map((row) => (
              <EndpointRow key={`${row.market}|${rowKey(row)}`} row={row} title={t('sources.bridge')} showMarketBadge {...rowHandlers} />
            ))}
          </ul>
        </section>
      )}
      <form className="qx-ds-custom-drawer qx-ds-bridge-form" onSubmit={submit}>
        <div className="qx-ds-drawer-head">
          <strong>{zh ? '快速连接本机桥接服务' : 'Quick Connect Local Bridge'}</strong>
          <div className="qx-ds-segmented" role="group" aria-label={zh ? '选择市场' : 'Select market'}>
            {MARKETS.map((m) => (
              <button key={m} type="button" aria-pressed={form.market === m} className={form.market === m ? 'active' : ''} onClick={() => onForm({ ...form, market: m })}>
                {t(marketLabelKey(m))}
              </button>
            ))}
          </div>
        </div>
        <label>
          <span>{zh ? '本机服务地址' : 'Loopback URL'}</span>
          <input
            name="bridgeUrl"
            type="url"
            required
            autoCapitalize="off"
            spellCheck={false}
            disabled={disabled}
            value={form.url}
            placeholder={BRIDGE_DEFAULT_URL}
            onChange={(e) => onForm({ ...form, url: e.target.value })}
          />
        </label>
        <label>
          <span>{t('sources.apiKeyOptional')}</span>
          <input
            name="bridgeToken"
            type="password"
            autoComplete="off"
            disabled={disabled}
            value={form.token}
            placeholder={zh ? '如未设置鉴权可留空' : 'Optional bearer token'}
            onChange={(e) => onForm({ ...form, token: e.target.value })}
          />
        </label>
        <div className="qx-ds-drawer-foot">
          <p>{zh ? '先在终端运行下方示例脚本，再点击「连接并启用」。' : 'Start the local script below first, then click Connect & Enable.'}</p>
          <button type="submit" className="qx-btn qx-ds-primary" disabled={disabled || form.url.trim() === ''}>
            {busyKey === `add:${form.market}` ? t('sources.detecting') : zh ? '连接并启用' : 'Connect & Enable'}
          </button>
        </div>
      </form>
      <div className="qx-ds-bridge-guide">
        <div className="qx-ds-drawer-head">
          <strong>{zh ? '零依赖示例脚本与 /studies 协议' : 'Starter Script & /studies Schema'}</strong>
          <div className="qx-ds-inline">
            <button type="button" className="qx-btn qx-ds-primary" onClick={props.onSaveScript}>
              {zh ? '保存示例脚本 (.py)' : 'Save Script (.py)'}
            </button>
            {savedPath !== null && (
              <button type="button" className="qx-btn" onClick={props.onRevealScript}>
                {zh ? '在文件夹中显示' : 'Show in Folder'}
              </button>
            )}
            <button type="button" className="qx-btn" onClick={() => copy(STARTER_SCRIPT)}>
              {copied ? (zh ? '✓ 已复制完整脚本' : '✓ Script copied') : zh ? '复制完整脚本' : 'Copy Full Script'}
            </button>
          </div>
        </div>
        <pre className="qx-bridge-code">{example}</pre>
        <strong className="qx-ds-bridge-replies-title">{zh ? '行情接口返回格式：/symbols · /bars · /actions' : 'Market data replies: /symbols · /bars · /actions'}</strong>
        <pre className="qx-bridge-replies">{bridgeRepliesText(zh)}</pre>
      </div>
    </div>
  );
}
