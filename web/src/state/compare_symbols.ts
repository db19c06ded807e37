// The rules of a pane's compared symbols and the scale mode that goes with them: a pane
// that compares shows percentages, and one that stops comparing goes back to a linear
// scale (a log scale the user chose stays).

import type { SymbolId } from '../model/records';
import type { PriceScaleMode } from '../../chart-engine/price_scale';

export const MAX_COMPARE_SYMBOLS = 4;

type CompareFields = { symbolId: SymbolId; scaleMode: PriceScaleMode; compareSymbols?: readonly SymbolId[] };
export type CompareChange = { compareSymbols: SymbolId[]; scaleMode: PriceScaleMode };

/** The list in order without empty entries, the main symbol and repeats, cut at four. */
export function normaliseCompareSymbols(main: SymbolId, list: readonly unknown[] | undefined): SymbolId[] {
  const out: SymbolId[] = [];
  for (const s of list ?? []) {
    if (typeof s !== 'string' || s === '' || s === main || out.includes(s)) continue;
    out.push(s);
    if (out.length === MAX_COMPARE_SYMBOLS) break;
  }
  return out;
}

/** Nothing when the symbol cannot join; else the longer list on a percentage scale. */
export function addCompareSymbol(pane: CompareFields, symbol: SymbolId): CompareChange | null {
  const list = normaliseCompareSymbols(pane.symbolId, pane.compareSymbols);
  if (symbol === '' || symbol === pane.symbolId || list.includes(symbol) || list.length >= MAX_COMPARE_SYMBOLS) return null;
  return { compareSymbols: [...list, symbol], scaleMode: 'PERCENTAGE' };
}

export function removeCompareSymbol(pane: CompareFields, symbol: SymbolId): CompareChange {
  const list = normaliseCompareSymbols(pane.symbolId, pane.compareSymbols).filter((s) => s !== symbol);
  return { compareSymbols: list, scaleMode: list.length === 0 && pane.scaleMode === 'PERCENTAGE' ? 'LINEAR' : pane.scaleMode };
}

export function clearCompareSymbols(pane: CompareFields): CompareChange {
  return { compareSymbols: [], scaleMode: pane.scaleMode === 'PERCENTAGE' ? 'LINEAR' : pane.scaleMode };
}

/** The list for a pane switching to `newMain`; a list emptied by the switch leaves percentages. */
export function rebaseCompareSymbols(pane: CompareFields, newMain: SymbolId): CompareChange {
  const before = normaliseCompareSymbols(pane.symbolId, pane.compareSymbols);
  const after = normaliseCompareSymbols(newMain, pane.compareSymbols);
  const emptied = before.length > 0 && after.length === 0;
  return { compareSymbols: after, scaleMode: emptied && pane.scaleMode === 'PERCENTAGE' ? 'LINEAR' : pane.scaleMode };
}

/** A symbol's code for messages: the third part of its id, else the whole id. */
export function symbolCode(symbolId: SymbolId): string {
  const parts = symbolId.split(':');
  return parts.length >= 3 && parts[2] ? parts[2] : symbolId;
}
