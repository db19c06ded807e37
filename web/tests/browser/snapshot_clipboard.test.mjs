// "Copy chart snapshot" through the real orvex in Chromium: the picture reaches the
// clipboard as a PNG under the page's own content security policy, instead of falling
// back to a saved file.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { acceptLegalDocuments } from './harness.mjs';
import { BRIDGE_SYMBOLS, openShell, paneDoc, panesReady, screenshot, startBridgeKit, tabsDoc } from './ui_kit.mjs';

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

describe('the chart snapshot', () => {
  it('is copied to the clipboard as a PNG', async () => {
    const context = await kit.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kit.orvex.origin });
    await acceptLegalDocuments(context);
    await context.addCookies(await kit.context.cookies());
    const { page, commands, problems } = await openShell(kit, { context, locale: 'en', tabs: tabsDoc([paneDoc('p1', BRIDGE_SYMBOLS[0].id, '1h')]) });
    const blocked = [];
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) blocked.push(m.text());
    });
    await panesReady(page, 1);
    await page.locator('.qx-snapshot-pill').click();
    await page.locator('.qx-toast', { hasText: 'Chart snapshot copied to clipboard' }).waitFor();
    const copied = await page.evaluate(async () => {
      const items = await navigator.clipboard.read();
      const item = items.find((i) => i.types.includes('image/png'));
      if (!item) return null;
      const bytes = new Uint8Array(await (await item.getType('image/png')).arrayBuffer());
      return { size: bytes.length, signature: Array.from(bytes.slice(0, 4)) };
    });
    assert.ok(copied, 'a PNG on the clipboard');
    assert.deepEqual(copied.signature, [0x89, 0x50, 0x4e, 0x47]);
    assert.ok(copied.size > 5000, `a whole chart, not an empty picture (${copied.size} bytes)`);
    assert.equal(commands.count('save_base64_download'), 0, 'nothing fell back to a file');
    assert.deepEqual(blocked, []);
    assert.deepEqual(problems, []);
    await screenshot(page, 'web-snapshot-copied-to-clipboard');
    await context.close();
  });
});
