// The data-source manager's state: the statuses it polls, the tab shown, the one banner
// line, the action in progress, and every action a part can start. Each change is a
// command through the guarded runner, after which the statuses are read again.

import { useCallback, useMemo, useRef, useState } from 'react';
import * as api from '../commands';
import { isDesktopShell } from '../platform';
import { coreErrorText, coreMessageText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Market } from '../../chart-engine/domain';
import { INITIAL_BRIDGE_FORM, STARTER_SCRIPT, STARTER_SCRIPT_NAME, type BridgeForm } from './BridgeSetup';
import type { KeyRequest } from './EndpointRow';
import { endpointActions } from './endpoint_actions';
import { runGuarded } from './source_actions';
import {
  addFailureText,
  cryptoVenueGroups,
  initialTab,
  providerLabel,
  quickEnableTarget,
  sourceViews,
  type SourceTab,
} from './source_model';
import { useNetworkProxy } from './use_network_proxy';
import { useStatusPoll } from './use_status_poll';

export interface SourceManagerInputs {
  initialMarket: SourceTab | string;
  /** Reloads the host's symbol list; true when the action switched a source on. */
  onChanged: (enabledSomething: boolean) => void;
}

export function useSourceManager({ initialMarket, onChanged }: SourceManagerInputs) {
  const { t, locale } = usePreferences();
  const desktop = isDesktopShell();

  const [tab, setTab] = useState<SourceTab>(() => initialTab(initialMarket));
  const [actionError, setActionError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [drawer, setDrawer] = useState<Market | null>(null);
  const [cryptoFilter, setCryptoFilter] = useState<'ALL' | 'ACTIVE'>('ALL');
  const [bridgeForm, setBridgeForm] = useState<BridgeForm>(INITIAL_BRIDGE_FORM);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [guide, setGuide] = useState<string | null>(null);
  const [keyRequest, setKeyRequest] = useState<KeyRequest | null>(null);

  const { statuses, refreshing, loadError, refresh } = useStatusPoll();
  const proxy = useNetworkProxy({ setError: setActionError, setMessage }, refresh, t);

  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;

  const views = useMemo(() => (statuses ? sourceViews(statuses) : null), [statuses]);
  const bridgeLabel = t('sources.bridge');
  const cryptoRows = useMemo(() => {
    const rows = views?.rowsByMarket.CRYPTO ?? [];
    return cryptoFilter === 'ACTIVE' ? rows.filter((r) => r.active) : rows;
  }, [views, cryptoFilter]);
  const venueGroups = useMemo(() => cryptoVenueGroups(cryptoRows, bridgeLabel, locale), [cryptoRows, bridgeLabel, locale]);

  const locked = busyKey !== null || !desktop;

  const run = useCallback(
    (key: string, action: () => Promise<string | null | void>, enabledSomething = false) =>
      runGuarded(
        {
          setBusy: setBusyKey,
          setError: setActionError,
          setMessage,
          refresh: () => refresh(false),
          onChanged: (on) => onChangedRef.current(on),
          t,
        },
        key,
        action,
        enabledSomething,
      ),
    [refresh, t],
  );

  const label = (id: string) => providerLabel(id, locale, bridgeLabel);

  const rowHandlers = { disabled: locked, busyKey, pendingKeyRequest: keyRequest, ...endpointActions(run, label, t) };

  const add = (market: Market, url: string, token: string, hint: string | null) =>
    run(
      `add:${market}`,
      async () => {
        let status: Awaited<ReturnType<typeof api.addMarketApi>>;
        try {
          status = await api.addMarketApi(market, url, token, hint);
        } catch (e) {
          throw new Error(addFailureText(e, market, url, t));
        }
        setDrawer(null);
        return t('sources.added', { format: label(String(status?.id ?? '')) });
      },
      true,
    );

  const switchTab = (next: SourceTab) => {
    setTab(next);
    setActionError(null);
    setMessage(null);
    setDrawer(null);
  };

  /** Switches on the market's first preset; a market without one opens its tab instead. */
  const quickEnable = (market: Market) => {
    if (!statuses) return;
    const target = quickEnableTarget(statuses, market);
    if (!target) {
      switchTab(market);
      return;
    }
    void run(
      `quick:${market}`,
      async () => {
        await api.updateProviderConfig({ providerId: target.providerId, enabled: true, endpointUrl: target.url });
        return t('sources.quickEnabled', { name: label(target.providerId) });
      },
      true,
    );
  };

  const saveScript = async () => {
    try {
      const answer = await api.saveTextDownload(STARTER_SCRIPT_NAME, STARTER_SCRIPT);
      const path = typeof answer?.path === 'string' ? answer.path : null;
      setSavedPath(path);
      setActionError(null);
      setMessage(t('sources.scriptSaved', { path: path ?? '' }));
    } catch (e) {
      setActionError(coreErrorText(e, t));
    }
  };
  const revealScript = () => savedPath && void api.revealSavedFile(savedPath).catch(() => undefined);

  /** The key guide's "configure" button: the US tab with that provider's token prompt open. */
  const configureFromGuide = (providerId: string, key?: string) => {
    setGuide(null);
    setTab('US');
    setDrawer(null);
    setActionError(null);
    setMessage(null);
    setKeyRequest({ providerId, key: key ?? '', nonce: Date.now() });
  };

  const toggleDrawer = (market: Market) => setDrawer((d) => (d === market ? null : market));

  return {
    t,
    locale,
    desktop,
    tab,
    views,
    refreshing,
    loadError: loadError === null ? null : coreMessageText(loadError, t),
    actionError,
    message,
    busyKey,
    locked,
    drawer,
    cryptoFilter,
    venueGroups,
    bridgeForm,
    savedPath,
    guide,
    proxy,
    bridgeLabel,
    rowHandlers,
    label,
    refresh,
    switchTab,
    quickEnable,
    add,
    toggleDrawer,
    closeDrawer: () => setDrawer(null),
    setCryptoFilter,
    setBridgeForm,
    saveScript,
    revealScript,
    setGuide,
    configureFromGuide,
    clearActionError: () => setActionError(null),
    clearMessage: () => setMessage(null),
  };
}

export type SourceManager = ReturnType<typeof useSourceManager>;
