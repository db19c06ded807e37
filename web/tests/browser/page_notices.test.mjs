// Desktop alerts on a machine without a session bus, through the real orvex and
// Chromium: "Test alert" goes to the page, which shows a toast and, once the browser
// allows notifications, a browser notification; the panel says in words which way it
// went. The core is pointed at a bus address where nothing listens.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { acceptLegalDocuments } from './harness.mjs';
import { BRIDGE_SYMBOLS, openShell, paneDoc, panesReady, screenshot, startBridgeKit, tabsDoc } from './ui_kit.mjs';

let kit;

before(async () => {
  kit = await startBridgeKit({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvex-no-session-bus' } });
});

after(async () => {
  await kit?.close();
});

async function openDesk(locale, { allow }) {
  const context = await kit.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: locale === 'zh' ? 'zh-CN' : 'en-US' });
  if (allow) await context.grantPermissions(['notifications'], { origin: kit.orvex.origin });
  await acceptLegalDocuments(context);
  await context.addCookies(await kit.context.cookies());
  const opened = await openShell(kit, { context, locale, tabs: tabsDoc([paneDoc('p1', BRIDGE_SYMBOLS[0].id, '1h')]) });
  await panesReady(opened.page, 1);
  // The trade desk is the rail's second button.
  await opened.page.locator('.qx-side-rail button').nth(1).click();
  const panel = opened.page.locator('.qx-plan-sidebar');
  await panel.waitFor();
  return { ...opened, panel, context };
}

/**
 * What a person may reach for while a notice shows, and which of it the notice covers:
 * measured in one step, since the notice leaves by itself after a few seconds.
 */
async function coveredControls(page, notice) {
  const box = await notice.boundingBox();
  const controls = ['.qx-topbar button', '.qx-side-rail button', '.qx-plan-sidebar button', '.qx-pane-header', '.qx-ohlc-bar'];
  return page.evaluate(
    ([selectors, a]) => {
      const covered = [];
      for (const selector of selectors) {
        for (const control of document.querySelectorAll(selector)) {
          const b = control.getBoundingClientRect();
          if (b.width === 0 || b.height === 0) continue;
          if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
            covered.push(`${selector} "${control.innerText.trim().slice(0, 30)}"`);
        }
      }
      return covered;
    },
    [controls, box],
  );
}

describe('alerts without a desktop notification service', () => {
  it('go out as a browser notification once allowed, with a toast in the page', async () => {
    const { page, panel, context, problems } = await openDesk('zh', { allow: true });
    await panel.locator('.qx-side-test', { hasText: '测试通知' }).click();
    await panel.locator('.qx-ps-banner-msg', { hasText: '本机没有系统通知服务，已改用浏览器通知发送' }).waitFor();
    const toast = page.locator('.qx-page-notice');
    await toast.waitFor();
    assert.equal(await toast.locator('.qx-page-notice-title').innerText(), 'Orvex');
    assert.equal(await toast.locator('.qx-page-notice-body').innerText(), '测试通知 · Test notification');
    assert.equal(await panel.locator('.qx-ps-banner-msg').innerText().then((t) => t.includes('desktop notifications are unavailable')), false);
    assert.deepEqual(await coveredControls(page, toast), []);
    await screenshot(page, 'web-page-notice-browser-zh');
    // The close button takes it away: on a fresh notice, as the first may have timed out
    // by now on a loaded machine.
    await toast.waitFor({ state: 'detached', timeout: 30_000 });
    await panel.locator('.qx-side-test', { hasText: '测试通知' }).click();
    await toast.locator('.qx-page-notice-close').click();
    await toast.waitFor({ state: 'detached', timeout: 5_000 });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('show a toast and say so where the browser does not allow notifications', async () => {
    const { page, panel, context, commands } = await openDesk('en', { allow: false });
    await panel.locator('.qx-side-test', { hasText: 'Test alert' }).click();
    await panel
      .locator('.qx-ps-banner-msg', { hasText: 'No desktop notifications here: shown in the page (browser notifications are not allowed)' })
      .waitFor({ timeout: 60_000 });
    await page.locator('.qx-page-notice', { hasText: '测试通知 · Test notification' }).waitFor();
    assert.equal(commands.count('test_plan_notification'), 1);
    await screenshot(page, 'web-page-notice-toast-en');
    // Asked once: a second alert does not ask again and still arrives.
    await panel.locator('.qx-side-test', { hasText: 'Test alert' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.qx-page-notice').length === 2);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvex.notifications.asked.v1')), '1');
    await context.close();
  });
});
