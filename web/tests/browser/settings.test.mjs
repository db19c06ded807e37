// Settings, updates, backups and the legal documents through the real core: the
// settings popover and its quick bar across windows, the update hint and every state of
// the updates dialog against a loopback release service, the silent launch check, a
// backup saved to a folder of the test's own and merged back, and the first-start gate.
// Addresses the page opens and files it reveals are recorded by the kit, never opened.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_NOW_MS, screenshot, settle, startUiKit, until } from './ui_kit.mjs';

const REPO = 'https://github.com/orvex-terminal/orvex';
const DOWNLOAD = `${REPO}/releases/download/v9.9.0/orvex-9.9.0-x86_64.AppImage`;
const RELEASE_9_9 = {
  status: 200,
  body: {
    tag_name: 'v9.9.0',
    name: 'Orvex 9.9',
    draft: false,
    prerelease: false,
    html_url: `${REPO}/releases/tag/v9.9.0`,
    published_at: '2026-01-10T08:00:00Z',
    body: '## Changes\n\n- Faster charts, see [the release](https://github.com/orvex-terminal/orvex/releases/tag/v9.9.0)\n- Details on [our blog](https://evil.example/phish)\n',
    assets: [{ name: 'orvex-9.9.0-x86_64.AppImage', browser_download_url: DOWNLOAD, size: 5_242_880 }],
  },
};
const DAY_MS = 86_400_000;

let kit;
let home;
let downloads;
let main;
let second;

