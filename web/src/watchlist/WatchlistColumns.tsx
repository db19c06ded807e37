// The watchlist's controls above the rows: the one-line form that names a group or a
// section title, the flag filter pills, and the column header whose buttons sort the
// list and pick the change metric.

import type { KeyboardEvent } from 'react';
import type { Translate } from '../workspace/i18n/translate';
import { changeModeLabel, type ChangeMode } from '../workspace/quote_format';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import type { SortKey } from './watchlist_logic';
import type { SortState } from './watchlist_panel_state';
import { FLAG_COLORS, FLAG_LABEL_KEYS, type WatchlistFlag } from './watchlist_store';

const composing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

export interface WatchlistTextFormProps {
  value: string;
  placeholder: string;
  okText: string;
  onChange(text: string): void;
  onConfirm(): void;
  onCancel(): void;
}

/** Enter confirms and Escape cancels, but not while an input method is composing. */
export function WatchlistTextForm({ value, placeholder, okText, onChange, onConfirm, onCancel }: WatchlistTextFormProps) {
  return (
    <div className="qx-wl-form">
      <input
        autoFocus
        className="qx-input"
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (composing(e)) return;
          if (e.key === 'Enter') onConfirm();
          if (e.key === 'Escape') {
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <button type="button" className="qx-btn" onClick={onConfirm}>
        {okText}
      </button>
    </div>
  );
}

export interface WatchlistFlagBarProps {
  t: Translate;
  filter: WatchlistFlag | null;
  total: number;
  counts: readonly (readonly [WatchlistFlag, number])[];
  onPick(flag: WatchlistFlag | null): void;
}

export function WatchlistFlagBar({ t, filter, total, counts, onPick }: WatchlistFlagBarProps) {
  return (
    <div className="qx-wl-flagbar" role="group" aria-label={t('watchlist.flagFilter')}>
      <button type="button" className={`qx-wl-pill${filter === null ? ' is-active' : ''}`} onClick={() => onPick(null)}>
        {t('watchlist.flagAll', { n: total })}
      </button>
      {counts.map(([f, n]) =>
        n > 0 || filter === f ? (
          <button key={f} type="button" data-flag={f} className={`qx-wl-pill${filter === f ? ' is-active' : ''}`} title={t(FLAG_LABEL_KEYS[f])} onClick={() => onPick(f)}>
            <span style={{ color: FLAG_COLORS[f] }}>●</span> {n}
          </button>
        ) : null,
      )}
    </div>
  );
}

export interface WatchlistColumnsProps {
  t: Translate;
  zh: boolean;
  sort: SortState;
  sorted: boolean;
  sortKey: SortKey;
  changeMode: ChangeMode;
  modes: readonly ChangeMode[];
  onSortBy(key: SortKey): void;
  onPickChangeMode(mode: ChangeMode): void;
}

export function WatchlistColumns({ t, zh, sort, sorted, sortKey, changeMode, modes, onSortBy, onPickChangeMode }: WatchlistColumnsProps) {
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
        onClick={() => onSortBy(key)}>
        {label}
        {active ? (sort.direction === -1 ? ' ↓' : ' ↑') : ''}
      </button>
    );
  };
  return (
    <div className="qx-wl-columns">
      <span>{t('wl.colSymbol')}</span>
      <span className="qx-wl-sorts">
        {sortButton('last')}
        {sortButton(changeMode)}
        <ToolbarPopover label={t('watchlist.changeMetric')} icon="▾" className="qx-wl-metric">
          {modes
            .filter((m) => m !== 'last')
            .map((m) => (
              <button key={m} type="button" role="menuitemradio" aria-checked={m === changeMode} className="qx-popover-item" onClick={() => onPickChangeMode(m)}>
                {m === changeMode ? '✓ ' : ''}
                {changeModeLabel(m, zh)}
              </button>
            ))}
        </ToolbarPopover>
      </span>
    </div>
  );
}
