// What a plan's quantity is counted in, and how big a new plan starts. Equities trade in
// shares; a crypto pair trades in units of its base asset, often fractions of one, so
// "Shares" and "sh" would be wrong words there, and one unit of BTC can be several times
// a whole account.
//
//   quantityWords('CRYPTO:BINANCE:BTCUSDT', t).amount(0.05)       // '0.05 BTC'
//   defaultPlanQuantity('CRYPTO:BINANCE:BTCUSDT', 95800, null, { equity: 10000, currency: 'USD', maxRiskPct: 2 })   // 0.0208

import type { Translate } from '../workspace/i18n/translate';
import { formatPlanPrice } from './plan_format';
import type { PlanAccount } from '../model/plans';

/** Quote assets a pair's code may end with, longest first so FDUSD is not read as ...USD. */
const QUOTE_ASSETS: readonly string[] = ['FDUSD', 'USDT', 'USDC', 'BUSD', 'TUSD', 'USDE', 'DAI', 'USD', 'EUR', 'TRY', 'BRL', 'BTC', 'ETH', 'BNB'];

export const isCryptoSymbol = (symbol: string): boolean => symbol.startsWith('CRYPTO:');

/**
 * The base asset of a crypto pair from its code: "BTCUSDT" and "BTC-USDT-SWAP" are BTC.
 * A code that names no known quote asset is its own unit.
 */
export function baseAssetOf(symbol: string): string {
  const code = symbol.split(':')[2] ?? symbol;
  const head = code.split(/[-_/]/)[0] ?? code;
  for (const quote of QUOTE_ASSETS) {
    if (head.length > quote.length && head.endsWith(quote)) return head.slice(0, -quote.length);
  }
  return head !== '' ? head : code;
}

export interface QuantityWords {
  /** The quantity field of a quick entry and of a fixed-size take-profit. */
  qty: string;
  initialQty: string;
  addQty: string;
  /** The take-profit sizing that closes a fixed quantity. */
  fixedQty: string;
  initialQtyInvalid: string;
  addQtyInvalid: string;
  /** A quantity with its unit: "15股" / "15sh", or "0.05 BTC". */
  amount(qty: number): string;
}

export function quantityWords(symbol: string, t: Translate): QuantityWords {
  if (!isCryptoSymbol(symbol)) {
    return {
      qty: t('planUnits.shares'),
      initialQty: t('planUnits.initialShares'),
      addQty: t('planUnits.addShares'),
      fixedQty: t('planUnits.fixedShares'),
      initialQtyInvalid: t('planUnits.initialSharesInvalid'),
      addQtyInvalid: t('planUnits.addSharesInvalid'),
      amount: (qty) => t('planUnits.shareAmount', { qty: formatPlanPrice(qty) }),
    };
  }
  const unit = baseAssetOf(symbol);
  return {
    qty: t('planUnits.coinQty', { unit }),
    initialQty: t('planUnits.initialCoinQty', { unit }),
    addQty: t('planUnits.addCoinQty', { unit }),
    fixedQty: t('planUnits.fixedCoinQty'),
    initialQtyInvalid: t('planUnits.initialCoinInvalid'),
    addQtyInvalid: t('planUnits.addCoinInvalid'),
    amount: (qty) => `${formatPlanPrice(qty)} ${unit}`,
  };
}

/** The stop distance assumed while a plan has no stop: the one the stop box starts with. */
const DEFAULT_STOP_DISTANCE = 0.1;
const DEFAULT_RISK_PCT = 2;
/** The smallest quantity the workbench accepts. */
const MIN_QTY = 0.0001;

function floorToSignificant(q: number, digits: number): number {
  const step = 10 ** (Math.floor(Math.log10(q)) + 1 - digits);
  const decimals = Math.max(0, -Math.round(Math.log10(step)));
  return Number((Math.floor(q / step + 1e-9) * step).toFixed(Math.min(20, decimals)));
}

/**
 * The quantity a new plan starts with: the size at which a stop-out loses the account's
 * risk threshold (at the plan's stop, or 10 % away while it has none), never more than the
 * account can pay for. Whole shares for equities (at least one), three significant
 * digits of the base asset for crypto. Null when entry or account are unknown.
 */
export function defaultPlanQuantity(symbol: string, entry: number | null | undefined, stop: number | null | undefined, account: PlanAccount | null | undefined): number | null {
  if (typeof entry !== 'number' || !Number.isFinite(entry) || entry <= 0) return null;
  const equity = account?.equity;
  if (typeof equity !== 'number' || !Number.isFinite(equity) || equity <= 0) return null;
  const riskPct = typeof account?.maxRiskPct === 'number' && account.maxRiskPct > 0 ? account.maxRiskPct : DEFAULT_RISK_PCT;
  const distance = typeof stop === 'number' && Number.isFinite(stop) && stop > 0 && stop !== entry ? Math.abs(entry - stop) : entry * DEFAULT_STOP_DISTANCE;
  const size = Math.min((equity * riskPct) / 100 / distance, equity / entry);
  if (!isCryptoSymbol(symbol)) return Math.max(1, Math.floor(size + 1e-9));
  return size < MIN_QTY ? MIN_QTY : floorToSignificant(size, 3);
}
