// Push channels against the real orvex in Chromium: the manager adds, tests, pauses and
// deletes channels through the core, whose pushes land on loopback servers standing in
// for the platforms; the guide opens over it; the webhook guide's two receiver scripts
// run with python3 and node and take the core's test push; the sample requests the
// guides show are checked against what the core really sends; and both guides as
// standalone pages, with the Alpaca key combiner and a failing URL opener.
// Nothing leaves loopback: the core gets a PATH without a URL opener program, so an
// official link fails where it would otherwise start a browser.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { callsReaching, inPage, screenshot, settle, startUiKit } from './ui_kit.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SAMPLES = JSON.parse(await readFile(join(here, '../../src/push/push_samples.json'), 'utf8'));
const TEST_TITLE = 'Orvex 推送测试 · Push Test';
const TEST_BODY = '你的交易计划推送通道已连接成功 / Your trade plan alert channel is connected.';

let kit;
let scratch;
let targets;
const children = [];

/** Loopback stand-ins for the platforms: each path answers its own way and every request is kept. */
async function startTargets() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
      const reply = (status, body) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(body);
      };
      if (req.url === '/bad') return reply(400, '{"code":9499,"msg":"Bad Request"}');
      if (req.url === '/keyword') return reply(200, '{"code":19024,"msg":"Key Words Not Found"}');
      return reply(200, '{"code":0,"msg":"success"}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'orvex-push-'));
  targets = await startTargets();
  // An empty PATH leaves the core without xdg-open: opening a link fails, visibly.
  kit = await startUiKit({ bridge: false, env: { PATH: scratch, ORVEX_TEST_OPENED_URLS: '' } });
});

