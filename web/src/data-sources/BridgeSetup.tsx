// Adding a source the program does not ship: the custom-API drawer of each market pane,
// and the bridge tab with its quick-connect form and the starter script it saves. The
// core detects what the address serves; this side only sends the address, the token
// and the product hint, and shows what came back.

import { useState } from 'react';
import { cryptoVenues, venueLabel } from '../../chart-engine/domain';
import type { Market } from '../../chart-engine/domain';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate } from '../workspace/i18n/translate';
import { useCopied } from './copy';
import { EndpointRow, type EndpointRowProps } from './EndpointRow';
import starterScript from './orvex_bridge_example.py?raw';
import { BRIDGE_DEFAULT_URL, MARKETS, bridgeRunCommand, marketLabelKey, rowKey, type EndpointRow as Row } from './source_model';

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
          <strong>{t('bridge.customTitle')}</strong>
          <p>{t(FORMATS[market])}</p>
        </div>
        <button type="button" className="qx-btn" onClick={onClose}>
          {t('bridge.collapse')}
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
          placeholder={`${example} ${t('bridge.or')} ${BRIDGE_DEFAULT_URL}`}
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
            placeholder={t('bridge.customTokenPlaceholder')}
            onChange={(e) => setToken(e.target.value)}
          />
          <button type="button" className="qx-btn" onClick={() => setShown((s) => !s)}>
            {shown ? t('bridge.hide') : t('bridge.show')}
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
                {venueLabel(v.exchange, locale)}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="qx-ds-drawer-foot">
        <p>{t(market === 'CRYPTO' ? 'sources.cryptoRouting' : 'sources.routing')}</p>
        <button type="button" className="qx-btn" onClick={onClose}>
          {t('bridge.cancel')}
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
export function bridgeRepliesText(t: Translate): string {
  const c = (key: string, vars?: Record<string, string>) => `# ${t(key, vars)}`;
  // Angle brackets mark what the caller fills in; the dictionaries hold plain text only.
  const blank = (key: string) => `<${t(key)}>`;
  return [
    c('bridge.replySymbols', { word: blank('bridge.replyWord') }),
    '[',
    '  { "id": "US:BRIDGE:DEMO", "displayName": "Demo", "baseAsset": null, "quoteAsset": null,',
    '    "meta": { "market": "US", "timezone": "America/New_York", "pricePrecision": 2,',
    '              "tickSize": 0.01, "sessions": [], "supportsAdjustment": false } }',
    ']',
    c('bridge.replyRecognised'),
    c('bridge.replyServes'),
    '',
    '# GET /bars?symbol=US:BRIDGE:DEMO&timeframe=1d&limit=300&start_time=<ms>&end_time=<ms>',
    '[ { "time": 1765411200000, "open": 10.0, "high": 10.5, "low": 9.8, "close": 10.2, "volume": 1200 } ]',
    c('bridge.replyBarTime'),
    c('bridge.replyDailyBars'),
    c('bridge.replyWatchlist'),
    '',
    c('bridge.replyActions'),
    '[ { "symbolId": "US:BRIDGE:DEMO", "exDateUtcMs": 1765411200000, "dividendPerShare": 0.25,',
    '    "splitNumerator": 1, "splitDenominator": 1 } ]',
    '',
    c('bridge.replyArrays', { token: blank('bridge.replyToken') }),
  ].join('\n');
}

export function BridgePane(props: BridgePaneProps) {
  const { rows, rowHandlers, form, onForm, disabled, busyKey, savedPath } = props;
  const { t } = usePreferences();
  const [copied, copy] = useCopied(SCRIPT_COPIED_MS);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    const url = form.url.trim();
    if (disabled || url === '') return;
    props.onConnect(form.market, url, form.token);
  };
  const shownPath = savedPath ?? `~/Downloads/${STARTER_SCRIPT_NAME}`;
  const example = [
    t('bridge.exampleRun'),
    bridgeRunCommand(shownPath, form.url),
    '',
    t('bridge.exampleReturn'),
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
          <strong>{t('bridge.title')}</strong>
          <p>
            {t('bridge.about')}
          </p>
        </div>
        <span className="qx-ds-pill cyan">Python 3</span>
      </div>
      {rows.length > 0 && (
        <section>
          <h3 className="qx-ds-heading">
            {t('bridge.configuredLocalBridges')} <span>({rows.length})</span>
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
          <strong>{t('bridge.quickConnectLocalBridge')}</strong>
          <div className="qx-ds-segmented" role="group" aria-label={t('bridge.selectMarket')}>
            {MARKETS.map((m) => (
              <button key={m} type="button" aria-pressed={form.market === m} className={form.market === m ? 'active' : ''} onClick={() => onForm({ ...form, market: m })}>
                {t(marketLabelKey(m))}
              </button>
            ))}
          </div>
        </div>
        <label>
          <span>{t('bridge.loopbackUrl')}</span>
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
            placeholder={t('bridge.tokenPlaceholder')}
            onChange={(e) => onForm({ ...form, token: e.target.value })}
          />
        </label>
        <div className="qx-ds-drawer-foot">
          <p>{t('bridge.startFirst')}</p>
          <button type="submit" className="qx-btn qx-ds-primary" disabled={disabled || form.url.trim() === ''}>
            {busyKey === `add:${form.market}` ? t('sources.detecting') : t('bridge.connectEnable')}
          </button>
        </div>
      </form>
      <div className="qx-ds-bridge-guide">
        <div className="qx-ds-drawer-head">
          <strong>{t('bridge.scriptTitle')}</strong>
          <div className="qx-ds-inline">
            <button type="button" className="qx-btn qx-ds-primary" onClick={props.onSaveScript}>
              {t('bridge.saveScriptPy')}
            </button>
            {savedPath !== null && (
              <button type="button" className="qx-btn" onClick={props.onRevealScript}>
                {t('bridge.reveal')}
              </button>
            )}
            <button type="button" className="qx-btn" onClick={() => copy(STARTER_SCRIPT)}>
              {copied ? t('bridge.scriptCopied') : t('bridge.copyFullScript')}
            </button>
          </div>
        </div>
        <pre className="qx-bridge-code">{example}</pre>
        <strong className="qx-ds-bridge-replies-title">{t('bridge.repliesTitle')}</strong>
        <pre className="qx-bridge-replies">{bridgeRepliesText(t)}</pre>
      </div>
    </div>
  );
}
