// Which window this page is. The main window is "main"; a detached chart window is the
// label the core gave it ("qx-win-N"), carried in the page address as `windowId`. A page
// whose address says it is detached but names no window of its own must not pass for the
// main window: it would take over the main window's sync-bus subscription, quote watcher
// and chart sessions, which the core keys by window id. Such a page gets an id of its own
// for this page's life, used for its bridge connection too.

export const MAIN_WINDOW_ID = 'main';

let unnamedPageId: string | null = null;

function freshPageId(): string {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  // Never "main" and never a "qx-win-" label: the core hands those out, not the page.
  return `page-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** The id of an unnamed detached page; the same for every caller on this page. */
export function unnamedDetachedId(): string {
  unnamedPageId ??= freshPageId();
  return unnamedPageId;
}

/** This page's window id from its query string. */
export function windowIdFromQuery(search: string): string {
  const q = new URLSearchParams(search);
  const named = (q.get('windowId') ?? '').trim();
  const id = named.length > 0 ? named : MAIN_WINDOW_ID;
  if (q.get('detached') === '1' && id === MAIN_WINDOW_ID) return unnamedDetachedId();
  return id;
}

/** The bridge address for a page whose own id is not the label the shell script read. */
export function ipcUrlForWindow(ipcUrl: string, windowId: string): string {
  try {
    const u = new URL(ipcUrl);
    u.searchParams.set('window', windowId);
    return u.href;
  } catch {
    return ipcUrl;
  }
}
