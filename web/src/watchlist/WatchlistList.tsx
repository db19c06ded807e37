// The watchlist's rows: a virtual list, so only the rows near the visible ones exist in
// the page, moved into place under a spacer as tall as the whole list.

import type { RefObject } from 'react';
import type { QuoteBoard } from './quote_board';
import type { VirtualWindow } from './watchlist_logic';
import { WatchlistRow, type WatchlistRowProps } from './WatchlistRow';
import type { FlagMap } from './watchlist_store';

type RowHandlers = Pick<
  WatchlistRowProps,
  'onSelect' | 'onCycleFlag' | 'onContextMenu' | 'onRemove' | 'onDragStart' | 'onDragOver' | 'onDragLeave' | 'onDrop' | 'onDragEnd'
>;

export interface WatchlistListProps {
  listRef: RefObject<HTMLDivElement | null>;
  label: string;
  emptyText: string;
  removeTitle: string;
  onScroll(): void;
  /** How many rows the list has; `rows` are the ones rendered of them. */
  count: number;
  rows: readonly string[];
  win: VirtualWindow;
  board: QuoteBoard;
  locale: string;
  names: ReadonlyMap<string, string>;
  flags: FlagMap;
  /** Section titles to show, or null when the list is sorted or filtered. */
  sections: Readonly<Record<string, string>> | null;
  planCounts: Readonly<Record<string, number>> | undefined;
  activeSymbolId: string;
  sorted: boolean;
  editMode: boolean;
  dragTarget: string | null;
  canRemove: boolean;
  handlers: RowHandlers;
}

export function WatchlistList(props: WatchlistListProps) {
  const { listRef, win, sections, planCounts, sorted, editMode } = props;
  return (
    <div ref={listRef} className="qx-wl-list" role="listbox" aria-label={props.label} onScroll={props.onScroll}>
      {props.count === 0 ? (
        <div className="qx-wl-empty">{props.emptyText}</div>
      ) : (
        <div className="qx-wl-spacer" style={{ height: win.totalHeight }}>
          <div className="qx-wl-rows" style={{ transform: `translateY(${win.offsetTop}px)` }}>
            {props.rows.map((s) => (
              <WatchlistRow
                key={s}
                symbol={s}
                board={props.board}
                locale={props.locale}
                displayName={props.names.get(s)}
                flag={props.flags[s]}
                section={sections ? sections[s] : undefined}
                planCount={planCounts?.[s] ?? 0}
                selected={s === props.activeSymbolId}
                draggable={!sorted}
                dragTarget={props.dragTarget === s}
                showGrip={editMode && !sorted}
                editMode={editMode}
                canRemove={props.canRemove}
                removeTitle={props.removeTitle}
                {...props.handlers}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
