// A data folder whose database file is not a database: the core still serves the page,
// and the page shows the reason that `startup_storage_error` gives.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { launchChromium, startOrvex } from './harness.mjs';

let orvex;
let browser;
let dataDir;

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'orvex-web-bad-'));
  await writeFile(join(dataDir, 'orvex.sqlite'), 'this is not an SQLite database, just text\n'.repeat(100));
  orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await orvex?.stop();
  await rm(dataDir, { recursive: true, force: true });
});

it('shows the reason the database could not be opened', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(orvex.address);
  const status = page.getByTestId('storage-status');
  await status.filter({ hasText: 'Database could not be opened: ' }).waitFor({ timeout: 30_000 });
  const text = await status.textContent();
  // The core names the file it could not open.
  assert.ok(text.includes(join(dataDir, 'orvex.sqlite')), text);
  const dir = process.env.ORVEX_SCREENSHOTS;
  if (dir) {
    await mkdir(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'web-storage-error.png') });
  }
});
