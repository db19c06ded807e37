// The card that sets the application-wide proxy: the address field with apply and clear,
// the common local presets, and on the US pane a link to the proxy questions.

import { PROXY_PRESETS } from './source_model';
import type { SourceManager } from './use_source_manager';

export function ProxyCard({ m, us }: { m: SourceManager; us: boolean }) {
  const { t, proxy } = m;
  const locked = proxy.busy || !m.desktop;
  const trimmed = proxy.input.trim();
  const unchanged = trimmed === (proxy.stored ?? '');
  return (
    <div className="qx-ds-card qx-ds-proxy-card">
      <div className="qx-ds-card-head">
        <strong>{us ? t('sources.usProxyTitle') : t('sources.proxyTitle')}</strong>
        <span className={proxy.stored ? 'qx-ds-pill amber' : 'qx-ds-pill'}>{proxy.stored ? t('sources.proxyActive') : t('sources.directNetwork')}</span>
      </div>
      <p>{us ? t('sources.usProxyHelp') : t('sources.proxyHelp')}</p>
      <form
        className="qx-ds-proxy-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (locked || unchanged) return;
          void proxy.apply(trimmed === '' ? null : trimmed);
        }}>
        <input
          name="proxyUrl"
          type="text"
          autoCapitalize="off"
          spellCheck={false}
          disabled={locked}
          value={proxy.input}
          placeholder="http://127.0.0.1:7890"
          onChange={(e) => proxy.setInput(e.target.value)}
        />
        <button type="submit" className="qx-btn qx-ds-primary" disabled={locked || unchanged}>
          {proxy.busy ? t('sources.applying') : t('sources.applyTest')}
        </button>
        {proxy.stored && (
          <button type="button" className="qx-btn" disabled={locked} onClick={() => void proxy.apply(null)}>
            {t('sources.clearProxy')}
          </button>
        )}
      </form>
      <div className="qx-ds-chips">
        <span>{t('sources.presets')}</span>
        {PROXY_PRESETS.map((p) => (
          <button key={p.url} type="button" className={trimmed === p.url ? 'qx-ds-chip active' : 'qx-ds-chip'} disabled={locked} onClick={() => proxy.setInput(p.url)}>
            {p.label}
          </button>
        ))}
        {us && (
          <button type="button" className="qx-ds-link" onClick={() => m.setGuide('PROXY_FAQ')}>
            {t('sources.proxyFaq')}
          </button>
        )}
      </div>
    </div>
  );
}
