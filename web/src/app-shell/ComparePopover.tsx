// The compare popover under the top bar's compare pill: the symbols overlaid on the
// active pane, each removable, "clear all", and the way to the symbol search for more.
// It holds no state; the list and every change belong to the shell. It never adds a
// symbol itself, and at the limit its add button is disabled, so a fifth symbol cannot
// be asked for from here.

import { useLayoutEffect, useState } from 'react';
import { Popover } from '../components/Popover';
import { usePreferences } from '../workspace/i18n/preferences';
import { compareColor, compareLabel, symbolVenueLabel } from '../chart-pane/pane_format';
import { MAX_COMPARE_SYMBOLS } from '../state/compare_symbols';
import { useFollowTopBar } from '../workspace/use_topbar_anchor';
import './compare_popover.css';

export interface ComparePopoverProps {
  open: boolean;
  symbols: readonly string[];
  onClose: () => void;
  onAddMore: () => void;
  onRemove: (symbolId: string) => void;
  onClearAll: () => void;
}

const PILL_WRAP = '.qx-compare-trigger-wrap';
/** The top bar's "more" button, which holds the pill while the bar has no room for it. */
const MORE = '.qx-topbar-more';
const GAP_PX = 6;

const shown = (el: Element | null) => (el && el.getClientRects().length > 0 ? el : null);

/**
 * Where the popover sits: 6 px below the pill, its left edge on the pill's; or, while the
 * pill is in the "more" menu, below the "more" button, its right edge on the button's.
 */
interface Anchor {
  top: number;
  left?: number;
  right?: number;
}

const sameAnchor = (a: Anchor | null, b: Anchor | null) =>
  a === b || (a !== null && b !== null && a.top === b.top && a.left === b.left && a.right === b.right);

function anchorBelowPill(): Anchor | null {
  const pill = shown(document.querySelector(PILL_WRAP));
  if (pill) {
    const r = pill.getBoundingClientRect();
    return { top: r.bottom + GAP_PX, left: r.left };
  }
  const more = shown(document.querySelector(MORE));
  if (!more) return null;
  const r = more.getBoundingClientRect();
  return { top: r.bottom + GAP_PX, right: window.innerWidth - r.right };
}

export function ComparePopover({ open, symbols, onClose, onAddMore, onRemove, onClearAll }: ComparePopoverProps) {
  const { t, locale } = usePreferences();
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const visible = open && symbols.length > 0;

  // Placed before the first paint, then again whenever the bar moves the pill.
  const place = () => setAnchor((was) => {
    const now = anchorBelowPill();
    return sameAnchor(was, now) ? was : now;
  });
  useLayoutEffect(() => {
    if (visible) place();
  }, [visible]);
  useFollowTopBar(visible, place);

  if (!visible) return null;
  const full = symbols.length >= MAX_COMPARE_SYMBOLS;
  return (
    <Popover
      className="qx-compare-popover"
      label={t('compare.dialog')}
      anchor={() => shown(document.querySelector(PILL_WRAP)) ?? document.querySelector(MORE)}
      onClose={onClose}
      style={anchor ? { top: anchor.top, left: anchor.left ?? 'auto', right: anchor.right ?? 'auto' } : undefined}
      onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-compare-head">
        <span className="qx-compare-title">
          {t('compare.title')}
          <span className="qx-compare-count">{` (${symbols.length}/${MAX_COMPARE_SYMBOLS})`}</span>
        </span>
        <button
          type="button"
          className="qx-compare-clear"
          onClick={() => {
            onClearAll();
            onClose();
          }}>
          {t('compare.clearAll')}
        </button>
      </div>
      <ul className="qx-compare-list">
        {symbols.map((s, i) => {
          const code = compareLabel(s);
          const remove = t('compare.remove', { code });
          return (
            <li key={s} className="qx-compare-item" data-symbol={s}>
              <span className="qx-compare-dot" style={{ background: compareColor(i) }} aria-hidden="true" />
              <span className="qx-compare-code">{code}</span>
              <span className="qx-compare-venue">{symbolVenueLabel(s, locale)}</span>
              <button
                type="button"
                className="qx-compare-remove"
                title={remove}
                aria-label={remove}
                onClick={() => {
                  const last = symbols.length === 1;
                  onRemove(s);
                  if (last) onClose();
                }}>
                <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
                  <path d="M2 2l6 6M8 2l-6 6" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
                </svg>
              </button>
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        className="qx-compare-add"
        disabled={full}
        onClick={() => {
          if (full) return;
          onClose();
          onAddMore();
        }}>
        {full ? t('compare.full', { max: MAX_COMPARE_SYMBOLS }) : t('compare.add')}
      </button>
    </Popover>
  );
}
