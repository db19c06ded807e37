// The third-party page of the legal dialog: the licence notices, loaded on first view.
// A failed load stays on this page as a line with a retry; it never takes the rest of
// the interface down.

import { useCallback, useEffect, useState } from 'react';
import { fillNodes } from '../workspace/i18n/fill_nodes';
import { usePreferences } from '../workspace/i18n/preferences';
import { filterComponents, loadNotices, type NoticesInventory } from './notices';

type Load = { state: 'loading' } | { state: 'ready'; inventory: NoticesInventory } | { state: 'failed'; message: string };

export function ThirdPartyPage() {
  const { t } = usePreferences();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [query, setQuery] = useState('');
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    loadNotices().then(
      (inventory) => live && setLoad({ state: 'ready', inventory }),
      (e: unknown) => live && setLoad({ state: 'failed', message: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, [attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);

  return (
    <div className="qx-legal-third-party">
      <p className="qx-legal-intro">
        {t('legal.thirdPartyIntro')}
      </p>
      {load.state === 'loading' && <p role="status">{t('legal.thirdPartyLoading')}</p>}
      {load.state === 'failed' && (
        <p className="qx-legal-load-failed" role="alert">
          {fillNodes(t('legal.thirdPartyFailed'), { error: <span className="qx-mono">{load.message}</span> })}{' '}
          <button type="button" className="qx-btn" onClick={retry}>
            {t('legal.thirdPartyRetry')}
          </button>
        </p>
      )}
      {load.state === 'ready' && <NoticeList inventory={load.inventory} query={query} onQuery={setQuery} />}
    </div>
  );
}

function NoticeList({ inventory, query, onQuery }: { inventory: NoticesInventory; query: string; onQuery: (q: string) => void }) {
  const { t } = usePreferences();
  const shown = filterComponents(inventory.components, query);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const label = t('legal.thirdPartySearch');
  return (
    <>
      <input className="qx-input qx-legal-search" type="search" aria-label={label} placeholder={label} value={query} onChange={(e) => onQuery(e.target.value)} />
      <p className="qx-legal-count" aria-live="polite">
        {t('legal.thirdPartyCount', { n: shown.length })}
      </p>
      {shown.map((c) => {
        const key = `${c.ecosystem}:${c.name}@${c.version}`;
        const isOpen = open.has(key);
        return (
          <details
            key={key}
            className="qx-legal-component"
            open={isOpen}
            onToggle={(e) => {
              const now = (e.currentTarget as HTMLDetailsElement).open;
              setOpen((s) => {
                if (now === s.has(key)) return s;
                const next = new Set(s);
                if (now) next.add(key);
                else next.delete(key);
                return next;
              });
            }}>
            <summary>{`${c.name} · ${c.version}`}</summary>
            <div className="qx-legal-component-meta">{`${c.ecosystem} · ${c.license}`}</div>
            {isOpen &&
              c.files.map((f) => (
                <div key={f.name} className="qx-legal-license-file">
                  <div className="qx-legal-license-name qx-mono">{f.name}</div>
                  <pre className="qx-legal-license-text">{inventory.texts[f.text] ?? ''}</pre>
                </div>
              ))}
          </details>
        );
      })}
    </>
  );
}
