/**
 * Whether an address may go to the system's default handler: only web pages over TLS
 * and mail addresses leave the program. The core checks again with its own allow-list;
 * this check keeps other schemes (file:, javascript:, custom handlers) from ever being
 * asked for.
 */
export function isOpenableUrl(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  const head = url.slice(0, 8).toLowerCase();
  const https = head.startsWith('https://');
  if (!https && !head.startsWith('mailto:')) return false;
  // A control character inside an address handed to another program is never meant.
  if (/[\u0000-\u001f\u007f]/.test(url)) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return https ? parsed.hostname.length > 0 : parsed.pathname.length > 0;
}

/**
 * The absolute address of a window the core asks the page to open, or null when it is
 * not on the page's own origin: the core only ever opens our own pages, so anything
 * else is refused rather than followed.
 */
export function ownPageAddress(url: string, pageHref: string): string | null {
  let base: URL;
  let target: URL;
  try {
    base = new URL(pageHref);
    target = new URL(url, base);
  } catch {
    return null;
  }
  return target.origin === base.origin ? target.href : null;
}
