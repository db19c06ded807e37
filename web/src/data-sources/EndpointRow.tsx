// One endpoint of one provider in the data-source manager: its health, badges and
// switch, the preferred-source and remove links, the token prompt of a source that
// needs one, and the details with the provider's live numbers. The row keeps only its
// own open flags and the token being typed; every change goes back to the manager.

import { useEffect, useRef, useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { useCopied } from './copy';
import {
  endpointDisplay,
  healthLabel,
  keyGuideSection,
  keyHint,
  marketLabelKey,
  rowAlert,
  rowErrorText,
  rowKey,
  switchNeedsKey,
  type EndpointRow as Row,
  type Tone,
} from './source_model';

export interface KeyRequest {
  providerId: string;
  key: string;
  nonce: number;
}

export interface EndpointRowProps {
  row: Row;
  title: string;
  showMarketBadge?: boolean;
  disabled: boolean;
  busyKey: string | null;
  pendingKeyRequest: KeyRequest | null;
  onOpenGuide?: (section: string) => void;
  onToggle: (row: Row) => void;
  onPrefer: (row: Row) => void;
  onClearKey: (row: Row) => void;
  onSaveKey: (row: Row, key: string, enable: boolean) => Promise<unknown> | void;
  onRemove: (row: Row) => void;
}

export function HealthDot({ tone, title }: { tone: Tone; title?: string }) {
  return <span className={`qx-ds-dot qx-ds-dot-${tone}`} title={title || undefined} aria-hidden="true" />;
}

const URL_COPIED_MS = 1500;

export function EndpointRow(props: EndpointRowProps) {
  const { row, title, disabled, busyKey, pendingKeyRequest, onOpenGuide } = props;
  const { t, locale } = usePreferences();
  const p = row.provider;
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [token, setToken] = useState('');
  const [shown, setShown] = useState(false);
  const [copied, copy] = useCopied(URL_COPIED_MS);
  const lastNonce = useRef<number | null>(null);
  const tokenField = useRef<HTMLInputElement>(null);
  const wantFocus = useRef(false);

  const busy = busyKey === rowKey(row);
  const health = healthLabel(p, row.active, t);
  const alert = rowAlert(row);
  const hint = keyHint(p.id, t);
  const section = keyGuideSection(p.id);
  const guide = section !== null && onOpenGuide ? () => onOpenGuide(section) : null;

  // A key handed over from the key guide opens this provider's token entry, once per request.
  useEffect(() => {
    const req = pendingKeyRequest;
    if (!req || req.providerId !== p.id || req.nonce === lastNonce.current) return;
    lastNonce.current = req.nonce;
    if (req.key) setToken(req.key);
    if (row.active) {
      setDetailsOpen(true);
      setFormOpen(true);
    } else {
      setPromptOpen(true);
    }
    wantFocus.current = true;
  }, [pendingKeyRequest, p.id, row.active]);

  // The token field exists only after the render that opened it: focus it on the frame
  // after. A re-render in between (the poll) must not drop that frame; unmounting does.
  const focusFrame = useRef<number | null>(null);
  useEffect(() => {
    if (!wantFocus.current || !tokenField.current) return;
    wantFocus.current = false;
    const field = tokenField.current;
    focusFrame.current = requestAnimationFrame(() => {
      focusFrame.current = null;
      field.focus();
    });
  });
  useEffect(
    () => () => {
      if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
    },
    [],
  );

  const reset = () => {
    setToken('');
    setShown(false);
    setPromptOpen(false);
    setFormOpen(false);
  };

  const save = async (enable: boolean) => {
    const key = token.trim();
    if (!key || disabled) return;
    try {
      await props.onSaveKey(row, key, enable);
    } finally {
      reset();
    }
  };

  const pressSwitch = () => {
    if (switchNeedsKey(row)) setPromptOpen((o) => !o);
    else props.onToggle(row);
  };

  const eye = (
    <button type="button" className="qx-btn qx-ds-eye" onClick={() => setShown((s) => !s)}>
      {shown ? t('sources.hide') : t('sources.show')}
    </button>
  );

  const proto = p.supportsWebsocket ? 'WS' : 'HTTP';
  const classes = ['qx-ds-row', row.active ? 'is-active' : '', alert ? 'is-alert' : ''].filter(Boolean).join(' ');
  const lastSync = typeof p.lastSyncMs === 'number' && p.lastSyncMs > 0 ? new Date(p.lastSyncMs).toLocaleTimeString(locale) : t('sources.never');
  const calloutTone = health.tone === 'degraded' && !p.lastError ? 'warn' : 'err';

  return (
    <li className={classes} data-provider={p.id} data-url={row.url}>
      <div className="qx-ds-row-main">
        <div className="qx-ds-row-text">
          <div className="qx-ds-row-title">
            <HealthDot tone={health.tone} title={health.hint || health.label} />
            <strong>{title}</strong>
            {props.showMarketBadge && <span className={`qx-tag qx-tag-${row.market.toLowerCase()}`}>{t(marketLabelKey(row.market))}</span>}
            {row.isPreferred && <span className="qx-ds-pill amber">{t('sources.chartDefault')}</span>}
            {row.isBridge && <span className="qx-ds-pill cyan">{t('sources.bridge')}</span>}
            {!row.isPreset && !row.isBridge && <span className="qx-ds-pill">{t('sources.custom')}</span>}
            {p.requiresApiKey === true && !row.hasKey && <span className="qx-ds-pill">{t('sources.needsKey')}</span>}
            {row.hasKey && <span className="qx-ds-pill green">{t('sources.keySet')}</span>}
            {(row.active || p.supportsWebsocket === true) && <span className="qx-ds-pill proto">{proto}</span>}
          </div>
          <div className="qx-ds-row-sub">
            <code title={row.url}>{endpointDisplay(row.url)}</code>
            {row.active && (
              <span className={`qx-ds-health qx-ds-health-${health.tone}`} title={health.hint || undefined}>
                {health.label}
              </span>
            )}
          </div>
        </div>
        <div className="qx-ds-row-controls">
          {!row.active && guide && (
            <button type="button" className="qx-ds-link" onClick={guide}>
              {t('sources.keyGuide')}
            </button>
          )}
          {row.canSetPreferred && (
            <button type="button" className="qx-ds-link" disabled={disabled} onClick={() => props.onPrefer(row)}>
              {t('sources.prefer')}
            </button>
          )}
          {row.active && (
            <button
              type="button"
              className="qx-btn qx-ds-details-toggle"
              title={t('sources.diagnosticsSettings')}
              aria-expanded={detailsOpen}
              onClick={() => setDetailsOpen((o) => !o)}>
              {t('sources.info')}
              <span className={detailsOpen ? 'qx-ds-caret open' : 'qx-ds-caret'} aria-hidden="true">
                ▾
              </span>
            </button>
          )}
          {!row.active && row.canRemove && (
            <button type="button" className="qx-ds-link danger" disabled={disabled} onClick={() => props.onRemove(row)}>
              {row.isPreset ? t('sources.clearKey') : t('sources.remove')}
            </button>
          )}
          <button
            type="button"
            role="switch"
            aria-checked={row.active}
            aria-label={`${row.active ? t('sources.disable') : t('sources.enable')} ${title} ${row.url}`}
            className={['qx-ds-switch', row.active ? 'on' : '', busy ? 'busy' : ''].filter(Boolean).join(' ')}
            disabled={disabled}
            onClick={pressSwitch}>
            <span className="qx-ds-switch-knob" />
          </button>
        </div>
      </div>

      {!row.active && promptOpen && (
        <div className="qx-ds-key-prompt">
          {(hint || guide) && (
            <div className="qx-ds-key-hint">
              {hint && <p>{hint}</p>}
              {guide && (
                <button type="button" className="qx-ds-link" onClick={guide}>
                  {t('sources.keyGuideLink')}
                </button>
              )}
            </div>
          )}
          <form
            className="qx-ds-key-form"
            onSubmit={(e) => {
              e.preventDefault();
              void save(true);
            }}>
            <input
              ref={tokenField}
              type={shown ? 'text' : 'password'}
              autoComplete="off"
              value={token}
              placeholder={p.id === 'us-alpaca' ? 'PK...:SECRET...' : p.id === 'us-finnhub' ? 'Finnhub API Token' : t('sources.apiKeyOptional')}
              onChange={(e) => setToken(e.target.value)}
            />
            {eye}
            <button type="submit" className="qx-btn qx-ds-primary" disabled={disabled || token.trim() === ''}>
              {t('sources.saveAndEnable')}
            </button>
            <button type="button" className="qx-btn" onClick={reset}>
              {t('sources.cancel')}
            </button>
          </form>
        </div>
      )}

      {alert && (
        <div className={`qx-ds-callout ${calloutTone}`} role="note">
          {rowErrorText(p, health, t)}
        </div>
      )}

      {row.active && detailsOpen && (
        <div className="qx-ds-details">
          <dl className="qx-ds-metrics">
            <div>
              <dt>{t('sources.detailTransport')}</dt>
              <dd>{p.supportsWebsocket ? 'WebSocket + HTTP' : 'HTTP Polling'}</dd>
            </div>
            <div>
              <dt>{t('sources.detailUpstream')}</dt>
              <dd>{p.activeUpstreamStreams ?? 0}</dd>
            </div>
            <div>
              <dt>{t('sources.detailRateBudget')}</dt>
              <dd>
                {Math.round(p.rateLimitRemaining ?? 0)} / {Math.round(p.rateLimitCapacity ?? 0)}
              </dd>
            </div>
            <div>
              <dt>{t('sources.detailLastSync')}</dt>
              <dd>{lastSync}</dd>
            </div>
            {typeof p.catalogSize === 'number' && (
              <div>
                <dt>{t('sources.detailCachedPairs')}</dt>
                <dd>{p.catalogSize.toLocaleString(locale)}</dd>
              </div>
            )}
          </dl>
          <div className="qx-ds-urlbar">
            <code>{row.url}</code>
            <button type="button" className="qx-btn" onClick={() => copy(row.url)}>
              {copied ? t('sources.copied') : t('sources.copyUrl')}
            </button>
            <button type="button" className="qx-btn" disabled={disabled} onClick={() => setFormOpen((o) => !o)}>
              {row.hasKey ? t('sources.updateToken') : t('sources.setToken')}
            </button>
            {row.canClearActiveKey && (
              <button type="button" className="qx-btn qx-btn-danger" disabled={disabled} onClick={() => props.onClearKey(row)}>
                {t('sources.clearKey')}
              </button>
            )}
          </div>
          {formOpen && (
            <div className="qx-ds-token-form">
              {guide && (
                <div className="qx-ds-key-hint">
                  {hint && <p>{hint}</p>}
                  <button type="button" className="qx-ds-link" onClick={guide}>
                    {t('sources.keyGuideLinkShort')}
                  </button>
                </div>
              )}
              <form
                className="qx-ds-key-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  void save(false);
                }}>
                <input
                  ref={tokenField}
                  type={shown ? 'text' : 'password'}
                  autoComplete="off"
                  value={token}
                  placeholder={p.id === 'us-alpaca' ? 'PK...:SECRET...' : (hint ?? t('sources.apiKeyOptional'))}
                  onChange={(e) => setToken(e.target.value)}
                />
                <button type="button" className="qx-btn qx-ds-eye" title={shown ? t('sources.hideKey') : t('sources.showKey')} onClick={() => setShown((s) => !s)}>
                  {shown ? t('sources.hide') : t('sources.show')}
                </button>
                <button type="submit" className="qx-btn qx-ds-primary" disabled={disabled || token.trim() === ''}>
                  {t('sources.save')}
                </button>
                <button type="button" className="qx-btn" onClick={reset}>
                  {t('sources.cancel')}
                </button>
              </form>
            </div>
          )}
        </div>
      )}
    </li>
  );
}
