// Where the page meets the shell: the internals object that /shell.js defines before
// any bundle runs, and the one bridge per page built from it.

import { Bridge, type PageHooks, type Transport, type TransportEvents } from './bridge';
import type { ProbeAnswer, ReconnectEnv } from './connection';
import { browserNoticeEnv, deliverNotice } from './notices';
import { ownPageAddress } from './url';
import { ipcUrlForWindow, MAIN_WINDOW_ID, windowIdFromQuery } from './window_identity';

export interface ShellInternals {
  /** This window's label: "main" or "qx-win-N". */
  readonly label: string;
  /** The page's bridge socket address, ws://127.0.0.1:PORT/ipc?window=LABEL. */
  readonly ipcUrl: string;
}

declare global {
  interface Window {
    __ORVEX_SHELL__?: ShellInternals;
  }
}

export function shellInternals(): ShellInternals | null {
  if (typeof window === 'undefined') return null;
  const s = window.__ORVEX_SHELL__;
  if (typeof s !== 'object' || s === null) return null;
  if (typeof s.label !== 'string' || typeof s.ipcUrl !== 'string') return null;
  return s;
}

/** True when the page runs inside the desktop shell (window or browser mode). */
export function isDesktopShell(): boolean {
  return shellInternals() !== null;
}

/** Rejection of every call made outside the desktop shell. */
export const NOT_IN_SHELL = 'not running inside the desktop shell';

function webSocketTransport(url: string, events: TransportEvents): Transport {
  let ws: WebSocket;
  try {
    ws = new WebSocket(url);
  } catch {
    // The bridge expects the close to come after the factory returns, as a real
    // socket's would.
    queueMicrotask(() => events.closed());
    return { send() {}, close() {} };
  }
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => events.open();
  ws.onmessage = (e: MessageEvent) => {
    if (typeof e.data === 'string') events.text(e.data);
    else if (e.data instanceof ArrayBuffer) events.binary(e.data);
  };
  // An error is always followed by close; close alone ends the connection.
  ws.onclose = () => events.closed();
  return {
    send: (f) => ws.send(f),
    close: () => ws.close(),
  };
}

/** What the page asks for to learn whether the core still lets it in: tiny and never cached. */
export const PROBE_PATH = '/shell.js';
/** A core that has not answered by then counts as out of reach for this try. */
export const PROBE_TIMEOUT_MS = 5_000;

async function probeCore(): Promise<ProbeAnswer> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  try {
    const answer = await fetch(PROBE_PATH, { cache: 'no-store', credentials: 'same-origin', signal: abort.signal });
    void answer.body?.cancel().catch(() => undefined);
    // Whatever answers without letting the page in is not the core this page knew: a
    // restarted one refuses the old cookie ("Open the address that Orvex printed...").
    return answer.ok ? 'accepted' : 'refused';
  } catch {
    return 'unreachable';
  } finally {
    clearTimeout(timer);
  }
}

const reconnectEnv: ReconnectEnv = {
  probe: probeCore,
  later(fn, ms) {
    setTimeout(fn, ms);
  },
  now: () => Date.now(),
};

const pageHooks: PageHooks = {
  openWindow(label, url) {
    const target = ownPageAddress(url, window.location.href);
    if (!target) {
      console.warn('[Orvex] refused to open a window outside our own pages');
      return;
    }
    // Named by its label, so asking again for the same window reuses its tab.
    window.open(target, label);
  },
  closeWindow() {
    window.close();
  },
  warn(message) {
    console.warn(message);
  },
  notify(notice, clicked) {
    return deliverNotice(notice, browserNoticeEnv, clicked);
  },
  recovered() {
    window.location.reload();
  },
};

let bridge: Bridge | null = null;

/** The page's bridge, created on first use; null outside the desktop shell. */
export function currentBridge(): Bridge | null {
  if (bridge) return bridge;
  const s = shellInternals();
  if (!s) return null;
  // The shell script names an unnamed detached page "main"; it must connect as itself.
  const own = windowIdFromQuery(window.location.search);
  const url = s.label === MAIN_WINDOW_ID && own !== MAIN_WINDOW_ID ? ipcUrlForWindow(s.ipcUrl, own) : s.ipcUrl;
  bridge = new Bridge(url, webSocketTransport, pageHooks, reconnectEnv);
  return bridge;
}
