// Texts of the error view, kept pure: which language it speaks and what the details and
// the copied report hold.

export interface CaughtError {
  name?: unknown;
  message?: unknown;
  stack?: unknown;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/**
 * The error view's language: the stored interface language when it is "zh" or "en",
 * otherwise the browser's. It sits outside the preference provider, which may be what
 * failed.
 */
export function boundaryLocale(stored: string | null, browserLanguage: string | undefined): 'zh' | 'en' {
  if (stored === 'zh' || stored === 'en') return stored;
  return (browserLanguage ?? '').toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

/** The storage-error page follows the browser's language only. */
export function storageErrorLocale(browserLanguage: string | undefined): 'zh' | 'en' {
  return (browserLanguage ?? '').startsWith('zh') ? 'zh' : 'en';
}

export function errorDetails(error: CaughtError, componentStack: string | null): string {
  let out = `${text(error.name)}: ${text(error.message)}`;
  if (text(error.stack)) out += `\n\n${text(error.stack)}`;
  if (componentStack) out += `\n\nComponent Stack:${componentStack}`;
  return out;
}

export function errorReport(error: CaughtError, componentStack: string | null): string {
  const parts = [
    `Orvex UI Error: ${text(error.name) || 'Error'}: ${text(error.message) || 'Unknown error'}`,
    text(error.stack),
    componentStack ? `\nComponent Stack:${componentStack}` : '',
  ];
  return parts.filter((p) => p.length > 0).join('\n');
}
