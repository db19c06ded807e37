// The number formats of the plan workbench and its risk preview. Every format shows "—"
// for a value that is missing or not finite, so an empty input never prints "NaN".

const finite = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

const grouped = (v: number, decimals: number): string =>
  v.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });

/** "+1,234.50 USD" (signed), "-12.00 USD", "1,234.50 USD". */
export function formatMoney(value: number | null | undefined, currency: string, signed = false): string {
  if (!finite(value)) return '—';
  const sign = value < 0 ? '-' : signed && value > 0 ? '+' : '';
  return `${sign}${grouped(Math.abs(value), 2)} ${currency}`;
}

/** "+2.5%" (signed by default), "-1.0%". */
export function formatPercent(value: number | null | undefined, signed = true): string {
  if (!finite(value)) return '—';
  return `${signed && value > 0 ? '+' : ''}${value.toFixed(1)}%`;
}

/** At most 4 decimals, trailing zeros removed: 731.5, 0.0001, 120. */
export function formatPlanPrice(value: number | null | undefined): string {
  if (!finite(value)) return '—';
  const text = value.toFixed(4);
  return text.includes('.') ? text.replace(/\.?0+$/, '') : text;
}

/** An equity with digit grouping and no forced decimals: 12,500 or 10,000.5. */
export function formatEquity(value: number | null | undefined): string {
  if (!finite(value)) return '—';
  return value.toLocaleString('en-US', { maximumFractionDigits: 2 });
}
