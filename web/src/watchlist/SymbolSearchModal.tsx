// The symbol search modal: find an instrument by code or name across the built-in lists
// and every enabled provider, then switch a pane to it, add it to the watchlist or
// compare it. It stays mounted so the market tab survives closing.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { venueLabel } from '../../chart-engine/domain';
import type { SymbolInfo } from '../model/records';
import { compareColor } from '../chart-pane/pane_format';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import { MAX_COMPARE, SEARCH_MARKETS, compareChoice, itemMarket, marketArg, moveHighlight, showsAdjustmentTag, type SearchMarket } from './symbol_search_merge';
import { useSymbolSearch } from './use_symbol_search';
import './watchlist.css';

export interface SymbolSearchModalProps {
  open: boolean;
  forChart: boolean;
  compareMode: boolean;
  providerRevision: number;
  initialQuery: string;
  mainSymbolId: string;
  watchlistSymbols: ReadonlySet<string>;
  watchlistGroupName: string;
  onToggleWatchlist?: (symbol: SymbolInfo) => void;
  activeCompareSymbols?: readonly string[];
  onRemoveCompare?: (symbolId: string) => void;
  onClearCompares?: () => void;
  placeholder: string;
  onClose: () => void;
  onSelect: (symbol: SymbolInfo) => void;
}

const TAB_KEYS: Readonly<Record<SearchMarket, string>> = { ALL: 'search.all', CRYPTO: 'search.crypto', US: 'search.us', CN: 'search.cn' };

const codeOf = (id: string) => id.split(':')[2] ?? id;
const composing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

