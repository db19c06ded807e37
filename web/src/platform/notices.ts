// Notifications that the core hands to the page because the machine has no desktop
// notification service (a browser tab on a server, a desktop without a notification
// daemon). The page shows each one as an in-page toast, and also as a browser
// notification once the user allowed them; the browser is asked once, the first time a
// notification arrives. The core learns which way it went, for the plan's receipt.

import { pageStorage as storage } from './storage';

/** A notification as the core sends it in {"t":"notify",…}. */
export interface PageNotice {
  id: number;
  title: string;
  body: string;
  silent: boolean;
}

/** Which way the page showed a notice; "none" when it could not show it at all. */
export type NoticeRoute = 'browser' | 'toast' | 'none';

export type BrowserPermission = 'granted' | 'denied' | 'default' | 'unsupported';

/** What delivery needs from the browser, so the decisions are tested without one. */
export interface NoticeEnv {
  permission(): BrowserPermission;
  /** Asks the user; resolves with the answer. */
  requestPermission(): Promise<BrowserPermission>;
  /** Shows a browser notification; false when the browser refused to make one. */
  showBrowser(notice: PageNotice, onClick: () => void): boolean;
  /** Whether this page's origin asked the user before (kept in local storage). */
  askedBefore(): boolean;
  markAsked(): void;
  /** Shows the in-page toast; false when no page component is there to show it. */
  toast(notice: PageNotice, onClick: () => void): boolean;
  /** Resolves after `ms`: how long an unanswered question may hold the answer back. */
  delay(ms: number): Promise<void>;
}

/** How long the answer to the permission question may hold up the core's answer. */
export const PERMISSION_WAIT_MS = 6000;

/**
 * Shows one notice and answers which way it went. The toast goes up at once. The
 * browser notification goes with it when allowed; on the very first notice the user is
 * asked, and a quick yes still shows this notice in the browser's way.
 */
export async function deliverNotice(notice: PageNotice, env: NoticeEnv, onClick: () => void): Promise<NoticeRoute> {
  const toasted = env.toast(notice, onClick);
  let permission = env.permission();
  if (permission === 'default' && !env.askedBefore()) {
    env.markAsked();
    const answer = env.requestPermission().catch((): BrowserPermission => 'default');
    permission = await Promise.race([answer, env.delay(PERMISSION_WAIT_MS).then((): BrowserPermission => 'default')]);
  }
  if (permission === 'granted' && env.showBrowser(notice, onClick)) return 'browser';
  return toasted ? 'toast' : 'none';
}

/** The local-storage key that remembers that this origin asked for permission once. */
export const ASKED_KEY = 'orvex.notifications.asked.v1';

type ToastHost = (notice: PageNotice, onClick: () => void) => void;
const toastHosts = new Set<ToastHost>();

/** Registers the component that shows notices in the page; answers its unregistration. */
export function onPageNotice(host: ToastHost): () => void {
  toastHosts.add(host);
  return () => {
    toastHosts.delete(host);
  };
}

/** The browser's own answers, for the page. */
export const browserNoticeEnv: NoticeEnv = {
  permission() {
    if (typeof Notification === 'undefined') return 'unsupported';
    return Notification.permission;
  },
  async requestPermission() {
    if (typeof Notification === 'undefined') return 'unsupported';
    return Notification.requestPermission();
  },
  showBrowser(notice, onClick) {
    try {
      const n = new Notification(notice.title, { body: notice.body, silent: notice.silent, tag: `orvex-${notice.id}` });
      n.onclick = () => {
        window.focus();
        n.close();
        onClick();
      };
      return true;
    } catch {
      return false;
    }
  },
  askedBefore() {
    try {
      return storage()?.getItem(ASKED_KEY) === '1';
    } catch {
      return false;
    }
  },
  markAsked() {
    try {
      storage()?.setItem(ASKED_KEY, '1');
    } catch {
      // Without storage the question may come again next time; nothing else is lost.
    }
  },
  toast(notice, onClick) {
    for (const host of toastHosts) host(notice, onClick);
    return toastHosts.size > 0;
  },
  delay(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  },
};

/** How the page would show a notification now, for the user to read. */
export function pageNoticePermission(): BrowserPermission {
  return browserNoticeEnv.permission();
}
