// The watchlist panel's state: the current group and what of it is shown (flag filter,
// sort by the last snapshot, the virtual window), the quotes streamed for it, and the
// actions the panel's parts call. Group changes go to the shell through its callbacks.

import { useCallback, useMemo, useReducer, useRef, useState } from 'react';
import type { QuoteSnapshot, SymbolInfo } from '../model/records';
import type { WatchlistGroup, WatchlistImport } from '../state/watchlist_ops';
import { usePreferences } from '../workspace/i18n/preferences';
import { quoteMetric, sortSymbolsByMetric } from '../workspace/quote_format';
import { groupDisplayName } from './default_group_names';
import { useListViewport } from './use_list_viewport';
import { useWatchlistMarks } from './use_watchlist_marks';
import { useQuoteBoard, useWatchlistQuotes } from './use_watchlist_quotes';
import type { WatchlistImportRequest } from './WatchlistImportDialog';
import { availableModes, dropReorder, effectiveMode, menuPosition, virtualWindow } from './watchlist_logic';
import { groupFormCommand, initialPanelState, panelReducer } from './watchlist_panel_state';
import { FLAG_CYCLE } from './watchlist_store';

export interface WatchlistPanelProps {
  providerRevision: number;
  watcherId: string;
  groups: readonly WatchlistGroup[];
  activeGroupId: string;
  activeSymbolId: string;
  symbolsCatalog: readonly SymbolInfo[];
  planCountsBySymbol?: Readonly<Record<string, number>>;
  onSelectGroup: (groupId: string) => void;
  onSelectSymbol: (symbolId: string) => void;
  onOpenAddSymbol: () => void;
  onCreateGroup: (name: string) => void;
  onRenameGroup: (groupId: string, name: string) => void;
  onDeleteGroup: (groupId: string) => void;
  onReorderSymbols: (groupId: string, symbols: string[]) => void;
  onRemoveSymbol: (groupId: string, symbolId: string) => void;
  onImportSymbols?: (request: WatchlistImport) => string | null;
  onCollapse?: () => void;
}

type CatalogFacts = ReadonlyMap<string, { precision?: number | null; baseAsset?: string }>;

function catalogFacts(symbolsCatalog: readonly SymbolInfo[]): CatalogFacts {
  const m = new Map<string, { precision?: number | null; baseAsset?: string }>();
  for (const s of symbolsCatalog) {
    const base = s['baseAsset'];
    m.set(s.id, { precision: s.meta?.pricePrecision ?? null, baseAsset: typeof base === 'string' ? base : undefined });
  }
  return m;
}

function displayNames(symbolsCatalog: readonly SymbolInfo[]): ReadonlyMap<string, string> {
  const m = new Map<string, string>();
  for (const s of symbolsCatalog) if (typeof s['displayName'] === 'string') m.set(s.id, s['displayName'] as string);
  return m;
}