export function SymbolSearchModal(props: SymbolSearchModalProps) {
  const { open, forChart, compareMode, initialQuery, mainSymbolId, onClose } = props;
  const { t, locale } = usePreferences();
  const [query, setQuery] = useState(initialQuery);
  const [market, setMarket] = useState<SearchMarket>('ALL');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const search = useSymbolSearch({ open, query, market: marketArg(market), providerRevision: props.providerRevision, forChart });
  const compared = props.activeCompareSymbols ?? [];

  useLayoutEffect(() => {
    if (!open) return;
    setQuery(initialQuery);
    setHighlight(0);
  }, [open, initialQuery]);
  useEffect(() => {
    if (!open) return;
    const el = input.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [open, initialQuery]);

  useEffect(() => {
    list.current?.querySelector('.is-highlighted')?.scrollIntoView({ block: 'nearest' });
  }, [highlight]);

  if (!open) return null;
  const items = search.items;

  const choose = (item: SymbolInfo) => {
    if (compareMode) {
      const choice = compareChoice(item.id, mainSymbolId, compared);
      if (choice === 'remove') props.onRemoveCompare?.(item.id);
      if (choice !== 'select') return;
    }
    props.onSelect(item);
    onClose();
  };

  const onInputKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (composing(e)) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => moveHighlight(h, items.length, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const item = items[highlight];
      if (item) choose(item);
    }
  };

  let body;
  if (items.length === 0 && search.loading) {
    body = <div className="qx-search-note">{t('search.searching')}</div>;
  } else if (items.length === 0 && search.failed) {
    body = (
      <div className="qx-search-note">
        <span>{t('search.unavailable')}</span>
        <button type="button" className="qx-btn" onClick={search.retry}>
          {t('search.retry')}
        </button>
      </div>
    );
  } else if (items.length === 0) {
    body = (
      <div className="qx-search-note">
        <span>{query.trim() ? t('search.noMatch', { query }) : t('search.empty')}</span>
        <span>{t('search.tryCode')}</span>
      </div>
    );
  } else {
    body = items.map((item, i) => {
      const isMain = compareMode && item.id === mainSymbolId;
      const isCompared = compareMode && compared.includes(item.id);
      const disabled = isMain || (compareMode && !isCompared && compared.length >= MAX_COMPARE);
      const mkt = itemMarket(item);
      const exchange = item.id.split(':')[1] ?? '';
      const inGroup = props.watchlistSymbols.has(item.id);
      const group = props.watchlistGroupName;
      const starLabel = inGroup
        ? group
          ? t('search.removeWatchlistGroup', { group })
          : t('search.removeWatchlist')
        : group
          ? t('search.addWatchlistGroup', { group })
          : t('search.addWatchlist');
      const name = typeof item['displayName'] === 'string' ? (item['displayName'] as string) : '';
      return (
        <div
          key={item.id}
          className={`qx-search-row${i === highlight ? ' is-highlighted' : ''}`}
          role="option"
          aria-selected={i === highlight}
          aria-disabled={disabled}
          data-symbol={item.id}
          onMouseMove={() => i !== highlight && setHighlight(i)}
          onClick={() => !disabled && choose(item)}>
          <span className="qx-search-code">{codeOf(item.id)}</span>
          <span className="qx-search-name">{name}</span>
          {isMain && <span className="qx-search-mark">{t('watchlist.searchMain')}</span>}
          {isCompared && <span className="qx-search-mark">{t('watchlist.searchCompared')}</span>}
          <span className={`qx-search-tag qx-tag-${mkt.toLowerCase()}`}>{mkt}</span>
          {exchange && exchange !== 'BRIDGE' && (
            <span className="qx-search-tag">{mkt === 'CRYPTO' ? venueLabel(exchange, locale) : exchange}</span>
          )}
          {showsAdjustmentTag(item) && <span className="qx-search-tag">{t('search.adjTag')}</span>}
          {props.onToggleWatchlist && (
            <button
              type="button"
              className={`qx-search-star${inGroup ? ' is-on' : ''}`}
              title={starLabel}
              aria-label={starLabel}
              aria-pressed={inGroup}
              // Keeps the caret in the query input.
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => {
                e.stopPropagation();
                props.onToggleWatchlist?.(item);
              }}>
              {inGroup ? '★' : '☆'}
            </button>
          )}
        </div>
      );
    });
  }

  return (
    <Dialog onClose={onClose} className="qx-search qx-search-modal" label={props.placeholder} data-mode={compareMode ? 'compare' : forChart ? 'pane' : 'watchlist'}>
        <div className="qx-search-head">
          <input
            ref={input}
            className="qx-search-input"
            value={query}
            placeholder={props.placeholder}
            spellCheck={false}
            onChange={(e) => {
              setQuery(e.currentTarget.value);
              setHighlight(0);
            }}
            onKeyDown={onInputKey}
          />
          <span className="qx-kbd-btn">ESC</span>
        </div>
        <div className="qx-search-tabs" role="tablist">
          {SEARCH_MARKETS.map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              data-market={m}
              aria-selected={m === market}
              className={`qx-search-tab${m === market ? ' is-active' : ''}`}
              onClick={() => {
                setMarket(m);
                setHighlight(0);
              }}>
              {t(TAB_KEYS[m])}
            </button>
          ))}
        </div>
        {compareMode && compared.length > 0 && (
          <div className="qx-search-compare">
            <span>
              {t('watchlist.comparedList', { n: compared.length, max: MAX_COMPARE })}
            </span>
            {compared.map((s, i) => (
              <span key={s} className="qx-search-chip" style={{ color: compareColor(i) }}>
                {codeOf(s)}
                <button
                  type="button"
                  aria-label={t('watchlist.removeComparisonAria', { code: codeOf(s) })}
                  title={t('watchlist.removeComparison', { code: codeOf(s) })}
                  onClick={() => props.onRemoveCompare?.(s)}>
                  ×
                </button>
              </span>
            ))}
            <button type="button" className="qx-search-clear" onClick={() => props.onClearCompares?.()}>
              {t('watchlist.clearComparisons')}
            </button>
          </div>
        )}
        <div ref={list} className="qx-search-list" role="listbox">
          {body}
        </div>
    </Dialog>
  );
}
