// One watchlist row. It renders only what does not change per tick; its price, change
// and volume cells are registered with the quote board, which writes quotes into them.

import { memo, useLayoutEffect, useRef, type DragEvent, type MouseEvent } from 'react';
import { venueLabel } from '../../chart-engine/domain';
import { usePreferences } from '../workspace/i18n/preferences';
import type { QuoteBoard, RowCells } from './quote_board';
import { FLAG_COLORS, FLAG_LABEL_KEYS, type WatchlistFlag } from './watchlist_store';
import { marketBadge } from './watchlist_logic';

export interface WatchlistRowProps {
  symbol: string;
  board: QuoteBoard;
  locale: string;
  displayName: string | undefined;
  flag: WatchlistFlag | undefined;
  section: string | undefined;
  planCount: number;
  selected: boolean;
  draggable: boolean;
  dragTarget: boolean;
  showGrip: boolean;
  editMode: boolean;
  canRemove: boolean;
  removeTitle: string;
  onSelect(symbol: string): void;
  onCycleFlag(symbol: string): void;
  onContextMenu(symbol: string, x: number, y: number): void;
  onRemove(symbol: string): void;
  onDragStart(symbol: string): void;
  onDragOver(symbol: string): void;
  onDragLeave(symbol: string): void;
  onDrop(symbol: string): void;
  onDragEnd(): void;
}

function rowName(symbol: string, displayName: string | undefined, locale: string): string {
  const [market = '', exchange = ''] = symbol.split(':');
  if (market === 'CRYPTO' && exchange && exchange !== 'BRIDGE') return venueLabel(exchange, locale);
  return displayName || exchange;
}

export const WatchlistRow = memo(function WatchlistRow(props: WatchlistRowProps) {
  const { symbol, board, locale, flag } = props;
  const { t } = usePreferences();
  const row = useRef<HTMLDivElement>(null);
  const price = useRef<HTMLSpanElement>(null);
  const priceSub = useRef<HTMLSpanElement>(null);
  const change = useRef<HTMLSpanElement>(null);
  const changeSub = useRef<HTMLSpanElement>(null);
  const volume = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    const cells: RowCells = {
      row: row.current!,
      price: price.current!,
      priceSub: priceSub.current!,
      change: change.current!,
      changeSub: changeSub.current!,
      volume: volume.current!,
    };
    board.register(symbol, cells);
    return () => board.unregister(symbol, cells);
  }, [board, symbol]);

  const badge = marketBadge(symbol);
  const code = symbol.split(':')[2] ?? symbol;
  const flagTitle = flag
    ? t('watchlist.flagCycle', { flag: t(FLAG_LABEL_KEYS[flag]) })
    : t('watchlist.flagAdd');
  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <div
      ref={row}
      className={`qx-wl-row${props.selected ? ' is-selected' : ''}${props.dragTarget ? ' is-drop-target' : ''}`}
      data-symbol={symbol}
      role="option"
      aria-selected={props.selected}
      draggable={props.draggable}
      onClick={() => props.onSelect(symbol)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onContextMenu(symbol, e.clientX, e.clientY);
      }}
      onDragStart={(e: DragEvent) => {
        if (!props.draggable) return;
        e.dataTransfer.setData('text/plain', symbol);
        e.dataTransfer.effectAllowed = 'move';
        props.onDragStart(symbol);
      }}
      onDragOver={(e: DragEvent) => {
        if (!props.draggable) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        props.onDragOver(symbol);
      }}
      onDragLeave={() => props.onDragLeave(symbol)}
      onDrop={(e: DragEvent) => {
        e.preventDefault();
        props.onDrop(symbol);
      }}
      onDragEnd={props.onDragEnd}>
      <div className="qx-wl-left">
        <div className="qx-wl-line">
          {props.section && <span className="qx-wl-section-chip">{props.section}</span>}
          {props.showGrip && <span className="qx-wl-grip" aria-hidden="true">⋮⋮</span>}
          <button
            type="button"
            className="qx-wl-flag"
            style={flag ? { color: FLAG_COLORS[flag] } : undefined}
            data-flag={flag ?? ''}
            title={flagTitle}
            aria-label={t('watchlist.flagAria')}
            onClick={(e) => {
              e.stopPropagation();
              props.onCycleFlag(symbol);
            }}>
            ●
          </button>
          <span className={`qx-wl-badge qx-wl-badge-${badge.market}`}>{badge.text}</span>
          <span className="qx-wl-code">{code}</span>
          {props.planCount > 0 && (
            <span className="qx-wl-plans" title={t('watchlist.activePlans', { n: props.planCount })}>
              ⚡{props.planCount}
            </span>
          )}
        </div>
        <div className="qx-wl-line qx-wl-sub">
          <span className="qx-wl-name" title={props.displayName ?? ''}>
            {rowName(symbol, props.displayName, locale)}
          </span>
          <span ref={volume} className="qx-wl-volume" />
        </div>
      </div>
      <div className="qx-wl-right">
        <div className="qx-wl-cell">
          <span ref={price} className="qx-wl-price">
            —
          </span>
          <span ref={priceSub} className="qx-wl-price-sub" />
        </div>
        <div className="qx-wl-cell">
          <span ref={change} className="qx-wl-change">
            —
          </span>
          <span ref={changeSub} className="qx-wl-change-sub" />
        </div>
      </div>
      {props.canRemove && (
        <button
          type="button"
          className={`qx-wl-remove${props.editMode ? ' is-visible' : ''}`}
          title={props.removeTitle}
          aria-label={props.removeTitle}
          onClick={(e) => {
            stop(e);
            props.onRemove(symbol);
          }}>
          ×
        </button>
      )}
    </div>
  );
});
