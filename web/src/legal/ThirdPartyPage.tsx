// The third-party page of the legal dialog: the licence notices, loaded on first view.
// A failed load stays on this page as a line with a retry; it never takes the rest of
// the interface down.

import { useCallback, useEffect, useState } from 'react';
import { filterComponents, loadNotices, type NoticesInventory } from './notices';

type Load = { state: 'loading' } | { state: 'ready'; inventory: NoticesInventory } | { state: 'failed'; message: string };

export function ThirdPartyPage({ zh }: { zh: boolean }) {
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
        {zh
          ? '以下组件保留各自的版权及许可。清单包含构建和特定平台依赖，不表示每个平台都会打包所有组件。'
          : 'These components retain their own copyrights and licenses. The inventory includes build and platform-specific dependencies; not every component ships on every platform.'}
      </p>
      {load.state === 'loading' && <p role="status">{zh ? '正在载入许可文本…' : 'Loading license texts…'}</p>}
      {load.state === 'failed' && (
        <p className="qx-legal-load-failed" role="alert">
          <span>{zh ? '许可文本载入失败：' : 'Could not load the license texts: '}</span>
          <span className="qx-mono">{load.message}</span>{' '}
          <button type="button" className="qx-btn" onClick={retry}>
            {zh ? '重试' : 'Retry'}
          </button>
        </p>
      )}
      {load.state === 'ready' && <NoticeList inventory={load.inventory} query={query} onQuery={setQuery} zh={zh} />}
    </div>
  );
}

function NoticeList({ inventory, query, onQuery, zh }: { inventory: NoticesInventory; query: string; onQuery: (q: string) => void; zh: boolean }) {
  const shown = filterComponents(inventory.components, query);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const label = zh ? '查找组件或许可证' : 'Find a component or license';
  return (
    <>
      <input className="qx-input qx-legal-search" type="search" aria-label={label} placeholder={label} value={query} onChange={(e) => onQuery(e.target.value)} />
      <p className="qx-legal-count" aria-live="polite">
        {`${shown.length} ${zh ? '个组件' : 'components'}`}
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
