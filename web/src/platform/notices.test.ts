import { describe, expect, it } from 'vitest';
import { deliverNotice, PERMISSION_WAIT_MS, type BrowserPermission, type NoticeEnv, type PageNotice } from './notices';

const notice: PageNotice = { id: 3, title: '止盈 · TP · BTC', body: 'BTCUSDT · BINANCE · 15m @ 110', silent: false };

interface Case {
  name: string;
  permission: BrowserPermission;
  asked: boolean;
  answer?: BrowserPermission | 'never';
  browserWorks?: boolean;
  toastHost?: boolean;
  via: string;
  asks: boolean;
  browserShown: boolean;
}

const cases: Case[] = [
  { name: 'allowed: browser notification', permission: 'granted', asked: true, via: 'browser', asks: false, browserShown: true },
  { name: 'refused: toast only', permission: 'denied', asked: true, via: 'toast', asks: false, browserShown: false },
  { name: 'no Notification API: toast only', permission: 'unsupported', asked: false, via: 'toast', asks: false, browserShown: false },
  { name: 'first notice, user allows: browser', permission: 'default', asked: false, answer: 'granted', via: 'browser', asks: true, browserShown: true },
  { name: 'first notice, user refuses: toast', permission: 'default', asked: false, answer: 'denied', via: 'toast', asks: true, browserShown: false },
  { name: 'first notice, user does not answer: toast', permission: 'default', asked: false, answer: 'never', via: 'toast', asks: true, browserShown: false },
  { name: 'asked once already and dismissed: not asked again', permission: 'default', asked: true, via: 'toast', asks: false, browserShown: false },
  { name: 'browser refuses to make one: toast', permission: 'granted', asked: true, browserWorks: false, via: 'toast', asks: false, browserShown: false },
  { name: 'no toast host and no permission: none', permission: 'denied', asked: true, toastHost: false, via: 'none', asks: false, browserShown: false },
  { name: 'no toast host but allowed: browser', permission: 'granted', asked: true, toastHost: false, via: 'browser', asks: false, browserShown: true },
];

describe('deliverNotice', () => {
  it.each(cases)('$name', async (c) => {
    let asked = c.asked;
    let requests = 0;
    let browserShown = 0;
    let toasts = 0;
    let waited = 0;
    const env: NoticeEnv = {
      permission: () => c.permission,
      requestPermission: () => {
        requests++;
        return c.answer === 'never' ? new Promise(() => {}) : Promise.resolve(c.answer ?? 'default');
      },
      showBrowser: () => {
        if (c.browserWorks === false) return false;
        browserShown++;
        return true;
      },
      askedBefore: () => asked,
      markAsked: () => {
        asked = true;
      },
      toast: () => {
        if (c.toastHost === false) return false;
        toasts++;
        return true;
      },
      delay: (ms) => {
        waited = ms;
        return Promise.resolve();
      },
    };
    const via = await deliverNotice(notice, env, () => {});
    expect(via).toBe(c.via);
    expect(requests).toBe(c.asks ? 1 : 0);
    expect(browserShown > 0).toBe(c.browserShown);
    expect(toasts).toBe(c.toastHost === false ? 0 : 1);
    if (c.asks) {
      expect(asked).toBe(true);
      expect(waited).toBe(PERMISSION_WAIT_MS);
    }
  });
});