after(async () => {
  for (const c of children) c.kill();
  await kit?.close();
  await targets?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function dismissOnboarding(page) {
  const dialog = page.locator('.qx-onboarding-modal');
  try {
    await dialog.waitFor({ timeout: 5_000 });
  } catch {
    return;
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

const lastCall = (commands, cmd) => commands.calls.filter((c) => c.cmd === cmd).at(-1)?.args ?? null;

describe('push-channel manager', () => {
  let main;
  let manager;

  before(async () => {
    main = await kit.openPage();
    await main.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await dismissOnboarding(main.page);
    await main.page.locator('.qx-side-rail').getByRole('button', { name: '交易台', exact: true }).click();
    await main.page.getByRole('button', { name: '手机 / Webhook 推送' }).click();
    manager = main.page.locator('.qx-push-modal');
    await manager.waitFor();
    await callsReaching(main.commands, 'list_notification_channels', 1);
  });

  async function add({ kind = 'FEISHU', name = '', url = '', token = '', chat = '', secret = null }) {
    const form = manager.locator('.qx-push-form');
    if (secret !== null) {
      await form.locator('select[name=kind]').selectOption('WEBHOOK');
      await form.locator('input[name=secret]').fill(secret);
    }
    await form.locator('select[name=kind]').selectOption(kind);
    await form.locator('input[name=name]').fill(name);
    if (kind === 'TELEGRAM') {
      await form.locator('input[name=botToken]').fill(token);
      await form.locator('input[name=chatId]').fill(chat);
    } else {
      await form.locator('input[name=url]').fill(url);
    }
    const saves = main.commands.count('save_notification_channel');
    const lists = main.commands.count('list_notification_channels');
    await form.getByRole('button', { name: '添加推送通道' }).click();
    await callsReaching(main.commands, 'save_notification_channel', saves + 1);
    await callsReaching(main.commands, 'list_notification_channels', lists + 1);
    await manager.getByRole('status').filter({ hasText: '已保存推送通道' }).waitFor();
    return lastCall(main.commands, 'save_notification_channel').channel;
  }

  const row = (name) => manager.locator('.qx-push-row', { has: main.page.locator('.qx-push-name', { hasText: new RegExp(`^${name}$`) }) });

  it('adds channels whose records hold what each kind needs and nothing else', async () => {
    const unnamed = await add({ url: `${targets.url}/desk` });
    assert.equal(unnamed.name, '飞书机器人 Webhook');
    assert.equal(unnamed.kind, 'FEISHU');
    assert.equal(unnamed.enabled, true);
    assert.match(unnamed.id, /^push-[0-9a-z]+-[0-9a-z]{1,3}$/);
    assert.deepEqual(JSON.parse(unnamed.configJson), { url: `${targets.url}/desk` });

    // An address typed under another kind is not carried into a Telegram record.
    await manager.locator('select[name=kind]').selectOption('FEISHU');
    await manager.locator('input[name=url]').fill('https://open.feishu.cn/left/behind');
    const telegram = await add({ kind: 'TELEGRAM', name: 'TG', token: ' 123456:ABC ', chat: '-1001234567890' });
    assert.deepEqual(JSON.parse(telegram.configJson), { botToken: '123456:ABC', chatId: '-1001234567890' });

    // A secret typed while WEBHOOK was chosen stays with the form and goes with the record.
    const withSecret = await add({ kind: 'FEISHU', name: 'Keyword', url: `${targets.url}/keyword`, secret: 's3cret' });
    assert.deepEqual(JSON.parse(withSecret.configJson), { url: `${targets.url}/keyword`, secret: 's3cret' });

    await add({ name: 'Desk', url: `${targets.url}/desk` });
    await add({ name: 'Bad', url: `${targets.url}/bad` });
    // The saved note may still be the previous add's: the list is read once it shows the
    // newest channel.
    await row('Bad').waitFor();
    // The core lists the newest first; the fields are cleared after each add, the kind stays.
    assert.deepEqual(await manager.locator('.qx-push-name').allTextContents(), ['Bad', 'Desk', 'Keyword', 'TG', '飞书机器人 Webhook']);
    assert.equal(await manager.locator('input[name=name]').inputValue(), '');
    assert.equal(await manager.locator('select[name=kind]').inputValue(), 'FEISHU');
  });

  it('tests a channel and shows what the core answered', async () => {
    const cases = [
      { name: 'Desk', role: 'status', text: '已向「Desk」发送测试推送' },
      // The core's refusals in the screen's language; the platform's own words stay as it sent them.
      { name: 'Bad', role: 'alert', text: '推送失败：推送服务返回 HTTP 400' },
      { name: 'Keyword', role: 'alert', text: '推送失败：推送平台返回错误 19024：Key Words Not Found' },
    ];
    for (const c of cases) {
      const before = targets.requests.length;
      await row(c.name).getByRole('button', { name: '测试' }).click();
      await manager.getByRole(c.role).filter({ hasText: c.text }).waitFor();
      assert.equal(targets.requests.length, before + 1, c.name);
    }
    // A receiver that refuses the connection: our sentence, then the system's own words
    // of why, which the page cannot put in its language.
    await add({ name: 'Closed', url: 'http://127.0.0.1:9/hook' });
    await row('Closed').getByRole('button', { name: '测试' }).click();
    // The alert before it was the keyword channel's.
    const refused = manager.getByRole('alert').filter({ hasText: /^推送失败：(?!推送平台返回错误)/ });
    await refused.waitFor();
    const said = await refused.textContent();
    assert.notEqual(said, '推送失败：操作未能完成', 'the reason is told');
    assert.ok(said.length > '推送失败：'.length + 5, said);
    await row('Closed').getByRole('button', { name: '删除' }).click();
    await row('Closed').waitFor({ state: 'detached' });
    const desk = targets.requests.find((r) => r.path === '/desk' && r.body.includes('Push Test'));
    assert.equal(desk.headers['user-agent'], 'Orvex-Alerts/0.1');
    assert.deepEqual(JSON.parse(desk.body), { content: { text: `[Orvex] ${TEST_TITLE}\n${TEST_BODY}` }, msg_type: 'text' });
  });

  it('pauses with the listed record unchanged but for enabled, resumes, deletes', async () => {
    const listed = await inPage(main.page, (p) => p.invoke('list_notification_channels'));
    const desk = listed.find((c) => c.name === 'Desk');
    await row('Desk').getByRole('button', { name: '暂停' }).click();
    await row('Desk').locator('.qx-push-state', { hasText: '已暂停' }).waitFor();
    assert.deepEqual(lastCall(main.commands, 'save_notification_channel').channel, { ...desk, enabled: false });

    // A paused channel can still be tested.
    await row('Desk').getByRole('button', { name: '测试' }).click();
    await manager.getByRole('status').filter({ hasText: '已向「Desk」发送测试推送' }).waitFor();
    await screenshot(main.page, 'push-manager-zh-dark');

    await row('Desk').getByRole('button', { name: '启用' }).click();
    await row('Desk').locator('.qx-push-state', { hasText: '已启用' }).waitFor();
    await row('TG').getByRole('button', { name: '删除' }).click();
    await row('TG').waitFor({ state: 'detached' });
    assert.equal(typeof lastCall(main.commands, 'delete_notification_channel').id, 'string');
    const after = await inPage(main.page, (p) => p.invoke('list_notification_channels'));
    assert.equal(after.some((c) => c.name === 'TG'), false);
  });

  it('opens the guide over itself; Escape and Configure close only the guide', async () => {
    const guide = main.page.locator('.qx-pg-page[data-guide=push-guide]');
    await manager.getByRole('button', { name: '配置教程' }).click();
    await guide.waitFor();
    assert.equal(await guide.getAttribute('data-section'), 'OVERVIEW');
    assert.equal(await guide.getAttribute('role'), 'dialog');
    assert.equal(await guide.locator('.qx-pg-back').textContent(), '← 返回推送配置');
    await main.page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });
    assert.equal(await manager.isVisible(), true);

    // The help link opens the chosen kind; Configure on another kind hands it back.
    await manager.locator('select[name=kind]').selectOption('BARK');
    await manager.getByRole('button', { name: '如何获取？查看「Bark (iOS 推送)」详细教程 →' }).click();
    assert.equal(await guide.getAttribute('data-section'), 'BARK');
    await guide.locator('.qx-pg-side-item[data-section=TELEGRAM]').click();
    await guide.getByRole('button', { name: '去配置「Telegram Bot」→' }).click();
    await guide.waitFor({ state: 'detached' });
    assert.equal(await manager.locator('select[name=kind]').inputValue(), 'TELEGRAM');
    assert.equal(await manager.locator('input[name=botToken]').getAttribute('type'), 'password');

    await main.page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
  });

  it('speaks English when the language is English', async () => {
    const en = await kit.openPage({ locale: 'en-US' });
    await en.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    // The stored preferences, as the settings write them, read at the next start.
    await en.page.evaluate(() => {
      localStorage.setItem('orvex.locale.v1', 'en');
      localStorage.setItem('orvex.theme.v1', 'light');
    });
    await en.page.reload();
    await en.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await dismissOnboarding(en.page);
    await en.page.locator('.qx-side-rail').getByRole('button', { name: 'Trade Desk', exact: true }).click();
    await en.page.getByRole('button', { name: 'Push / Webhooks' }).click();
    const dialog = en.page.locator('.qx-push-modal');
    await dialog.getByRole('heading', { name: 'Mobile & Webhook Push Channels' }).waitFor();
    await dialog.locator('.qx-push-row').first().waitFor();
    await dialog.locator('input[name=url]').fill(`${targets.url}/desk`);
    await dialog.getByRole('button', { name: 'Add push channel' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Push channel saved' }).waitFor();
    assert.equal(lastCall(en.commands, 'save_notification_channel').channel.name, 'Feishu / Lark Webhook');
    await dialog.locator('.qx-push-row', { hasText: 'Bad' }).getByRole('button', { name: 'Test' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Push failed: HTTP 400' }).waitFor();
    await screenshot(en.page, 'push-manager-en-light');
    await en.page.close();
  });
});

describe('guide samples', () => {
  let page;
  before(async () => {
    ({ page } = await kit.openPage({ query: 'page=push-guide&section=webhook' }));
    await page.locator('.qx-pg-page[data-section=WEBHOOK]').waitFor();
  });

  // The guide's sample with the sample alert swapped for the test alert is, byte for
  // byte, the body the core sends for a test.
  function asTestPush(sampleBody) {
    const text = `[Orvex] ${SAMPLES.title}\n${SAMPLES.body}`;
    const swap = (v) => {
      if (typeof v === 'string') return v === text ? `[Orvex] ${TEST_TITLE}\n${TEST_BODY}` : v === SAMPLES.title ? TEST_TITLE : v === SAMPLES.body ? TEST_BODY : v;
      if (Array.isArray(v)) return v.map(swap);
      if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, k === 'signal' ? null : swap(x)]));
      return v;
    };
    return JSON.stringify(swap(JSON.parse(sampleBody)));
  }

  it('each sample body is what the core sends, keys in the same order', async () => {
    for (const kind of ['FEISHU', 'DINGTALK', 'WECOM', 'BARK', 'DISCORD', 'WEBHOOK']) {
      const path = `/capture/${kind}`;
      const channel = { id: `c-${kind}`, kind, name: kind, enabled: true, configJson: JSON.stringify({ url: `${targets.url}${path}`, secret: 'tok' }), updatedAtMs: 0 };
      assert.equal(await inPage(page, (p, c) => p.invoke('test_notification_channel', { channel: c }), channel), null);
      const got = targets.requests.filter((r) => r.path === path).at(-1);
      assert.equal(got.body, asTestPush(SAMPLES.requests[kind].body), kind);
      assert.equal(got.headers['content-type'], 'application/json', kind);
      assert.equal(got.headers.authorization, kind === 'WEBHOOK' ? 'Bearer tok' : undefined, kind);
    }
  });

  it('the page shows the sample request with its headers and the signal record', async () => {
    const shown = await page.locator('[data-payload=WEBHOOK] pre').textContent();
    const [head, body] = shown.split('\n\n');
    assert.deepEqual(head.split('\n'), [
      'POST https://example.com/orvex-alert',
      'Content-Type: application/json',
      'User-Agent: Orvex-Alerts/0.1',
      'Authorization: Bearer <YOUR_OPTIONAL_SECRET>',
    ]);
    assert.equal(JSON.stringify(JSON.parse(body)), JSON.stringify(JSON.parse(SAMPLES.requests.WEBHOOK.body)));
    assert.match(body, /"price": 95200\.0/);
    assert.match(body, /"legId": null/);
  });
});

describe('webhook receiver scripts', () => {
  let page;
  before(async () => {
    ({ page } = await kit.openPage({ query: 'page=push-guide&section=WEBHOOK' }));
    await page.locator('[data-receiver=python] pre').waitFor();
  });

  async function freePort() {
    const s = createServer();
    await new Promise((r) => s.listen(0, '127.0.0.1', r));
    const { port } = s.address();
    await new Promise((r) => s.close(r));
    return port;
  }

  async function runReceiver(which, secret) {
    const code = await page.locator(`[data-receiver=${which}] pre`).textContent();
    assert.match(code, /PORT = 9000/);
    assert.match(code, /REPLACE_WITH_YOUR_SECRET/);
    const port = await freePort();
    const file = join(scratch, which === 'python' ? 'webhook_demo.py' : 'webhook_demo.mjs');
    await writeFile(file, code.replace('PORT = 9000', `PORT = ${port}`).replace('REPLACE_WITH_YOUR_SECRET', secret));
    const child = spawn(which === 'python' ? 'python3' : process.execPath, [file], { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const started = which === 'python' ? 'Orvex webhook 接收服务已启动: ' : 'Orvex webhook listener: ';
    await settle(() => out.includes(started), 30_000, 25);
    assert.ok(out.includes(`${started}http://127.0.0.1:${port}/orvex-alert`), out);
    return { url: `http://127.0.0.1:${port}/orvex-alert`, output: () => out, child };
  }

  const testPush = (url, secret) =>
    inPage(
      page,
      (p, channel) => p.invoke('test_notification_channel', { channel }).then(
        (v) => ({ ok: v }),
        (e) => ({ error: e instanceof Error ? e.message : String(e) }),
      ),
      { id: 'r', kind: 'WEBHOOK', name: 'receiver', enabled: true, configJson: JSON.stringify({ url, secret }), updatedAtMs: 0 },
    );

  for (const which of ['python', 'node']) {
    it(`the ${which} receiver takes the core's test push and refuses a wrong secret`, async () => {
      const r = await runReceiver(which, 'hunter2');
      assert.deepEqual(await testPush(r.url, 'hunter2'), { ok: null });
      assert.deepEqual(await testPush(r.url, 'wrong'), { error: 'HTTP 401' });
      assert.deepEqual(await testPush(r.url.replace('/orvex-alert', '/elsewhere'), 'hunter2'), { error: 'HTTP 404' });

      // Its replies as a script of the user's would see them, with a real signal too.
      const post = (body, auth) =>
        fetch(r.url, { method: 'POST', headers: { 'content-type': 'application/json', ...(auth ? { authorization: auth } : {}) }, body });
      const ok = await post(SAMPLES.requests.WEBHOOK.body, 'Bearer hunter2');
      assert.equal(ok.status, 200);
      assert.match(ok.headers.get('content-type'), /^application\/json/);
      assert.equal(await ok.text(), '{"ok":true}');
      const denied = await post('{}', 'Bearer nope');
      assert.equal(denied.status, 401);
      assert.equal(await denied.text(), 'unauthorized');
      assert.equal((await fetch(r.url)).status, 404);

      // The parent reads the script's output on its own time.
      const want = [TEST_TITLE, 'ENTRY', 'CRYPTO:BINANCE:BTCUSDT', '95200'];
      await settle(() => want.every((w) => r.output().includes(w)), 10_000, 25);
      const out = r.output();
      assert.ok(out.includes(TEST_TITLE), out);
      assert.ok(out.includes('ENTRY') && out.includes('CRYPTO:BINANCE:BTCUSDT') && out.includes('95200'), out);
      if (which === 'python') {
        assert.ok(out.includes('=== 收到 Orvex 推送 ==='), out);
        assert.ok(out.includes('(这是一条测试推送，signal 为 null)'), out);
        assert.ok(out.includes('15m'), out);
      } else {
        assert.ok(out.includes('[Orvex Alert]'), out);
      }
      r.child.kill();
    });
  }
});

/** Opens a guide section from the side list and waits until the page shows it. */
async function showSection(page, section) {
  await page.locator(`.qx-pg-side-item[data-section=${section}]`).click();
  await page.waitForFunction((want) => document.querySelector('.qx-pg-page')?.getAttribute('data-section') === want, section);
}

describe('standalone guide pages', () => {
  const combos = [
    { theme: 'dark', lang: 'zh', themeLabel: '深色', langLabel: '中文' },
    { theme: 'light', lang: 'en', themeLabel: 'Light', langLabel: 'EN' },
    { theme: 'light', lang: 'zh', themeLabel: '浅色', langLabel: '中文' },
    { theme: 'dark', lang: 'en', themeLabel: 'Dark', langLabel: 'EN' },
  ];

  async function setLook(page, { theme, lang }) {
    const langGroup = page.getByRole('group', { name: /教程语言|Language/ });
    await langGroup.getByRole('button', { name: lang === 'zh' ? '中文' : 'EN' }).click();
    const themeGroup = page.getByRole('group', { name: /外观主题|Theme/ });
    await themeGroup.getByRole('button', { name: theme === 'dark' ? (lang === 'zh' ? '深色' : 'Dark') : lang === 'zh' ? '浅色' : 'Light' }).click();
    await page.waitForFunction(([t, l]) => document.documentElement.dataset.theme === t && document.documentElement.lang.startsWith(l), [theme, lang]);
  }

  it('the push guide: section from the address, no back or configure, switches, pager ends', async () => {
    const cases = [
      { q: 'page=push-guide&section=%20wecom%20', section: 'WECOM' },
      { q: 'page=push-guide&section=nowhere', section: 'OVERVIEW' },
    ];
    for (const c of cases) {
      const { page, problems } = await kit.openPage({ query: c.q });
      const guide = page.locator('.qx-pg-page');
      await guide.waitFor();
      assert.equal(await guide.getAttribute('data-section'), c.section);
      assert.equal(await guide.getAttribute('role'), 'application');
      assert.equal(await page.locator('.qx-pg-back, .qx-pg-esc, .qx-pg-configure').count(), 0);
      assert.equal(await page.locator('.qx-pg-brand').textContent(), 'Orvex · Docs');
      assert.deepEqual(problems, []);
      await page.close();
    }

    const { page } = await kit.openPage({ query: 'page=push-guide' });
    const guide = page.locator('.qx-pg-page');
    await guide.waitFor();
    await setLook(page, combos[0]);
    // The side bar: the kinds' codes, JSON for the custom webhook.
    assert.deepEqual(await page.locator('.qx-pg-side-badge').allTextContents(), ['FEISHU', 'DINGTALK', 'WECOM', 'BARK', 'TELEGRAM', 'DISCORD', 'JSON']);
    // First page: no Previous; a comparison row opens its kind with Enter.
    assert.equal(await page.locator('.qx-pg-pager-prev').count(), 0);
    await page.locator('tr[data-kind=DINGTALK]').focus();
    await page.keyboard.press('Enter');
    assert.equal(await guide.getAttribute('data-section'), 'DINGTALK');
    await page.locator('.qx-pg-pager-prev').click();
    assert.equal(await guide.getAttribute('data-section'), 'FEISHU');
    assert.equal(await page.locator('.qx-pg-pager-prev strong').textContent(), '总览与工作原理');
    assert.equal(await page.locator('.qx-pg-pager-next strong').textContent(), '钉钉机器人');
    await page.locator('.qx-pg-side-item[data-section=WEBHOOK]').click();
    assert.equal(await page.locator('.qx-pg-pager-next strong').textContent(), '常见问题与排障');
    await page.locator('.qx-pg-side-item[data-section=SECURITY]').click();
    assert.equal(await page.locator('.qx-pg-pager-next').count(), 0);
    // Escape does nothing on the standalone page.
    await page.keyboard.press('Escape');
    assert.equal(await guide.getAttribute('data-section'), 'SECURITY');

    for (const look of combos) {
      await setLook(page, look);
      await page.locator('.qx-pg-side-item[data-section=OVERVIEW]').click();
      await screenshot(page, `push-guide-overview-${look.lang}-${look.theme}`);
      await page.locator('.qx-pg-side-item[data-section=FEISHU]').click();
      await screenshot(page, `push-guide-feishu-${look.lang}-${look.theme}`);
    }
    await page.close();
  });

  it('the key guide: combiner, mask, failing opener, pager ends', async () => {
    const { page, commands } = await kit.openPage({ query: 'page=us-key-guide&section=Alpaca' });
    const guide = page.locator('.qx-pg-page');
    await guide.waitFor();
    await setLook(page, combos[1]);
    assert.equal(await guide.getAttribute('data-section'), 'ALPACA');
    assert.equal(await page.locator('.qx-pg-back, .qx-pg-esc, .qx-pg-configure').count(), 0);

    const keyId = page.locator('input[name=alpacaKeyId]');
    const secret = page.locator('input[name=alpacaSecret]');
    const preview = page.locator('.qx-ug-preview');
    const warning = page.locator('.qx-ug-warning');
    const K = 'PK' + 'X'.repeat(18);
    const cases = [
      { key: ` ${K} : ${'y'.repeat(40)} `, secret: '', masked: 'PKXXXX••••:••••••••••••', warn: 'Detected a colon-separated pair in the first box and normalized it automatically.', copy: true },
      { key: K, secret: '', masked: 'PKXXXX••••:', warn: 'Enter both API Key ID and Secret Key.', copy: false },
      { key: K, secret: 'ab cd', masked: 'PKXXXX••••:••••••••••••', warn: 'Whitespace detected inside key or secret—check for stray spaces or line breaks.', copy: false, clear: `${K}:abcd` },
      { key: K, secret: 'ab:cd', masked: 'PKXXXX••••:••••••••••••', warn: 'Individual fields should not contain colons—paste Key ID and Secret separately.', copy: false },
      { key: 'AKLIVE', secret: 'zz', masked: 'AKLIVE:••••••••••••', warn: 'Note: Keys starting with AK are usually Live account keys—free Paper keys (PK...) are recommended for market data.', copy: true },
    ];
    for (const c of cases) {
      await keyId.fill(c.key);
      await secret.fill(c.secret);
      assert.equal(await preview.textContent(), c.masked, c.key);
      assert.equal(await warning.textContent(), c.warn, c.key);
      assert.equal(await page.getByRole('button', { name: 'Copy combined' }).count(), c.copy ? 1 : 0, c.key);
      if (c.clear) {
        await page.getByRole('button', { name: 'Show' }).click();
        assert.equal(await preview.textContent(), c.clear);
        await page.getByRole('button', { name: 'Hide' }).click();
      }
    }
    await page.getByRole('button', { name: 'Clear' }).click();
    assert.equal(await keyId.inputValue(), '');
    assert.equal(await preview.textContent(), 'KEY_ID:SECRET_KEY');
    assert.equal(await page.getByRole('button', { name: /Fill Directly/ }).count(), 0);

    // The opener cannot start a browser here: the address is offered for copying.
    await page.getByRole('button', { name: '1. Sign Up for Free Alpaca' }).click();
    const failure = page.getByRole('alert');
    await failure.waitFor();
    assert.match(await failure.textContent(), /Could not open system browser automatically\. Copy this official URL:https:\/\/app\.alpaca\.markets\/signup/);
    assert.deepEqual(lastCall(commands, 'open_url'), { url: 'https://app.alpaca.markets/signup' });
    // Another section clears it.
    await showSection(page, 'FINNHUB');
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await page.locator('.qx-pg-pager-prev strong').textContent(), 'Overview & Comparison');
    assert.equal(await page.locator('.qx-pg-pager-next strong').textContent(), 'Alpaca Free Key');
    await showSection(page, 'OVERVIEW');
    assert.equal(await page.locator('.qx-pg-pager-prev').count(), 0);
    await page.locator('tr[data-provider=us-finnhub]').click();
    assert.equal(await guide.getAttribute('data-section'), 'FINNHUB');
    await showSection(page, 'SECURITY');
    assert.equal(await page.locator('.qx-pg-pager-next').count(), 0);

    for (const look of combos) {
      await setLook(page, look);
      await page.locator('.qx-pg-side-item[data-section=OVERVIEW]').click();
      await screenshot(page, `us-key-guide-overview-${look.lang}-${look.theme}`);
      await page.locator('.qx-pg-side-item[data-section=ALPACA]').click();
      await keyId.fill(K);
      await secret.fill('y'.repeat(40));
      await screenshot(page, `us-key-guide-alpaca-${look.lang}-${look.theme}`);
    }
    await page.close();
  });
});
