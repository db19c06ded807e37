// What is open in the window besides the indicator dialogs: the side panel, the shell's
// popovers (layout, compare, settings), the symbol search and the settings' dialogs, and
// the rules that close them together. The shell's popovers and a pane's link popover
// never stand open together: they close one another through one window notice.

import { useCallback, useEffect, useState } from 'react';
import type { PaneConfig } from '../model/pane';
import type { UpdateCheckState } from '../settings/use_update_check';
import type { SourceMarket } from './placeholders';
import type { useDrawingSide } from './drawing_side';

/** The notice that closes every pane's link popover but the sender's. */
const CLOSE_LINK_POPOVERS = 'qx-close-link-popovers';
const NO_PANE = '__none__';

export type SidePanel = 'watchlist' | 'plans' | 'objects' | null;
export type SearchMode = 'SWITCH_PANE' | 'ADD_WATCHLIST' | 'ADD_COMPARE';
export interface SearchRequest {
  open: boolean;
  mode: SearchMode;
  targetPaneId: string;
  initialQuery: string;
}

export interface OpenDialogsInputs {
  isDetached: boolean;
  /** The pane a search aims at before anything asked for one. */
  initialPaneId: string;
  activePane: PaneConfig | undefined;
  drawingSideRef: { readonly current: Pick<ReturnType<typeof useDrawingSide>, 'closeWorkbench'> | null };
  updates: UpdateCheckState;
}

export function useOpenDialogs({ isDetached, initialPaneId, activePane, drawingSideRef, updates }: OpenDialogsInputs) {
  const [sidePanel, setSidePanel] = useState<SidePanel>(isDetached ? null : 'watchlist');
  const [showHud, setShowHud] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [layoutPopoverOpen, setLayoutPopoverOpen] = useState(false);
  const [comparePopoverOpen, setComparePopoverOpen] = useState(false);
  const [searchRequest, setSearchRequest] = useState<SearchRequest>(() => ({
    open: false,
    mode: 'SWITCH_PANE',
    targetPaneId: initialPaneId,
    initialQuery: '',
  }));
  const [dataSources, setDataSources] = useState<{ open: boolean; market: SourceMarket }>({ open: false, market: 'ALL' });
  const [pushChannelsOpen, setPushChannelsOpen] = useState(false);
  const [backupOpen, setBackupOpen] = useState(false);
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const [legalOpen, setLegalOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);

  // The compare popover has nothing to show once the pane has no compared symbols.
  useEffect(() => {
    if (comparePopoverOpen && (activePane?.compareSymbols.length ?? 0) === 0) setComparePopoverOpen(false);
  }, [comparePopoverOpen, activePane]);

  const openSearch = useCallback((mode: SearchMode, targetPaneId: string, initialQuery = '') => {
    setSearchRequest({ open: true, mode, targetPaneId, initialQuery });
  }, []);
  const closeSearch = useCallback(() => setSearchRequest((r) => ({ ...r, open: false, initialQuery: '' })), []);
  const openDataSources = useCallback((market?: string) => {
    setDataSources((d) => ({ open: true, market: (market as SourceMarket | undefined) ?? d.market }));
  }, []);

  const closePopovers = useCallback(() => {
    drawingSideRef.current?.closeWorkbench();
    setLayoutPopoverOpen(false);
    setComparePopoverOpen(false);
    setSettingsOpen(false);
    window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
  }, [drawingSideRef]);
  // A pane's link popover opening closes ours; ours opening closes every pane's.
  useEffect(() => {
    if (!layoutPopoverOpen) return undefined;
    window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
    const onNotice = (e: Event) => {
      if ((e as CustomEvent).detail !== NO_PANE) setLayoutPopoverOpen(false);
    };
    window.addEventListener(CLOSE_LINK_POPOVERS, onNotice);
    return () => window.removeEventListener(CLOSE_LINK_POPOVERS, onNotice);
  }, [layoutPopoverOpen]);

  const { runUpdateCheck, result: updateResult } = updates;
  const openUpdates = useCallback(() => {
    setUpdatesOpen(true);
    if (!updateResult) runUpdateCheck(true);
  }, [runUpdateCheck, updateResult]);
  const onSettingsPill = useCallback(() => {
    setLayoutPopoverOpen(false);
    drawingSideRef.current?.closeWorkbench();
    // Opening closes any pane's link popover, and none of the shell's own.
    if (!settingsOpen) window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
    setSettingsOpen(!settingsOpen);
  }, [settingsOpen, drawingSideRef]);
  useEffect(() => {
    // A pane opening its link popover closes the shell's own popovers.
    const onLinkPopover = (e: Event) => {
      if ((e as CustomEvent<unknown>).detail === NO_PANE) return;
      setSettingsOpen(false);
      setLayoutPopoverOpen(false);
      drawingSideRef.current?.closeWorkbench();
    };
    window.addEventListener(CLOSE_LINK_POPOVERS, onLinkPopover);
    return () => window.removeEventListener(CLOSE_LINK_POPOVERS, onLinkPopover);
  }, [drawingSideRef]);
  const closeLegal = useCallback(() => {
    setLegalOpen(false);
    window.requestAnimationFrame(() => document.querySelector<HTMLElement>('.qx-settings-btn')?.focus());
  }, []);

  return {
    sidePanel,
    setSidePanel,
    showHud,
    setShowHud,
    settingsOpen,
    setSettingsOpen,
    layoutPopoverOpen,
    setLayoutPopoverOpen,
    comparePopoverOpen,
    setComparePopoverOpen,
    searchRequest,
    setSearchRequest,
    openSearch,
    closeSearch,
    dataSources,
    setDataSources,
    openDataSources,
    pushChannelsOpen,
    setPushChannelsOpen,
    backupOpen,
    setBackupOpen,
    updatesOpen,
    setUpdatesOpen,
    openUpdates,
    legalOpen,
    setLegalOpen,
    closeLegal,
    shortcutsOpen,
    setShortcutsOpen,
    closePopovers,
    onSettingsPill,
  };
}

export type OpenDialogs = ReturnType<typeof useOpenDialogs>;