export function useWatchlistPanel(props: WatchlistPanelProps) {
  const { groups, activeGroupId, symbolsCatalog } = props;
  const { t, locale } = usePreferences();
  const marks = useWatchlistMarks();
  const { flags, sections } = marks;
  const [ui, dispatch] = useReducer(panelReducer, undefined, initialPanelState);
  const { filter, sort } = ui;

  const currentGroup = groups.find((g) => g.id === activeGroupId) ?? groups[0];
  const groupId = currentGroup?.id ?? '';
  const nameOf = useCallback((g: { id: string; name: string }) => groupDisplayName(g, t), [t]);

  const groupList = useMemo(() => currentGroup?.symbols ?? [], [currentGroup]);
  const filtered = useMemo(() => (filter ? groupList.filter((s) => flags[s] === filter) : groupList), [groupList, filter, flags]);
  const filteredKey = filtered.join(',');
  const modes = useMemo(() => availableModes(filtered), [filteredKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const changeMode = effectiveMode(ui.changeMode, modes);
  const sortKey = effectiveMode(sort.key, modes);
  const sorted = sort.direction !== 0;

  const catalog = useMemo(() => catalogFacts(symbolsCatalog), [symbolsCatalog]);
  const names = useMemo(() => displayNames(symbolsCatalog), [symbolsCatalog]);

  // The quote side needs the viewport set, which needs the displayed order, which needs
  // the snapshot the quote side keeps: the snapshot is read from the last render.
  const board = useQuoteBoard();
  const [snapshot, setSnapshot] = useState<ReadonlyMap<string, QuoteSnapshot> | null>(null);
  // Rows move only when the snapshot is refreshed, never on a live quote.
  const displayed = useMemo(
    () => (sorted ? sortSymbolsByMetric(filtered, snapshot ?? new Map(), sortKey, sort.direction as 1 | -1) : filtered),
    [filtered, sorted, sortKey, sort.direction, snapshot],
  );

  const list = useListViewport(groupId, sort.key, sort.direction);
  const win = virtualWindow(displayed.length, list.scrollTop, list.listHeight);
  const viewport = displayed.slice(win.viewportStart, win.viewportEnd);

  useWatchlistQuotes(board, setSnapshot, {
    watcherId: props.watcherId,
    providerRevision: props.providerRevision,
    groupId,
    filtered,
    viewport,
    sorted,
    changeMode,
    locale,
    catalog,
  });
  const rankedCount = snapshot ? filtered.filter((s) => quoteMetric(snapshot.get(s), sortKey) !== undefined).length : 0;

  const groupRef = useRef(currentGroup);
  groupRef.current = currentGroup;
  const sortedRef = useRef(sorted);
  sortedRef.current = sorted;
  const dragRef = useRef(ui.drag);
  dragRef.current = ui.drag;
  const { onSelectSymbol, onRemoveSymbol, onReorderSymbols } = props;
  const { cycleFlag } = marks;
  // One object for every row, so a memoised row renders again only for its own props.
  const rowHandlers = useMemo(
    () => ({
      onSelect: (s: string) => onSelectSymbol(s),
      onCycleFlag: cycleFlag,
      onContextMenu: (symbol: string, x: number, y: number) =>
        dispatch({ type: 'openMenu', menu: { kind: 'symbol', symbol, ...menuPosition(x, y, window.innerWidth, window.innerHeight) } }),
      onRemove: (s: string) => groupRef.current && onRemoveSymbol(groupRef.current.id, s),
      onDragStart: (symbol: string) => dispatch({ type: 'dragStart', symbol }),
      onDragOver: (symbol: string) => dispatch({ type: 'dragOver', symbol }),
      onDragLeave: (symbol: string) => dispatch({ type: 'dragLeave', symbol }),
      onDrop: (target: string) => {
        const source = dragRef.current.source;
        dispatch({ type: 'dragEnd' });
        const group = groupRef.current;
        if (sortedRef.current || !group || !source) return;
        // The flag filter only hides rows: the move applies to the whole group.
        const next = dropReorder(group.symbols, source, target);
        if (next) onReorderSymbols(group.id, next);
      },
      onDragEnd: () => dispatch({ type: 'dragEnd' }),
    }),
    [onSelectSymbol, cycleFlag, onRemoveSymbol, onReorderSymbols],
  );

  const startRename = (g: WatchlistGroup) => dispatch({ type: 'openRename', groupId: g.id, text: nameOf(g) });
  const confirmForm = () => {
    const command = groupFormCommand(ui.form, ui.formText, groups, nameOf);
    if (command?.kind === 'create') props.onCreateGroup(command.name);
    if (command?.kind === 'rename') props.onRenameGroup(command.groupId, command.name);
    dispatch({ type: 'closeForm' });
  };
  const confirmSection = () => {
    if (!ui.sectionTarget || !currentGroup) return;
    marks.setSection(currentGroup.id, ui.sectionTarget.symbol, ui.sectionTarget.text);
    dispatch({ type: 'closeSection' });
  };
  const importSymbols = (request: WatchlistImportRequest) => {
    const id = props.onImportSymbols?.({ mode: request.mode, groupName: request.groupName, symbols: request.symbols }) ?? null;
    if (id && Object.keys(request.sections).length > 0) marks.setSections(id, request.sections);
  };
  const openGroupMenu = (g: WatchlistGroup, x: number, y: number) => {
    props.onSelectGroup(g.id);
    dispatch({ type: 'openMenu', menu: { kind: 'group', groupId: g.id, ...menuPosition(x, y, window.innerWidth, window.innerHeight) } });
  };

  const flagCounts = FLAG_CYCLE.map((f) => [f, groupList.filter((s) => flags[s] === f).length] as const);

  return {
    t,
    locale,
    ui,
    dispatch,
    marks,
    currentGroup,
    groupId,
    groupList,
    groupSections: currentGroup ? (sections[currentGroup.id] ?? {}) : {},
    canDelete: groups.length > 1,
    nameOf,
    flagCounts,
    showFlagBar: filter !== null || flagCounts.some(([, n]) => n > 0),
    modes,
    changeMode,
    sortKey,
    sorted,
    filtered,
    displayed,
    viewport,
    rendered: displayed.slice(win.renderStart, win.renderEnd),
    win,
    list,
    rankedCount,
    board,
    names,
    rowHandlers,
    startRename,
    confirmForm,
    confirmSection,
    importSymbols,
    openGroupMenu,
  };
}

export type WatchlistPanelState = ReturnType<typeof useWatchlistPanel>;
