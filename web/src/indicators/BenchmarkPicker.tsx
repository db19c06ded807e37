// The benchmark field of a symbol parameter: the chosen id, a search drop-down fed by
// the shared symbol search (chart-capable symbols only), and preset chips with the
// chart's own market first.

import { useEffect, useRef, useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { useSymbolSearch } from '../watchlist/use_symbol_search';
import { orderedBenchmarkPresets } from './indicator_ops';

export interface BenchmarkPickerProps {
  value: string;
  chartSymbol: string;
  providerRevision: number;
  onSelect: (symbolId: string) => void;
}

const MAX_OPTIONS = 40;

function marketTag(market: string): string {
  const m = market.toLowerCase();
  return `qx-tag qx-tag-${m === 'cn' || m === 'crypto' ? m : 'us'}`;
}

export function BenchmarkPicker({ value, chartSymbol, providerRevision, onSelect }: BenchmarkPickerProps) {
  const { t } = usePreferences();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const { items, loading } = useSymbolSearch({ open, query, market: null, providerRevision, forChart: true });
  const options = items.slice(0, MAX_OPTIONS);

  useEffect(() => setHighlight(0), [query, open]);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: PointerEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) {
        setOpen(false);
        setQuery('');
      }
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [open]);

  const choose = (id: string) => {
    onSelect(id);
    setOpen(false);
    setQuery('');
  };
  const [market = '', exchange = '', code = ''] = value.split(':');

  return (
    <div className="qx-bench" ref={rootRef}>
      <div className="qx-bench-head">
        <span className="qx-bench-label">{t('indicators.benchmarkLabel')}</span>
        <span className={marketTag(market)}>{market || 'US'}</span>
        <span className="qx-mono qx-bench-code">{code || value}</span>
        <span className="qx-bench-exchange">{exchange}</span>
      </div>
      <input
        className="qx-input qx-bench-search"
        value={open ? query : ''}
        placeholder={t('indicators.benchmarkSearch')}
        aria-label={t('indicators.benchmarkSearch')}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (!open) return;
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            setHighlight((h) => Math.min(h + 1, Math.max(0, options.length - 1)));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setHighlight((h) => Math.max(h - 1, 0));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            const item = options[highlight];
            if (item) choose(item.id);
          } else if (e.key === 'Escape') {
            // Only the drop-down closes; the dialog's own Escape must not see this key.
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            setOpen(false);
            setQuery('');
          }
        }}
      />
      {open && (
        <div className="qx-bench-list" role="listbox">
          {options.length === 0 ? (
            <div className="qx-bench-empty">{loading ? t('indicators.benchmarkSearching') : t('indicators.benchmarkEmpty')}</div>
          ) : (
            options.map((item, i) => {
              const [m = '', ex = '', c = ''] = item.id.split(':');
              const name = typeof item['displayName'] === 'string' ? (item['displayName'] as string) : '';
              return (
                <div
                  key={item.id}
                  role="option"
                  data-id={item.id}
                  aria-selected={item.id === value}
                  className={`qx-bench-option${i === highlight ? ' highlighted' : ''}`}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(item.id)}>
                  <span className={marketTag(m)}>{m}</span>
                  <span className="qx-mono">{c}</span>
                  <span className="qx-bench-name">{name}</span>
                  <span className="qx-bench-exchange">{ex}</span>
                </div>
              );
            })
          )}
        </div>
      )}
      <div className="qx-bench-chips">
        {orderedBenchmarkPresets(chartSymbol).map((p) => (
          <button
            key={p.id}
            type="button"
            className={`qx-btn qx-bench-chip${p.id === value ? ' active' : ''}`}
            data-id={p.id}
            title={p.id}
            onClick={() => choose(p.id)}>
            {p.labelKey ? t(p.labelKey) : p.label}
          </button>
        ))}
      </div>
    </div>
  );
}
