// The watchlist side panel: the current group's symbols as a virtual list with live
// quotes, colour flags and section titles, manual order by drag and drop, group tabs and
// their editing, the import dialog and the sort header. Group changes go to the shell
// through the callbacks; flags and titles live in the shared local storage.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { SymbolInfo } from '../chart-pane/chart_pane_controller';
import type { WatchlistGroup, WatchlistImport } from '../state/watchlist_ops';
import { usePreferences } from '../workspace/i18n/preferences';
import { changeModeLabel, quoteMetric, sortSymbolsByMetric, type ChangeMode } from '../workspace/quote_format';
import type { QuoteSnapshot } from '../workspace/types';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import { groupDisplayName } from './default_group_names';
import { WatchlistImportDialog, type WatchlistImportRequest } from './WatchlistImportDialog';
import { WatchlistRow } from './WatchlistRow';
import { useQuoteBoard, useWatchlistQuotes } from './use_watchlist_quotes';
import {
  DEFAULT_LIST_HEIGHT,
  availableModes,
  dropReorder,
  effectiveMode,
  menuPosition,
  nextSort,
  pinToTop,
  virtualWindow,
  type SortDirection,
  type SortKey,
} from './watchlist_logic';
import {
  FLAG_COLORS,
  FLAG_CYCLE,
  FLAG_LABEL_KEYS,
  FLAGS_KEY,
  SECTIONS_KEY,
  nextFlag,
  readFlags,
  readSections,
  storeFlag,
  storeSection,
  storeSections,
  type FlagMap,
  type SectionMap,
  type WatchlistFlag,
} from './watchlist_store';
import './watchlist.css';
import { pageStorage } from '../platform/storage';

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

type Menu = { kind: 'symbol'; symbol: string; x: number; y: number } | { kind: 'group'; groupId: string; x: number; y: number };

const composing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

