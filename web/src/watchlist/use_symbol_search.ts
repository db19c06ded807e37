// SymbolSearch: the search behind the symbol search modal and the indicator settings'
// benchmark picker. The built-in lists answer on every keystroke; each enabled provider
// is asked shortly after typing stops; answers of superseded inputs are discarded.

import { useEffect, useMemo, useState } from 'react';
import type { ProviderStatus, SymbolInfo } from '../model/records';
import * as api from '../commands';
import { PROVIDER_SEARCH_DELAY_MS, mergeSearchResults, readSymbolInfos, searchedProviders, type SearchState, type SourceResult } from './symbol_search_merge';

export interface SymbolSearchInputs {
  open: boolean;
  query: string;
  market: string | null;
  providerRevision: number;
  forChart: boolean;
}

export interface SymbolSearchResult {
  items: SymbolInfo[];
  loading: boolean;
  failed: boolean;
  retry(): void;
}

export function useSymbolSearch({ open, query, market, providerRevision, forChart }: SymbolSearchInputs): SymbolSearchResult {
  const [builtIn, setBuiltIn] = useState<{ items: SymbolInfo[]; state: SearchState }>({ items: [], state: 'pending' });
  const [providers, setProviders] = useState<{ list: ProviderStatus[]; state: SearchState }>({ list: [], state: 'pending' });
  const [sources, setSources] = useState<SourceResult[]>([]);
  const [builtInRetry, setBuiltInRetry] = useState(0);
  const [providerRetry, setProviderRetry] = useState(0);
  // Failed sources to ask again at once, with a counter so the same set can be retried twice.
  const [sourceRetry, setSourceRetry] = useState<{ n: number; ids: readonly string[] }>({ n: 0, ids: [] });

  useEffect(() => {
    if (!open) return;
    let live = true;
    setBuiltIn({ items: [], state: 'pending' });
    api
      .searchLocalSymbols(query, market)
      .then((answer) => live && setBuiltIn({ items: readSymbolInfos(answer), state: 'done' }))
      .catch(() => live && setBuiltIn({ items: [], state: 'failed' }));
    return () => {
      live = false;
    };
  }, [open, query, market, providerRevision, builtInRetry]);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setProviders({ list: [], state: 'pending' });
    api
      .listProviderStatuses()
      .then((list) => live && setProviders({ list: Array.isArray(list) ? list : [], state: 'done' }))
      .catch(() => live && setProviders({ list: [], state: 'failed' }));
    return () => {
      live = false;
    };
  }, [open, providerRevision, providerRetry]);

  const searched = useMemo(
    () => (providers.state === 'done' ? searchedProviders(providers.list, market) : []),
    [providers, market],
  );
  const searchedKey = searched.join(',');

  useEffect(() => {
    if (!open || providers.state !== 'done') {
      setSources([]);
      return;
    }
    const ids = searchedKey ? searchedKey.split(',') : [];
    let live = true;
    setSources(ids.map((source) => ({ source, items: [], state: 'pending' })));
    const settle = (source: string, patch: Partial<SourceResult>) =>
      live && setSources((list) => list.map((s) => (s.source === source ? { ...s, ...patch } : s)));
    const ask = (source: string) =>
      api
        .listSymbols(query, market, source)
        .then((answer) => settle(source, { items: readSymbolInfos(answer), state: 'done' }))
        .catch(() => settle(source, { items: [], state: 'failed' }));
    const timer = setTimeout(() => ids.forEach(ask), query.trim() ? PROVIDER_SEARCH_DELAY_MS : 0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [open, query, market, providers.state, searchedKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // A retry of failed sources asks them again at once, leaving the others' answers.
  useEffect(() => {
    if (sourceRetry.ids.length === 0) return;
    let live = true;
    const retried = new Set(sourceRetry.ids);
    setSources((list) => list.map((s) => (retried.has(s.source) ? { ...s, items: [], state: 'pending' } : s)));
    for (const source of retried) {
      api
        .listSymbols(query, market, source)
        .then((answer) => live && setSources((list) => list.map((s) => (s.source === source ? { ...s, items: readSymbolInfos(answer), state: 'done' } : s))))
        .catch(() => live && setSources((list) => list.map((s) => (s.source === source ? { ...s, state: 'failed' } : s))));
    }
    return () => {
      live = false;
    };
  }, [sourceRetry]); // eslint-disable-line react-hooks/exhaustive-deps

  const items = useMemo(
    () => mergeSearchResults({ builtIn: builtIn.items, providerState: providers.state, providers: providers.list, sources, forChart }),
    [builtIn.items, providers, sources, forChart],
  );
  const loading = builtIn.state === 'pending' || providers.state === 'pending' || sources.some((s) => s.state === 'pending');
  const failed = builtIn.state === 'failed' || providers.state === 'failed' || sources.some((s) => s.state === 'failed');
  const retry = () => {
    if (builtIn.state === 'failed') setBuiltInRetry((n) => n + 1);
    if (providers.state === 'failed') setProviderRetry((n) => n + 1);
    const failedSources = sources.filter((s) => s.state === 'failed').map((s) => s.source);
    if (failedSources.length > 0) setSourceRetry((r) => ({ n: r.n + 1, ids: failedSources }));
  };
  return { items, loading, failed, retry };
}
