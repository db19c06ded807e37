// A data folder whose database file is not a database: the core still serves the page,
// and the page shows the storage-error page with the core's reason, in the browser's
// language, and sends nothing after asking.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { screenshot, startUiKit } from './ui_kit.mjs';

let kit;
let dataDir;

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'orvex-web-bad-'));
  await writeFile(join(dataDir, 'orvex.sqlite'), 'this is not an SQLite database, just text\n'.repeat(100));
  kit = await startUiKit({ env: { ORVEX_DATA_DIR: dataDir }, bridge: false });
});

after(async () => {
  await kit?.close();
  await rm(dataDir, { recursive: true, force: true });
});

const cases = [
  { locale: 'zh-CN', title: '无法打开本地数据库', body: '请检查文件权限与可用空间，然后重新打开 Orvex。', shot: 'web-storage-error-zh' },
  { locale: 'en-US', title: 'Local database could not be opened', body: 'Check file permissions and available disk space, then reopen Orvex.', shot: 'web-storage-error-en' },
];

for (const c of cases) {
  it(`shows the reason the database could not be opened (${c.locale})`, async () => {
    const { page, commands, problems } = await kit.openPage({ locale: c.locale });
    const alert = page.getByRole('alert');
    await alert.waitFor({ timeout: 30_000 });
    assert.equal(await alert.locator('h1').textContent(), c.title);
    assert.equal(await alert.locator('p').textContent(), c.body);
    // The core names the file it could not open.
    const reason = await alert.locator('pre').textContent();
    assert.ok(reason.includes(join(dataDir, 'orvex.sqlite')), reason);
    // The stored interface language is not consulted, and nothing else is asked.
    assert.deepEqual(commands.names(), ['startup_storage_error']);
    assert.equal(await page.locator('.qx-shell').count(), 0);
    assert.deepEqual(problems, []);
    await screenshot(page, c.shot);
  });
}