export function WatchlistPanel(props: WatchlistPanelProps) {
  const { groups, activeGroupId, activeSymbolId, symbolsCatalog, planCountsBySymbol } = props;
  const { t, locale } = usePreferences();
  // The shared quote formats still take a flag for Chinese.
  const zh = locale !== 'en';

  const [flags, setFlags] = useState<FlagMap>(() => readFlags(pageStorage()));
  const [sections, setSections] = useState<SectionMap>(() => readSections(pageStorage()));
  const [filter, setFilter] = useState<WatchlistFlag | null>(null);
  const [editMode, setEditMode] = useState(false);
  const [form, setForm] = useState<{ kind: 'new' } | { kind: 'rename'; groupId: string } | null>(null);
  const [formText, setFormText] = useState('');
  const [sectionTarget, setSectionTarget] = useState<{ symbol: string; text: string } | null>(null);
  const [listHeight, setListHeight] = useState(DEFAULT_LIST_HEIGHT);
  const [drag, setDrag] = useState<{ source: string | null; target: string | null }>({ source: null, target: null });
  const [menu, setMenu] = useState<Menu | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [sort, setSort] = useState<{ key: SortKey; direction: SortDirection }>({ key: 'day', direction: 0 });
  const [changeModeChoice, setChangeMode] = useState<ChangeMode>('day');

  const currentGroup = groups.find((g) => g.id === activeGroupId) ?? groups[0];
  const groupId = currentGroup?.id ?? '';
  const [scroll, setScroll] = useState({ groupId, top: 0 });

  // Another window writing flags or titles: take its stored value, so both stay visible.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === FLAGS_KEY || e.key === null) setFlags(readFlags(pageStorage()));
      if (e.key === SECTIONS_KEY || e.key === null) setSections(readSections(pageStorage()));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const groupList = useMemo(() => currentGroup?.symbols ?? [], [currentGroup]);
  const filtered = useMemo(() => (filter ? groupList.filter((s) => flags[s] === filter) : groupList), [groupList, filter, flags]);
  const filteredKey = filtered.join(',');
  const modes = useMemo(() => availableModes(filtered), [filteredKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const changeMode = effectiveMode(changeModeChoice, modes);
  const sortKey = effectiveMode(sort.key, modes);
  const sorted = sort.direction !== 0;

  const catalog = useMemo(() => {
    const m = new Map<string, { precision?: number | null; baseAsset?: string }>();
    for (const s of symbolsCatalog) {
      const base = s['baseAsset'];
      m.set(s.id, { precision: s.meta?.pricePrecision ?? null, baseAsset: typeof base === 'string' ? base : undefined });
    }
    return m;
  }, [symbolsCatalog]);
  const names = useMemo(() => {
    const m = new Map<string, string>();
    for (const s of symbolsCatalog) if (typeof s['displayName'] === 'string') m.set(s.id, s['displayName'] as string);
    return m;
  }, [symbolsCatalog]);

  // The quote side needs the viewport set, which needs the displayed order, which needs
  // the snapshot the quote side keeps: the snapshot is read from the last render.
  const board = useQuoteBoard();
  const [snapshot, setSnapshot] = useState<ReadonlyMap<string, QuoteSnapshot> | null>(null);
  // Rows move only when the snapshot is refreshed, never on a live quote.
  const displayed = useMemo(
    () => (sorted ? sortSymbolsByMetric(filtered, snapshot ?? new Map(), sortKey, sort.direction as 1 | -1) : filtered),
    [filtered, sorted, sortKey, sort.direction, snapshot],
  );

  const scrollTop = scroll.groupId === groupId ? scroll.top : 0;
  const win = virtualWindow(displayed.length, scrollTop, listHeight);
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

  // The list area: measured on mount and on every resize; scrolling coalesced per frame.
  const listRef = useRef<HTMLDivElement>(null);
  const scrollFrame = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => {
      if (el.clientHeight > 0) setListHeight(el.clientHeight);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(
    () => () => {
      if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
    },
    [],
  );
  const onScroll = () => {
    if (scrollFrame.current !== null) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const el = listRef.current;
      if (el) setScroll({ groupId, top: el.scrollTop });
    });
  };
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    setScroll({ groupId, top: 0 });
  }, [groupId, sort.key, sort.direction]);

  // Menus close on any press outside them and on Escape.
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const onDown = (e: PointerEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenu(null);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setMenu(null);
      }
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menu]);

  const setFlag = useCallback((symbol: string, flag: WatchlistFlag | null) => setFlags(storeFlag(pageStorage(), symbol, flag)), []);
  const flagsRef = useRef(flags);
  flagsRef.current = flags;
  const onCycleFlag = useCallback(
    (symbol: string) => {
      // The cycle steps from what is stored now, which another window may have changed.
      const stored = readFlags(pageStorage())[symbol] ?? flagsRef.current[symbol];
      setFlag(symbol, nextFlag(stored));
    },
    [setFlag],
  );

  const groupRef = useRef(currentGroup);
  groupRef.current = currentGroup;
  const sortedRef = useRef(sorted);
  sortedRef.current = sorted;
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const { onSelectSymbol, onRemoveSymbol, onReorderSymbols } = props;
  const rowHandlers = useMemo(
    () => ({
      onSelect: (s: string) => onSelectSymbol(s),
      onCycleFlag,
      onContextMenu: (symbol: string, x: number, y: number) => setMenu({ kind: 'symbol', symbol, ...menuPosition(x, y, window.innerWidth, window.innerHeight) }),
      onRemove: (s: string) => groupRef.current && onRemoveSymbol(groupRef.current.id, s),
      onDragStart: (s: string) => setDrag({ source: s, target: null }),
      onDragOver: (s: string) => setDrag((d) => (d.source && d.source !== s && d.target !== s ? { ...d, target: s } : d)),
      onDragLeave: (s: string) => setDrag((d) => (d.target === s ? { ...d, target: null } : d)),
      onDrop: (target: string) => {
        const source = dragRef.current.source;
        setDrag({ source: null, target: null });
        const group = groupRef.current;
        if (sortedRef.current || !group || !source) return;
        // The flag filter only hides rows: the move applies to the whole group.
        const next = dropReorder(group.symbols, source, target);
        if (next) onReorderSymbols(group.id, next);
      },
      onDragEnd: () => setDrag({ source: null, target: null }),
    }),
    [onSelectSymbol, onCycleFlag, onRemoveSymbol, onReorderSymbols],
  );

  const openForm = (next: typeof form, text: string) => {
    setForm(next);
    setFormText(text);
  };
  const nameOf = (g: WatchlistGroup) => groupDisplayName(g, t);
  const startRename = (g: WatchlistGroup) => openForm({ kind: 'rename', groupId: g.id }, nameOf(g));
  const confirmForm = () => {
    const name = formText.trim();
    if (name && form?.kind === 'new') props.onCreateGroup(name);
    if (name && form?.kind === 'rename') {
      // A shipped group confirmed under its translated name keeps its stored name, so it
      // goes on following the language.
      const g = groups.find((x) => x.id === form.groupId);
      const untouched = g !== undefined && name === nameOf(g) && name !== g.name;
      if (!untouched) props.onRenameGroup(form.groupId, name);
    }
    openForm(null, '');
  };
  const confirmSection = () => {
    if (!sectionTarget || !currentGroup) return;
    setSections(storeSection(pageStorage(), currentGroup.id, sectionTarget.symbol, sectionTarget.text));
    setSectionTarget(null);
  };
  const onImport = (request: WatchlistImportRequest) => {
    const id = props.onImportSymbols?.({ mode: request.mode, groupName: request.groupName, symbols: request.symbols }) ?? null;
    if (id && Object.keys(request.sections).length > 0) setSections(storeSections(pageStorage(), id, request.sections));
  };

  const canDelete = groups.length > 1;
  const groupSections = currentGroup ? (sections[currentGroup.id] ?? {}) : {};
  const flagCounts = FLAG_CYCLE.map((f) => [f, groupList.filter((s) => flags[s] === f).length] as const);
  const showFlagBar = filter !== null || flagCounts.some(([, n]) => n > 0);
  const rendered = displayed.slice(win.renderStart, win.renderEnd);
  const sortButton = (key: SortKey) => {
    const active = sorted && sortKey === key;
    const label = changeModeLabel(key, zh);
    const dir = active ? t(sort.direction === -1 ? 'watchlist.sortDescending' : 'watchlist.sortAscending') : '';
    return (
      <button
        type="button"
        className={`qx-wl-sort${active ? ' is-active' : ''}`}
        data-sort-key={key}
        aria-pressed={active}
        aria-label={dir ? `${label} · ${dir}` : label}
        onClick={() => setSort((s) => nextSort({ key: effectiveMode(s.key, modes), direction: s.direction }, key))}>
        {label}
        {active ? (sort.direction === -1 ? ' ↓' : ' ↑') : ''}
      </button>
    );
  };

  return (
    <aside className="qx-side-panel qx-wl" data-panel="watchlist" aria-label={t('wl.title')}>
      <div className="qx-wl-head">
        <span className="qx-wl-title">{t('wl.title')}</span>
        <span className="qx-wl-count" title={t('wl.countTooltip', { vis: viewport.length, total: displayed.length })}>
          {displayed.length}
        </span>
        <span className="qx-wl-head-actions">
          <button type="button" className="qx-wl-icon" title={t('wl.addSymbol')} aria-label={t('wl.addSymbol')} onClick={props.onOpenAddSymbol}>
            +
          </button>
          <button
            type="button"
            className="qx-wl-icon"
            title={t('wl.newGroup')}
            aria-label={t('wl.newGroup')}
            onClick={() => (form?.kind === 'new' ? openForm(null, '') : openForm({ kind: 'new' }, ''))}>
            ⊞
          </button>
          {props.onImportSymbols && (
            <button
              type="button"
              className="qx-wl-icon"
              title={t('watchlist.importTooltip')}
              aria-label={t('watchlist.importTooltip')}
              onClick={() => setImportOpen(true)}>
              ⇩
            </button>
          )}
          <button
            type="button"
            className={`qx-wl-icon qx-wl-edit${editMode ? ' is-active' : ''}`}
            title={editMode ? t('wl.doneEdit') : t('wl.editMode')}
            aria-pressed={editMode}
            onClick={() => {
              if (editMode && form?.kind === 'rename') openForm(null, '');
              setEditMode(!editMode);
            }}>
            {editMode ? t('wl.doneEdit') : t('wl.editMode')}
          </button>
          {props.onCollapse && (
            <button type="button" className="qx-wl-icon" title={t('wl.collapse')} aria-label={t('wl.collapse')} onClick={props.onCollapse}>
              »
            </button>
          )}
        </span>
      </div>

      <div className="qx-wl-tabs" role="tablist">
        {groups.map((g) => (
          <span key={g.id} className={`qx-wl-tab${g.id === groupId ? ' is-active' : ''}`}>
            <button
              type="button"
              role="tab"
              data-group-id={g.id}
              aria-selected={g.id === groupId}
              title={t('wl.groupHint', { name: nameOf(g), n: g.symbols.length })}
              onClick={() => props.onSelectGroup(g.id)}
              onDoubleClick={() => startRename(g)}
              onContextMenu={(e) => {
                e.preventDefault();
                props.onSelectGroup(g.id);
                setMenu({ kind: 'group', groupId: g.id, ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight) });
              }}>
              {nameOf(g)}
            </button>
            {editMode && canDelete && (
              <button type="button" className="qx-wl-tab-delete" title={t('wl.deleteGroup', { name: nameOf(g) })} aria-label={t('wl.deleteGroup', { name: nameOf(g) })} onClick={() => props.onDeleteGroup(g.id)}>
                ×
              </button>
            )}
          </span>
        ))}
      </div>

      {editMode && currentGroup && (
        <div className="qx-wl-editbar">
          <button type="button" className="qx-btn" onClick={() => startRename(currentGroup)}>
            {t('wl.renameShort')}
          </button>
          <button type="button" className="qx-btn" disabled={currentGroup.symbols.length === 0} onClick={() => props.onReorderSymbols(currentGroup.id, [])}>
            {t('wl.clearGroup')}
          </button>
          <button
            type="button"
            className="qx-btn qx-wl-delete-group"
            disabled={!canDelete}
            title={canDelete ? t('wl.deleteGroup', { name: nameOf(currentGroup) }) : t('wl.cannotDeleteLast')}
            onClick={() => canDelete && props.onDeleteGroup(currentGroup.id)}>
            {t('wl.deleteShort')}
          </button>
        </div>
      )}

      {form && (
        <div className="qx-wl-form">
          <input
            autoFocus
            className="qx-input"
            value={formText}
            placeholder={form.kind === 'new' ? t('wl.newGroupPlaceholder') : t('wl.renameGroupPlaceholder')}
            onChange={(e) => setFormText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (composing(e)) return;
              if (e.key === 'Enter') confirmForm();
              if (e.key === 'Escape') {
                e.stopPropagation();
                openForm(null, '');
              }
            }}
          />
          <button type="button" className="qx-btn" onClick={confirmForm}>
            {t('wl.ok')}
          </button>
        </div>
      )}

      {showFlagBar && (
        <div className="qx-wl-flagbar" role="group" aria-label={t('watchlist.flagFilter')}>
          <button type="button" className={`qx-wl-pill${filter === null ? ' is-active' : ''}`} onClick={() => setFilter(null)}>
            {t('watchlist.flagAll', { n: groupList.length })}
          </button>
          {flagCounts.map(([f, n]) =>
            n > 0 || filter === f ? (
              <button
                key={f}
                type="button"
                data-flag={f}
                className={`qx-wl-pill${filter === f ? ' is-active' : ''}`}
                title={t(FLAG_LABEL_KEYS[f])}
                onClick={() => setFilter(filter === f ? null : f)}>
                <span style={{ color: FLAG_COLORS[f] }}>●</span> {n}
              </button>
            ) : null,
          )}
        </div>
      )}

      {sectionTarget && (
        <div className="qx-wl-form">
          <input
            autoFocus
            className="qx-input"
            value={sectionTarget.text}
            placeholder={t('watchlist.sectionPlaceholder')}
            onChange={(e) => setSectionTarget({ ...sectionTarget, text: e.currentTarget.value })}
            onKeyDown={(e) => {
              if (composing(e)) return;
              if (e.key === 'Enter') confirmSection();
              if (e.key === 'Escape') {
                e.stopPropagation();
                setSectionTarget(null);
              }
            }}
          />
          <button type="button" className="qx-btn" onClick={confirmSection}>
            {t('wl.ok')}
          </button>
        </div>
      )}

      <div className="qx-wl-columns">
        <span>{t('wl.colSymbol')}</span>
        <span className="qx-wl-sorts">
          {sortButton('last')}
          {sortButton(changeMode)}
          <ToolbarPopover label={t('watchlist.changeMetric')} icon="▾" className="qx-wl-metric">
            {modes
              .filter((m) => m !== 'last')
              .map((m) => (
                <button
                  key={m}
                  type="button"
                  role="menuitemradio"
                  aria-checked={m === changeMode}
                  className="qx-popover-item"
                  onClick={() => {
                    setChangeMode(m);
                    if (sorted && sortKey !== 'last') setSort((s) => ({ ...s, key: m }));
                  }}>
                  {m === changeMode ? '✓ ' : ''}
                  {changeModeLabel(m, zh)}
                </button>
              ))}
          </ToolbarPopover>
        </span>
      </div>

      <div ref={listRef} className="qx-wl-list" role="listbox" aria-label={currentGroup ? nameOf(currentGroup) : t('wl.title')} onScroll={onScroll}>
        {displayed.length === 0 ? (
          <div className="qx-wl-empty">{t('wl.empty')}</div>
        ) : (
          <div className="qx-wl-spacer" style={{ height: win.totalHeight }}>
            <div className="qx-wl-rows" style={{ transform: `translateY(${win.offsetTop}px)` }}>
              {rendered.map((s) => (
                <WatchlistRow
                  key={s}
                  symbol={s}
                  board={board}
                  locale={locale}
                  displayName={names.get(s)}
                  flag={flags[s]}
                  section={!sorted && filter === null ? groupSections[s] : undefined}
                  planCount={planCountsBySymbol?.[s] ?? 0}
                  selected={s === activeSymbolId}
                  draggable={!sorted}
                  dragTarget={drag.target === s}
                  showGrip={editMode && !sorted}
                  editMode={editMode}
                  canRemove={currentGroup !== undefined}
                  removeTitle={t('wl.removeSymbol')}
                  {...rowHandlers}
                />
              ))}
            </div>
          </div>
        )}
      </div>

      {sorted && (
        <div className="qx-wl-footer">
          {t('watchlist.ranked', { n: rankedCount, total: filtered.length })}
        </div>
      )}

      {menu && (
        <div ref={menuRef} className="qx-wl-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          {menu.kind === 'symbol' ? (
            <>
              <div className="qx-wl-swatches">
                {FLAG_CYCLE.map((f) => (
                  <button
                    key={f}
                    type="button"
                    className={`qx-wl-swatch${flags[menu.symbol] === f ? ' is-current' : ''}`}
                    style={{ background: FLAG_COLORS[f] }}
                    title={t(FLAG_LABEL_KEYS[f])}
                    aria-label={t(FLAG_LABEL_KEYS[f])}
                    onClick={() => {
                      setFlag(menu.symbol, flags[menu.symbol] === f ? null : f);
                      setMenu(null);
                    }}
                  />
                ))}
                {flags[menu.symbol] && (
                  <button
                    type="button"
                    className="qx-wl-swatch-clear"
                    onClick={() => {
                      setFlag(menu.symbol, null);
                      setMenu(null);
                    }}>
                    ×
                  </button>
                )}
              </div>
              {!sorted && (
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setSectionTarget({ symbol: menu.symbol, text: groupSections[menu.symbol] ?? '' });
                    setMenu(null);
                  }}>
                  {t(groupSections[menu.symbol] ? 'watchlist.editSection' : 'watchlist.addSection')}
                </button>
              )}
              <button
                type="button"
                role="menuitem"
                disabled={sorted}
                onClick={() => {
                  if (currentGroup) props.onReorderSymbols(currentGroup.id, pinToTop(currentGroup.symbols, menu.symbol));
                  setMenu(null);
                }}>
                {t('wl.pinTop')}
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  if (currentGroup) props.onRemoveSymbol(currentGroup.id, menu.symbol);
                  setMenu(null);
                }}>
                {t('wl.removeSymbol')}
              </button>
            </>
          ) : (
            (() => {
              const g = groups.find((x) => x.id === menu.groupId);
              if (!g) return null;
              return (
                <>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      startRename(g);
                      setMenu(null);
                    }}>
                    {t('wl.renameGroup')}
                  </button>
                  {g.symbols.length > 0 && (
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        props.onReorderSymbols(g.id, []);
                        setMenu(null);
                      }}>
                      {t('wl.clearGroup')}
                    </button>
                  )}
                  {canDelete && (
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        props.onDeleteGroup(g.id);
                        setMenu(null);
                      }}>
                      {t('wl.deleteGroup', { name: nameOf(g) })}
                    </button>
                  )}
                </>
              );
            })()
          )}
        </div>
      )}

      <WatchlistImportDialog open={importOpen} currentGroupName={currentGroup ? nameOf(currentGroup) : ''} onClose={() => setImportOpen(false)} onImport={onImport} />
    </aside>
  );
}