before(async () => {
  // Saved files land in a Downloads folder of this test, never the user's.
  home = await mkdtemp(join(tmpdir(), 'orvex-settings-'));
  downloads = join(home, 'Downloads');
  await mkdir(join(home, 'config'), { recursive: true });
  await writeFile(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  kit = await startUiKit({ env: { XDG_CONFIG_HOME: join(home, 'config') } });
});

after(async () => {
  await kit?.close();
  if (home) await rm(home, { recursive: true, force: true });
});

/** A fresh profile offers the onboarding; these cases are about other dialogs. */
async function dismissOnboarding(page, timeout = 10_000) {
  const onboarding = page.locator('.qx-onboarding-modal');
  try {
    await onboarding.waitFor({ timeout });
  } catch {
    return;
  }
  await page.keyboard.press('Escape');
  await onboarding.waitFor({ state: 'detached' });
}

/**
 * Waits until `fn` holds in the page, asking from here: a page whose clock the test
 * holds runs no timers of its own to poll with.
 */
const untilInPage = (page, fn, arg) => until(() => page.evaluate(fn, arg), String(fn));

async function openShell(options) {
  const opened = await kit.openPage(options);
  await opened.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
  return opened;
}

const popover = (page) => page.getByRole('dialog', { name: /^(终端设置|Terminal Settings)$/ });

async function openSettings(page) {
  if ((await popover(page).count()) === 0) await page.locator('.qx-settings-btn').click();
  await popover(page).waitFor();
}

async function settingsEntry(page, name) {
  await openSettings(page);
  await popover(page).locator(`[data-entry="${name}"]`).click();
}

/** Switches the language of `page` from another window, so its open dialog stays open. */
async function setLocaleFrom(other, page, locale) {
  await other.evaluate((l) => localStorage.setItem('orvex.locale.v1', l), locale);
  await page.waitForFunction((l) => document.documentElement.lang === (l === 'zh' ? 'zh-CN' : 'en'), locale);
}

async function bothLanguages(page, name) {
  await screenshot(page, `${name}-zh`);
  await setLocaleFrom(second.page, page, 'en');
  await screenshot(page, `${name}-en`);
  await setLocaleFrom(second.page, page, 'zh');
}

describe('the settings popover', () => {
  it('checks silently 3.5 s after start when due, and the newer version marks the settings button', async () => {
    kit.release.reply = RELEASE_9_9;
    // The page clock time at which each command first left the page.
    await kit.context.addInitScript(() => {
      const send = WebSocket.prototype.send;
      window.__qxSentAt = {};
      WebSocket.prototype.send = function (data) {
        const m = typeof data === 'string' ? /"cmd":"([^"]+)"/.exec(data) : null;
        if (m && !(m[1] in window.__qxSentAt)) window.__qxSentAt[m[1]] = Date.now();
        return send.call(this, data);
      };
    });
    main = await openShell({ clock: true });
    // Hold the clock: from here on the page's time moves only when the test says so.
    await main.page.clock.pauseAt((await main.page.evaluate(() => Date.now())) + 1_000);
    await untilInPage(main.page, () => 'get_app_version' in window.__qxSentAt);
    const started = await main.page.evaluate(() => window.__qxSentAt.get_app_version);
    const paused = await main.page.evaluate(() => Date.now());
    // On a loaded machine the page may reach its clock's pause only after the check was
    // due; the "not yet" half is then unobservable and only the check itself is asserted.
    if (started + 3_499 > paused) {
      await main.page.clock.runFor(started + 3_499 - paused);
      assert.equal(main.commands.count('check_for_updates'), 0);
    }
    await main.page.clock.runFor(2);
    // A loaded machine may render the shell again before the timer fires, which starts the
    // wait anew: the clock moves on in small steps until the check has gone out.
    for (let i = 0; i < 40 && main.commands.count('check_for_updates') === 0; i++) {
      await main.page.clock.runFor(250);
      await main.page.waitForTimeout(50);
    }
    await main.page.locator('.qx-topbar-update-dot').waitFor();
    // The first main page of a fresh profile always offers it, once the provider list is in.
    await dismissOnboarding(main.page, 60_000);
    assert.equal(main.commands.count('check_for_updates'), 1);
    assert.ok(kit.release.requests.some((r) => r.path === '/repos/orvex-terminal/orvex/releases/latest'));
    assert.equal(await main.page.locator('.qx-settings-btn').getAttribute('title'), '设置（发现新版本 v9.9.0）');
    const stored = JSON.parse(await main.page.evaluate(() => localStorage.getItem('orvex.updates.prefs.v1')));
    assert.equal(stored.autoCheckEnabled, true);
    assert.equal(typeof stored.lastCheckedAtMs, 'number');
  });

  it('lists its entries, and the update entry shows the newer version', async () => {
    const { page } = main;
    await openSettings(page);
    const labels = await popover(page).locator('.qx-sp-item-label').allTextContents();
    assert.deepEqual(labels, ['性能监控', '数据源管理', '手机 / Webhook 推送', '本地备份与恢复', '检查更新', '快捷键', '法律声明与隐私政策']);
    assert.equal(await popover(page).locator('[data-entry="updates"] .qx-sp-update-pill').textContent(), 'v9.9.0');
    const [t, m] = [await page.locator('.qx-settings-btn').boundingBox(), await popover(page).boundingBox()];
    assert.ok(m.y >= t.y + t.height + 6, 'below its trigger');
    assert.ok(Math.abs(m.x + m.width - (t.x + t.width)) < 1, 'aligned to the trigger’s right edge');
    assert.equal(Math.round(m.width), 292);
    await screenshot(page, 'web-settings-popover-update-zh');

    const hud = popover(page).locator('[data-entry="hud"]');
    await hud.click();
    assert.equal(await hud.getAttribute('aria-pressed'), 'true');
    assert.equal(await popover(page).count(), 1, 'the monitor switch leaves the popover open');
    await hud.click();
    await page.locator('.qx-brand').click();
    await popover(page).waitFor({ state: 'detached' });
  });

  it('switches theme and language at once in every window, leaving the popover open', async () => {
    second = await openShell();
    await dismissOnboarding(second.page);
    await openSettings(main.page);
    await popover(main.page).getByRole('button', { name: 'EN', exact: true }).click();
    await popover(main.page).locator('text=Check for Updates').waitFor();
    await second.page.waitForFunction(() => document.documentElement.lang === 'en');
    await popover(main.page).getByRole('button', { name: 'Light', exact: true }).click();
    await second.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await main.page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await popover(main.page).getByRole('button', { name: 'Light', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(await popover(main.page).count(), 1);
    await screenshot(main.page, 'web-settings-popover-en-light');
    await popover(main.page).getByRole('button', { name: 'Dark', exact: true }).click();
    await popover(main.page).getByRole('button', { name: '中文', exact: true }).click();
    await second.page.waitForFunction(() => document.documentElement.lang === 'zh-CN' && document.documentElement.dataset.theme === 'dark');
    await main.page.keyboard.press('Escape');
    await popover(main.page).waitFor({ state: 'detached' });
  });

  it('opens each dialog after closing itself', async () => {
    const { page } = main;
    await settingsEntry(page, 'data-sources');
    assert.equal(await page.locator('.qx-ds-modal .qx-ds-content').getAttribute('data-tab'), 'ALL');
    await page.keyboard.press('Escape');
    for (const [entry, selector] of [
      ['data-sources', '.qx-ds-modal'],
      ['push', '.qx-push-modal'],
      ['shortcuts', '.qx-shortcuts'],
      ['backup', '.qx-backup-modal'],
    ]) {
      await settingsEntry(page, entry);
      await page.locator(selector).waitFor();
      assert.equal(await popover(page).count(), 0, entry);
      await page.keyboard.press('Escape');
      await page.locator(selector).waitFor({ state: 'detached' });
    }
    await settingsEntry(page, 'legal');
    const legal = page.locator('.qx-legal-dialog');
    await legal.waitFor();
    assert.equal(await legal.locator('[data-page]').getAttribute('data-page'), 'overview');
    await legal.getByRole('button', { name: '完成' }).click();
    await legal.waitFor({ state: 'detached' });
    // The focus moves on the next animation frame, which the held clock must let through.
    await page.clock.runFor(50);
    await untilInPage(page, () => document.activeElement?.classList.contains('qx-settings-btn'));
  });

  it('the candle settings change the active pane and stay open', async () => {
    const { page } = main;
    await page.locator('.qx-candle-settings-btn').click();
    const menu = page.getByRole('group', { name: 'K 线设置', exact: true });
    await menu.waitFor();
    assert.equal(await menu.locator('[data-value="SOLID"]').getAttribute('aria-pressed'), 'true');
    await menu.locator('[data-value="HOLLOW"]').click();
    await menu.locator('[data-setting="volume"]').click();
    assert.equal(await menu.locator('[data-value="HOLLOW"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await menu.locator('[data-value="SOLID"]').getAttribute('aria-pressed'), 'false');
    assert.equal(await menu.locator('[data-setting="volume"]').getAttribute('aria-pressed'), 'false');
    await screenshot(page, 'web-candle-settings-zh');
    await menu.locator('[data-value="SOLID"]').click();
    await menu.locator('[data-setting="volume"]').click();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });
});

describe('the updates dialog', () => {
  const dialog = (page) => page.getByRole('dialog', { name: /^(软件更新|Software Updates)$/ });

  it('shows the newer release without checking again; off-site links in its notes stay text', async () => {
    const { page } = main;
    await settingsEntry(page, 'updates');
    await dialog(page).waitFor();
    assert.equal(main.commands.count('check_for_updates'), 1, 'a known result is shown, not fetched again');
    const card = dialog(page).locator('.qx-update-card-available');
    assert.equal(await card.locator('.qx-update-new-pill').textContent(), 'v9.9.0');
    assert.equal(await card.locator('.qx-update-rel-title').textContent(), 'Orvex 9.9');
    assert.match(await dialog(page).locator('.qx-modal-sub').textContent(), /^Orvex v0\.2\.1 · Linux · /);
    const links = await card.locator('.qx-update-notes-body a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(links, [`${REPO}/releases/tag/v9.9.0`]);
    assert.equal(await card.locator('.qx-md-plain-link').textContent(), 'our blog');
    await card.locator('.qx-md-plain-link').click();
    await card.getByRole('button', { name: '下载安装包 (orvex-9.9.0-x86_64.AppImage · 5.0 MB)' }).click();
    await card.locator('.qx-update-notes-body a').click();
    assert.deepEqual(await kit.openedUrlsReaching(2), [DOWNLOAD, `${REPO}/releases/tag/v9.9.0`]);
    await bothLanguages(page, 'web-updates-available');
  });

  it('skipping the version removes the hint at once, unskipping brings it back', async () => {
    const { page } = main;
    await dialog(page).getByRole('button', { name: '跳过此版本' }).click();
    await page.locator('.qx-topbar-update-dot').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.qx-settings-btn').getAttribute('title'), '设置');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('orvex.updates.prefs.v1'))).skippedVersion, '9.9.0');
    await dialog(page).getByRole('button', { name: '取消跳过此版本' }).click();
    await page.locator('.qx-topbar-update-dot').waitFor();
    await dialog(page).getByRole('button', { name: '跳过此版本' }).click();
    await page.locator('.qx-topbar-update-dot').waitFor({ state: 'detached' });
  });

  it('shows checking, failure, up to date and no releases', async () => {
    const { page } = main;
    kit.release.reply = { status: 404, body: { message: 'Not Found' }, delayMs: 1_500 };
    await dialog(page).getByRole('button', { name: '立即检查' }).click();
    await dialog(page).getByRole('status').filter({ hasText: '正在连接 GitHub Releases 检查最新版本…' }).waitFor();
    assert.equal(await dialog(page).getByRole('button', { name: '检查中…' }).isDisabled(), true);
    await screenshot(page, 'web-updates-checking-zh');
    await dialog(page).locator('.qx-update-card-neutral', { hasText: '当前运行版本 v0.2.1' }).waitFor();
    await bothLanguages(page, 'web-updates-no-releases');

    kit.release.reply = { status: 500, body: {} };
    await dialog(page).getByRole('button', { name: '重新检查' }).click();
    const failed = dialog(page).getByRole('alert');
    await failed.filter({ hasText: '检查更新失败' }).waitFor();
    assert.match(await failed.textContent(), /GitHub Releases 返回 HTTP 500/);
    await screenshot(page, 'web-updates-error-zh');
    // The refusal is kept as the core named it, so it follows the screen's language.
    await setLocaleFrom(second.page, page, 'en');
    await failed.filter({ hasText: 'GitHub Releases returned HTTP 500' }).waitFor();
    await screenshot(page, 'web-updates-error-en');
    await setLocaleFrom(second.page, page, 'zh');
    await failed.filter({ hasText: 'GitHub Releases 返回 HTTP 500' }).waitFor();

    kit.release.reply = { status: 200, body: { ...RELEASE_9_9.body, tag_name: 'v0.2.1', assets: [] } };
    await failed.getByRole('button', { name: '重试' }).click();
    await dialog(page).locator('.qx-update-card-ok', { hasText: '当前已是最新版本 (v0.2.1)' }).waitFor();
    await bothLanguages(page, 'web-updates-up-to-date');

    kit.release.reply = { status: 500, body: {} };
    await dialog(page).getByRole('button', { name: '重新检查' }).click();
    await dialog(page).getByRole('alert').waitFor();
    await dialog(page).getByRole('button', { name: '配置网络代理' }).click();
    await page.locator('.qx-ds-modal').waitFor();
    assert.equal(await dialog(page).count(), 0);
    await page.keyboard.press('Escape');
    await page.locator('.qx-ds-modal').waitFor({ state: 'detached' });
  });

  it('the launch check waits for its 24 hours and never runs in a detached window', async () => {
    const prefsAt = (ms) => JSON.stringify({ autoCheckEnabled: true, skippedVersion: null, lastCheckedAtMs: ms });
    const cases = [
      ['exactly 24 h ago', prefsAt(BRIDGE_NOW_MS - DAY_MS), '', 1],
      ['a minute younger than 24 h', prefsAt(BRIDGE_NOW_MS - DAY_MS + 60_000), '', 0],
      ['a detached window', null, 'detached=1&symbol=US:NASDAQ:AAPL&tf=1d', 0],
    ];
    kit.release.reply = { status: 404, body: {} };
    for (const [name, prefs, query, expected] of cases) {
      await second.page.evaluate((p) => (p === null ? localStorage.removeItem('orvex.updates.prefs.v1') : localStorage.setItem('orvex.updates.prefs.v1', p)), prefs);
      const opened = await openShell({ clock: true, query });
      await opened.page.clock.runFor(5_000);
      // The calls the page sends reach the recorder a moment later; then a moment more
      // for a check that should not come.
      const { count } = opened.commands;
      await settle(() => count('check_for_updates') >= expected && count('get_app_version') >= 1, 10_000);
      await opened.page.waitForTimeout(300);
      assert.equal(opened.commands.count('check_for_updates'), expected, name);
      assert.equal(opened.commands.count('get_app_version'), 1, name);
      await opened.page.close();
    }
  });
});

describe('the backup dialog', () => {
  const dialog = (page) => page.getByRole('dialog', { name: /^(本地备份与恢复|Local Backup & Restore)$/ });
  let exported;

  it('exports into Downloads, tells where, and reveals the file', async () => {
    const { page } = main;
    await page.evaluate(() => {
      localStorage.setItem('orvex.watchlist.flags.v1', JSON.stringify({ 'US:NASDAQ:AAPL': 'red' }));
      localStorage.setItem('orvex.watchlist.sections.v1', JSON.stringify({ 'wl-us': [{ title: 'Tech', index: 0 }] }));
    });
    // Let the tab changes of the earlier cases reach the stored tabs document.
    await page.clock.runFor(1_000);
    assert.notEqual(await page.evaluate(() => localStorage.getItem('orvex.workspace.tabs.v1')), null);
    await settingsEntry(page, 'backup');
    await dialog(page).waitFor();
    await screenshot(page, 'web-backup-zh');
    await dialog(page).getByRole('button', { name: '下载本地备份 (.json)' }).click();
    const status = dialog(page).getByRole('status');
    await status.waitFor();
    const text = await status.textContent();
    const m = /^已保存至 (.+?)（自选 \d+ 组 · 画线 \d+ 条 · 计划 \d+ 个 · 复盘 \d+ 条 · 自编指标 \d+ 个 · 布局 \d+ 个）/.exec(text);
    assert.ok(m, text);
    const path = m[1];
    assert.ok(path.startsWith(downloads), path);
    assert.match(path, /orvex-backup-2026-01-15-20-0\d\.json$/);
    const exportCall = main.commands.calls.find((c) => c.cmd === 'export_workspace_backup');
    assert.deepEqual(exportCall.args, { includeSnapshots: true });
    exported = JSON.parse(await readFile(path, 'utf8'));
    assert.equal(exported.version, 1);
    assert.deepEqual(Object.keys(exported.frontendPrefs), ['orvex.watchlist.flags.v1', 'orvex.watchlist.sections.v1', 'orvex.workspace.tabs.v1']);
    assert.deepEqual(exported.frontendPrefs['orvex.watchlist.flags.v1'], { 'US:NASDAQ:AAPL': 'red' });
    await screenshot(page, 'web-backup-exported-zh');

    await status.getByRole('button', { name: '在文件夹中显示' }).click();
    // The file manager is a process of its own: its arguments are written a moment later.
    const file = encodeURI(path.split('/').pop());
    await settle(async () => (await kit.revealed()).some((a) => a.includes(file)), 20_000);
    assert.equal(main.commands.calls.find((c) => c.cmd === 'reveal_saved_file').args.path, path);
    const revealed = await kit.revealed();
    assert.ok(revealed.some((a) => a.includes(file)), revealed.join(' '));
    assert.equal(await dialog(page).getByRole('alert').count(), 0);
  });

  it('refuses a file of another version before any command', async () => {
    const { page } = main;
    const input = dialog(page).locator('input[type="file"]');
    const before = main.commands.calls.length;
    for (const [name, body] of [
      ['v2.json', JSON.stringify({ ...exported, version: 2 })],
      ['text-version.json', JSON.stringify({ ...exported, version: '1' })],
    ]) {
      await input.setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(body) });
      await dialog(page).getByRole('alert').filter({ hasText: '无效的 Orvex 备份文件（版本号不匹配）' }).waitFor();
      assert.equal(await dialog(page).locator('.qx-backup-preview').count(), 0);
    }
    await screenshot(page, 'web-backup-refused-zh');
    // A file that is no JSON is told where it breaks off, in the screen's language rather
    // than in the browser parser's English.
    await input.setInputFiles({ name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"version": 1 "plans": []}') });
    const broken = dialog(page).getByRole('alert');
    await broken.filter({ hasNotText: '版本号不匹配' }).waitFor();
    assert.equal(await broken.textContent(), '所选文件不是 JSON 文档：第 1 行第 15 列附近格式有误');
    assert.equal(await dialog(page).locator('.qx-backup-preview').count(), 0);
    await screenshot(page, 'web-backup-not-json-zh');
    assert.deepEqual(main.commands.calls.slice(before).map((c) => c.cmd).filter((c) => /backup/.test(c)), []);
  });

  // A member of the wrong type reads only in the core: its refusal speaks of the backup
  // file, then gives the reader's own words, never the command or its argument.
  it('tells a backup the core cannot read by the file, not by the command', async () => {
    const { page } = main;
    const input = dialog(page).locator('input[type="file"]');
    await input.setInputFiles({ name: 'wrong-member.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ ...exported, drawings: 'oops' })) });
    const preview = dialog(page).locator('.qx-backup-preview');
    await preview.waitFor();
    await preview.getByRole('button', { name: '确认恢复合并' }).click();
    const refused = dialog(page).getByRole('alert').filter({ hasText: '备份文件无法读取：' });
    await refused.waitFor();
    const text = await refused.textContent();
    assert.match(text, /^备份文件无法读取：invalid type: string "oops", expected a sequence/);
    assert.doesNotMatch(text, /import_workspace_backup|payload|命令|参数/);
    await screenshot(page, 'web-backup-wrong-member-zh');
  });

  it('keeps Tab inside the dialog both ways, also from the page behind it', async () => {
    const { page } = main;
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el && el.closest('[role="dialog"]') ? el.outerHTML.slice(0, 60) : null;
      });
    await page.evaluate(() => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined));
    await page.keyboard.press('Tab');
    const first = await focused();
    assert.ok(first, 'Tab from the page behind lands in the dialog');
    const seen = [first];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      const now = await focused();
      assert.ok(now, `Tab ${i + 2} left the dialog`);
      seen.push(now);
    }
    assert.ok(seen.lastIndexOf(first) > 0, `Tab came round to the first field: ${seen.join(' | ')}`);
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await focused(), `Shift+Tab ${i + 1} left the dialog`);
    }
  });

  it('merges a file back, writes its entries, reloads the shell and keeps the restored tabs for the next start', async () => {
    const { page } = main;
    const restoredTabs = structuredClone(exported.frontendPrefs['orvex.workspace.tabs.v1']);
    restoredTabs.tabs[0].customTitle = 'Restored tab';
    const file = {
      ...exported,
      watchlists: [...exported.watchlists, { id: 'wl-restored', name: 'Restored group', sortOrder: 99, symbols: ['US:NYSE:IBM'], updatedAtMs: BRIDGE_NOW_MS }],
      frontendPrefs: {
        'orvex.watchlist.flags.v1': { 'US:NYSE:IBM': 'blue' },
        'orvex.workspace.tabs.v1': restoredTabs,
        'orvex.theme.v1': 'light',
      },
    };
    await dialog(page).locator('input[type="file"]').setInputFiles({ name: 'restore-me.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
    const preview = dialog(page).locator('.qx-backup-preview');
    // The preview of this file, not of one refused before it.
    await preview.locator('.qx-backup-file', { hasText: 'restore-me.json' }).waitFor();
    assert.equal(await preview.locator('.qx-backup-file').textContent(), 'restore-me.json');
    assert.equal(await preview.locator('[data-count="watchlists"]').textContent(), `自选组: ${file.watchlists.length}`);
    await bothLanguages(page, 'web-backup-preview');

    const before = main.commands.calls.length;
    await preview.getByRole('button', { name: '确认恢复合并' }).click();
    const status = dialog(page).getByRole('status');
    await status.filter({ hasText: '恢复完成：' }).waitFor();
    assert.match(await status.textContent(), /^恢复完成：自选 \d+ 组 · 画线 \d+ 条 · 计划 \d+ 个 · 复盘 \d+ 条 · 自编指标 \d+ 个 · 模板 \d+ 个 · 布局 \d+ 个/);
    assert.equal(await page.locator('.qx-toast').textContent(), '本地备份已成功恢复合并');
    const after = main.commands.calls.slice(before).map((c) => c.cmd);
    assert.equal(after[0], 'import_workspace_backup');
    for (const cmd of ['list_watchlist_groups', 'list_workspace_layouts', 'list_indicators', 'list_custom_indicators']) assert.ok(after.includes(cmd), cmd);
    const imported = main.commands.calls.slice(before)[0].args.payload;
    assert.deepEqual(imported.frontendPrefs['orvex.watchlist.flags.v1'], { 'US:NYSE:IBM': 'blue' });
    const storage = await page.evaluate(() => ({
      flags: localStorage.getItem('orvex.watchlist.flags.v1'),
      sections: localStorage.getItem('orvex.watchlist.sections.v1'),
      tabs: localStorage.getItem('orvex.workspace.tabs.v1'),
      theme: localStorage.getItem('orvex.theme.v1'),
    }));
    assert.equal(storage.flags, '{"US:NYSE:IBM":"blue"}');
    assert.equal(storage.sections, JSON.stringify(exported.frontendPrefs['orvex.watchlist.sections.v1']), 'a key the file lacks is left alone');
    assert.equal(storage.tabs, JSON.stringify(restoredTabs));
    assert.notEqual(storage.theme, 'light', 'only the three keys are restored');
    await bothLanguages(page, 'web-backup-restored');

    // The running window changes its tabs; the restored document must outlive them.
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    await page.locator('.qx-tab-add').click();
    await page.clock.runFor(2_000);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvex.workspace.tabs.v1')), JSON.stringify(restoredTabs));
    // Back to the chart tab, whose top bar the next cases use.
    await page.locator('.qx-tab').first().click();
    await page.locator('.qx-settings-btn').waitFor();
  });

  it('the restored tabs apply at the next start', async () => {
    const next = await openShell({});
    await next.page.locator('.qx-tab', { hasText: 'Restored tab' }).waitFor();
    await next.page.close();
  });
});

describe('the legal documents', () => {
  it('route their links: pages inside, https and mail outside', async () => {
    const { page } = main;
    await settingsEntry(page, 'legal');
    const legal = page.locator('.qx-legal-dialog');
    await legal.waitFor();
    await bothLanguages(page, 'web-legal-overview');
    await legal.getByRole('navigation').getByRole('button', { name: '风险披露' }).click();
    const content = legal.locator('.qx-legal-content');
    await content.locator('h1', { hasText: '投资与交易提醒风险披露声明' }).waitFor();
    await content.evaluate((el) => el.scrollTo({ top: 400 }));
    await legal.getByRole('group', { name: '文档语言' }).getByRole('button', { name: 'EN' }).click();
    await content.locator('h1', { hasText: 'Investment & Alert Risk Disclosure' }).waitFor();
    assert.equal(await content.evaluate((el) => el.scrollTop), 0);
    await content.getByRole('link', { name: 'Terms', exact: true }).click();
    await content.locator('h1', { hasText: 'Terms of Use & Software License' }).waitFor();
    assert.equal(await content.getAttribute('data-page'), 'terms');
    const openedBefore = (await kit.openedUrls()).length;
    await content.getByRole('link', { name: 'releases page' }).click();
    await legal.getByRole('navigation').getByRole('button', { name: 'Overview' }).click();
    await legal.locator('.qx-legal-contact a').click();
    assert.deepEqual((await kit.openedUrlsReaching(openedBefore + 2)).slice(openedBefore), [`${REPO}/releases`, 'mailto:privacy@orvex-terminal.org']);
    await legal.getByRole('group', { name: 'Document language' }).getByRole('button', { name: '中文', exact: true }).click();
  });

  it('loads the licence notices on demand, shows a failure with a retry, and filters them', async () => {
    const { page } = main;
    const legal = page.locator('.qx-legal-dialog');
    await page.route('**/assets/third-party-notices.js*', (route) => route.abort());
    await legal.getByRole('navigation').getByRole('button', { name: '第三方许可' }).click();
    const failed = legal.locator('.qx-legal-load-failed');
    await failed.waitFor();
    assert.equal(await page.locator('.qx-error-boundary').count(), 0);
    assert.equal(await page.locator('.qx-shell').count(), 1);
    await screenshot(page, 'web-legal-notices-failed-zh');
    await page.unroute('**/assets/third-party-notices.js*');
    await failed.getByRole('button', { name: '重试' }).click();
    const count = legal.locator('.qx-legal-count');
    await count.waitFor();
    const names = await legal.locator('.qx-legal-component summary').allTextContents();
    for (const pkg of ['react', 'react-dom', 'react-markdown']) assert.ok(names.some((n) => n.startsWith(`${pkg} · `)), `${pkg} in ${names.join(', ')}`);
    assert.ok(!names.some((n) => /^(vite|vitest|typescript|playwright-core) · /.test(n)), 'build tools are not bundled');
    await legal.getByRole('searchbox', { name: '查找组件或许可证' }).fill('MIT');
    assert.match(await count.textContent(), /^\d+ 个组件$/);
    await legal.locator('.qx-legal-component summary', { hasText: /^react · / }).click();
    assert.match(await legal.locator('.qx-legal-license-text').first().textContent(), /MIT License/);
    await bothLanguages(page, 'web-legal-third-party');
    await page.keyboard.press('Escape');
    await legal.waitFor({ state: 'detached' });
    assert.deepEqual([...main.problems, ...second.problems], []);
  });
});

describe('the first-start gate', () => {
  it('holds the application until accepted; Escape does nothing; accepting in one page opens another', async () => {
    const first = await kit.openPage({ acceptLegal: false });
    const gate = first.page.locator('.qx-legal-dialog');
    await gate.waitFor({ timeout: 30_000 });
    assert.equal(await gate.locator('h2').textContent(), '欢迎使用 Orvex · 法律声明与隐私政策');
    assert.equal(await first.page.locator('.qx-shell').count(), 0);
    await first.page.keyboard.press('Escape');
    await first.page.waitForTimeout(200);
    assert.equal(await gate.count(), 1);
    assert.equal(await gate.locator('.qx-legal-close').count(), 0);
    await screenshot(first.page, 'web-legal-first-run-zh');
    await gate.locator('.qx-legal-acceptance').getByRole('button', { name: '《风险披露》' }).click();
    assert.equal(await gate.locator('.qx-legal-content').getAttribute('data-page'), 'risk');

    const other = await kit.openPage({ context: first.context });
    await other.page.locator('.qx-legal-dialog').waitFor({ timeout: 30_000 });
    await setLocaleFrom(first.page, other.page, 'en');
    await screenshot(other.page, 'web-legal-first-run-en');
    await first.page.evaluate(() => localStorage.setItem('orvex.locale.v1', 'zh'));
    await gate.getByRole('button', { name: '同意条款并继续' }).click();
    await first.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await other.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    const ack = JSON.parse(await first.page.evaluate(() => localStorage.getItem('orvex.legal.acknowledgement')));
    assert.equal(ack.version, '2026-12-03.1');
    assert.ok(Number.isFinite(Date.parse(ack.acknowledgedAt)));
    await first.page.close();
    await other.page.close();
  });

  it('lets the user continue for this run when storage refuses the acceptance', async () => {
    const opened = await kit.openPage({ acceptLegal: false });
    await opened.context.addInitScript(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'orvex.legal.acknowledgement') throw new DOMException('refused', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
    });
    await opened.page.reload();
    const gate = opened.page.locator('.qx-legal-dialog');
    await gate.waitFor({ timeout: 30_000 });
    await gate.getByRole('button', { name: '同意条款并继续' }).click();
    await gate.getByRole('alert').filter({ hasText: '本机存储不可用，无法记住这次确认。' }).waitFor();
    await screenshot(opened.page, 'web-legal-storage-refused-zh');
    await gate.getByRole('button', { name: '继续本次使用' }).click();
    await opened.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    assert.equal(await opened.page.evaluate(() => localStorage.getItem('orvex.legal.acknowledgement')), null);
    await opened.page.close();
  });
});
