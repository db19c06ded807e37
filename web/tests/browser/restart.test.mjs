// A restart of the real orvex on the same data folder, as a user meets it in Chromium:
// what the page keeps in its local storage (the legal acceptance, the language) is
// there again, because the folder's pages are served from the same origin every time.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, startOrvex } from './harness.mjs';
import { screenshot } from './ui_kit.mjs';

let dataDir;
let browser;

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'orvex-restart-'));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
});

describe('a restart on the same data folder', () => {
  it('keeps the legal acceptance and the language, on the same port', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
    const first = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    let firstPort;
    try {
      firstPort = first.port;
      const page = await context.newPage();
      await page.goto(first.address);
      const gate = page.locator('.qx-legal-dialog');
      await gate.waitFor();
      // The user reads in English and accepts, with the pointer.
      await gate.getByRole('button', { name: 'EN', exact: true }).click();
      await gate.getByRole('button', { name: 'Accept & Continue' }).click();
      await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
      assert.equal(await gate.count(), 0);
      assert.equal((await readFile(join(dataDir, 'bridge-port'), 'utf8')).trim(), String(firstPort));
      await page.close();
    } finally {
      assert.equal(await first.stop(), 0, 'SIGTERM ends the program cleanly');
    }

    const second = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    try {
      assert.equal(second.port, firstPort, 'the data folder asks for its own port again');
      const page = await context.newPage();
      await page.goto(second.address);
      await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
      assert.equal(await page.locator('.qx-legal-dialog').count(), 0, 'the gate stays accepted');
      assert.equal(await page.locator('.qx-snapshot-pill').getAttribute('aria-label'), 'Chart snapshot', 'the language stays English');
      await screenshot(page, 'web-restart-same-origin-no-gate');
      await page.close();
    } finally {
      assert.equal(await second.stop(), 0);
      await context.close();
    }
  });
});
