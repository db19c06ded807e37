// The data-source manager and the onboarding against the real orvex in Chromium: the
// core's own providers, every outside address caught by a loopback proxy that refuses
// all traffic, a slow loopback feed standing in for a local bridge, a feed that only
// rate-limits, and the starter script that the bridge tab saves, run with python3 on
// 127.0.0.1. Nothing leaves loopback: the trap proxy is set before any public source
// is switched on and stays set from then on.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { callsReaching, inPage, screenshot, settle, startUiKit } from './ui_kit.mjs';

const DISMISSED_KEY = 'orvex.onboarding.dismissed.v1';
const FEED_DELAY_MS = 180;

let kit;
let home;
let downloads;
const servers = [];
const children = [];

async function listen(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  servers.push(server);
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

/** A proxy that lets nothing through: every tunnel and every request is refused and kept. */
async function startTrapProxy() {
  const seen = [];
  const { server, url } = await listen((req, res) => {
    seen.push(req.url);
    res.writeHead(502, { 'content-type': 'text/plain' });
    res.end('trap');
  });
  server.on('connect', (req, socket) => {
    seen.push(`CONNECT ${req.url}`);
    // A client that gives up first resets the tunnel; that is no failure of the test.
    socket.on('error', () => undefined);
    socket.end('HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n');
  });
  return { url, seen };
}

/** A local bridge that answers its symbol list after a pause, so its health carries a latency. */
async function startSlowFeed() {
  const symbol = (id, market) => ({ id, displayName: id, meta: { market, timezone: 'UTC', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false } });
  return listen((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    setTimeout(() => {
      res.writeHead(path === '/symbols' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(JSON.stringify(path === '/symbols' ? [symbol('CRYPTO:BRIDGE:SLOW', 'CRYPTO'), symbol('US:BRIDGE:SLOW', 'US'), symbol('CN:BRIDGE:SLOW', 'CN')] : []));
    }, FEED_DELAY_MS);
  });
}

before(async () => {
  home = await mkdtemp(join(tmpdir(), 'orvex-sources-'));
  downloads = join(home, 'Downloads');
  await mkdir(join(home, 'config'), { recursive: true });
  await writeFile(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  kit = await startUiKit({ bridge: false, env: { XDG_CONFIG_HOME: join(home, 'config') } });
});

after(async () => {
  for (const c of children) c.kill();
  await kit?.close();
  for (const s of servers) {
    s.closeAllConnections();
    await new Promise((resolve) => s.close(resolve));
  }
  if (home) await rm(home, { recursive: true, force: true });
});

const callsOf = (commands, cmd) => commands.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const dismissed = (page) => page.evaluate((k) => localStorage.getItem(k), DISMISSED_KEY);

async function freshOnboarding(page) {
  await page.evaluate((k) => localStorage.removeItem(k), DISMISSED_KEY);
  await page.reload();
  const dialog = page.locator('.qx-onboarding-modal');
  await dialog.waitFor({ timeout: 30_000 });
  return dialog;
}

describe('data sources', () => {
  let main;
  let page;
  let manager;
  let trap;

  before(async () => {
    trap = await startTrapProxy();
    main = await kit.openPage();
    page = main.page;
    await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    manager = page.locator('.qx-ds-modal');
  });

  async function openManager() {
    await page.locator('.qx-topbar .qx-settings-btn').click();
    await page.locator('.qx-settings-popover [data-entry="data-sources"]').click();
    await manager.waitFor();
    await manager.locator('.qx-ds-loading').waitFor({ state: 'detached' });
  }

  async function closeManager() {
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
  }

  const tab = (id) => manager.locator(`.qx-ds-tab[data-tab="${id}"]`);
  const banner = () => manager.locator('.qx-ds-action-error span');
  const ok = () => manager.locator('.qx-ds-banner.ok span');

  it('onboarding is offered at start, and Escape remembers the dismissal', async () => {
    const dialog = page.locator('.qx-onboarding-modal');
    await dialog.waitFor({ timeout: 30_000 });
    await screenshot(page, 'web-sources-onboarding');
    assert.equal(await dialog.locator('.qx-onboarding-card.selected').count(), 3);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await dismissed(page), '1');
  });

  it('applies the proxy with the core refusal texts in the screen\'s language, the cleared message and Apply off while unchanged', async () => {
    await openManager();
    assert.equal(await manager.locator('.qx-ds-content').getAttribute('data-tab'), 'ALL');
    const card = manager.locator('.qx-ds-proxy-card');
    const input = card.locator('input[name=proxyUrl]');
    const apply = card.locator('button[type=submit]');

    // The core's refusal, word for word, and how the Chinese screen reads it.
    const refusals = [
      [
        'ftp://127.0.0.1:1',
        'invalid provider configuration: Use an http:// or https:// proxy URL (e.g. http://127.0.0.1:7890 for Clash/Surge/v2rayN HTTP port).',
        '数据源配置无效：请使用 http:// 或 https:// 代理地址（例如 Clash/Surge/v2rayN 的 HTTP 端口 http://127.0.0.1:7890）。',
      ],
      [
        'http://127.0.0.1:1/?via=x',
        'invalid provider configuration: Proxy URL must include a host without query or fragment (e.g. http://127.0.0.1:7890).',
        '数据源配置无效：代理地址须包含主机，且不含查询参数或片段（例如 http://127.0.0.1:7890）。',
      ],
    ];
    for (const [address, core, shown] of refusals) {
      const refused = await inPage(page, (p, a) => p.invoke('set_network_proxy', { proxyUrl: a }).then(() => null, (e) => (typeof e === 'string' ? e : e.message)), address);
      assert.equal(refused, core, `the core refuses ${address}`);
      await input.fill(address);
      await apply.click();
      await banner().filter({ hasText: shown }).waitFor();
      assert.equal(await banner().textContent(), shown);
      assert.equal(await input.inputValue(), address, 'a refused proxy stays in the field');
    }

    await input.fill(`  ${trap.url}  `);
    await apply.click();
    await ok().filter({ hasText: trap.url }).waitFor();
    assert.equal(await ok().textContent(), `已启用网络代理：${trap.url}（HTTP 与 WebSocket 立即生效）`);
    assert.equal(await input.inputValue(), trap.url);
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await card.locator('.qx-ds-pill.amber').textContent(), '代理已启用');

    await input.fill('');
    await apply.click();
    await ok().filter({ hasText: '直连' }).waitFor();
    assert.equal(await ok().textContent(), '已切换为直连网络（清除应用内代理）');
    assert.deepEqual(callsOf(main.commands, 'set_network_proxy').at(-1), { proxyUrl: null });

    // From here on every outside address lands in the trap.
    await card.getByRole('button', { name: 'Clash :7890' }).click();
    assert.equal(await input.inputValue(), 'http://127.0.0.1:7890');
    await input.fill(trap.url);
    await apply.click();
    await ok().filter({ hasText: trap.url }).waitFor();
    await closeManager();
  });

  it('Later remembers the dismissal; a detached window never offers the onboarding', async () => {
    const dialog = await freshOnboarding(page);
    await dialog.getByRole('button', { name: '稍后再说' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await dismissed(page), '1');

    await page.evaluate((k) => localStorage.removeItem(k), DISMISSED_KEY);
    const detached = await kit.openPage({ query: 'detached=1' });
    await detached.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await callsReaching(detached.commands, 'list_provider_statuses', 1);
    await detached.page.waitForLoadState('networkidle');
    assert.equal(await detached.page.locator('.qx-onboarding-modal').count(), 0);
    await detached.page.close();
  });

  it('Custom API / Bridge opens the data sources on the bridge tab, beside the tab list', async () => {
    const dialog = await freshOnboarding(page);
    await dialog.getByRole('button', { name: '自定义 API / 桥接' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await dismissed(page), '1');
    await manager.waitFor();
    await manager.locator('.qx-ds-loading').waitFor({ state: 'detached' });
    assert.equal(await manager.locator('.qx-ds-content').getAttribute('data-tab'), 'BRIDGE');
    assert.equal(await tab('BRIDGE').getAttribute('aria-selected'), 'true');
    // The tab panel starts level with the tab list, right beside it: nothing blank
    // stands between them and nothing is pushed below.
    const [nav, content] = [await manager.locator('.qx-ds-nav').boundingBox(), await manager.locator('.qx-ds-content').boundingBox()];
    assert.ok(Math.abs(content.y - nav.y) < 1, `panel top ${content.y} beside list top ${nav.y}`);
    assert.ok(Math.abs(content.x - (nav.x + nav.width)) < 1, `panel left ${content.x} at list right ${nav.x + nav.width}`);
    const first = await manager.locator('.qx-ds-content > *').first().boundingBox();
    assert.ok(first.y - content.y < 40, `first block of the panel at ${first.y - content.y} px from its top`);
    await screenshot(page, 'web-sources-bridge-from-onboarding');
    await closeManager();
  });

  it('connecting CRYPTO and CN enables their sources one by one and completes with the crypto flagship', async () => {
    const dialog = await freshOnboarding(page);
    const before = main.commands.count('update_provider_config');
    await dialog.locator('.qx-onboarding-card[data-market=US] input').uncheck();
    const connect = dialog.getByRole('button', { name: '启用所选市场 (2) 并看盘' });
    await connect.click();
    await dialog.waitFor({ state: 'detached' });
    const sent = callsOf(main.commands, 'update_provider_config').slice(before);
    assert.deepEqual(
      sent.map((a) => [a.providerId, a.enabled, a.apiKey, a.clearApiKey]),
      [
        ['binance', true, null, false],
        ['binance-usdm', true, null, false],
        ['okx', true, null, false],
        ['cn-equities', true, null, false],
      ],
    );
    assert.ok(sent.every((a) => typeof a.endpointUrl === 'string' && a.endpointUrl.startsWith('https://')));
    assert.equal(await dismissed(page), '1');
    await page.locator('.qx-toast', { hasText: '数据源已连接，正在加载实时行情…' }).waitFor();
  });

  it('groups the crypto venues Binance, OKX, Bitget, then the bridge with its loopback pill and measured health', async () => {
    const feed = await startSlowFeed();
    await inPage(page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-crypto', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), feed.url);
    // A bridge that never answers: its check runs out of time twice while the other cases
    // run, and the last case reads the outcome.
    const hole = await listen(() => undefined);
    await inPage(page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-cn', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), hole.url);
    const statuses = await inPage(page, (p) => p.invoke('list_provider_statuses'));
    const presets = new Set(statuses.filter((s) => s.markets.includes('CRYPTO') && s.presetEndpoint).map((s) => s.id)).size;

    await openManager();
    assert.equal(await tab('CRYPTO').locator('.qx-ds-badge').textContent(), `4/${presets}`);
    await tab('CRYPTO').click();
    const venues = await manager.locator('.qx-ds-venue').evaluateAll((els) => els.map((e) => e.dataset.venue));
    assert.deepEqual(venues, ['Binance', 'OKX', 'Bitget', '本机桥接']);
    const bridgeGroup = manager.locator('.qx-ds-venue[data-venue="本机桥接"]');
    assert.equal(await bridgeGroup.locator('.qx-ds-pill.cyan').first().textContent(), '127.0.0.1');
    const health = bridgeGroup.locator('li.is-active .qx-ds-health-healthy');
    await health.waitFor({ timeout: 30_000 });
    const m = /^连通检测通过 · (\d+) ms$/.exec(await health.textContent());
    assert.ok(m && Number(m[1]) >= FEED_DELAY_MS, `health label ${await health.textContent()}`);
    // Binance through the trap: the check fails and the row says so.
    await manager.locator('.qx-ds-venue[data-venue="Binance"] li[data-provider="binance"].is-active .qx-ds-health-error').waitFor({ timeout: 30_000 });
    assert.ok(trap.seen.some((s) => s.includes('binance')), 'Binance went through the proxy');
    await screenshot(page, 'web-sources-crypto');

    await manager.locator('.qx-ds-segmented button', { hasText: '已启用' }).click();
    assert.equal(await manager.locator('.qx-ds-venue[data-venue="OKX"] li').count(), 1);

    await tab('ALL').click();
    assert.equal(await tab('ALL').locator('.qx-ds-badge').textContent(), '6');
    await manager.locator('.qx-ds-summary-pill').filter({ hasText: /6 已启用 · \d+ 异常/ }).waitFor();
    await screenshot(page, 'web-sources-overview');

    // Quick enable turns the market default on at its preset, here through the trap too.
    const usPreset = statuses.find((s) => s.id === 'us-equities').presetEndpoint;
    await manager.locator('.qx-ds-tile[data-market=US]').getByRole('button', { name: '一键启用' }).click();
    await ok().filter({ hasText: '已快速启用' }).waitFor();
    assert.equal(await ok().textContent(), '已快速启用 Yahoo Finance（实时 WS + 盘前盘后）');
    const quick = callsOf(main.commands, 'update_provider_config').at(-1);
    assert.deepEqual([quick.providerId, quick.enabled, quick.endpointUrl], ['us-equities', true, usPreset]);
    await manager.locator('.qx-ds-tile[data-market=US].connected').waitFor();
  });

  it('asks for the key of Finnhub and Alpaca instead of enabling, opens the guide over the dialog and takes a key from it once', async () => {
    await tab('US').click();
    const before = main.commands.count('update_provider_config');
    for (const id of ['us-finnhub', 'us-alpaca']) {
      const row = manager.locator(`li[data-provider="${id}"]`).first();
      await row.getByRole('switch').click();
      await row.locator('.qx-ds-key-prompt').waitFor();
    }
    assert.equal(main.commands.count('update_provider_config'), before);

    const finnhub = manager.locator('li[data-provider="us-finnhub"]').first();
    await finnhub.getByRole('button', { name: '获取教程' }).click();
    const guide = page.locator('.qx-pg-page[data-guide="us-key-guide"]');
    await guide.waitFor();
    assert.equal(await guide.getAttribute('data-section'), 'FINNHUB');
    await screenshot(page, 'web-sources-us-key-guide');
    // Tab walks the guide, not the dialog under it.
    await guide.locator('button').first().focus();
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => !!document.activeElement?.closest('.qx-pg-page')), `Tab ${i + 1} left the guide`);
    }
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });
    assert.equal(await manager.count(), 1, 'Escape closed the guide only');

    await finnhub.locator('.qx-ds-key-prompt').getByRole('button', { name: '取消' }).click();
    await finnhub.getByRole('button', { name: '获取教程' }).click();
    await guide.getByRole('button', { name: /去填写「Finnhub」Key/ }).click();
    await guide.waitFor({ state: 'detached' });
    const field = finnhub.locator('.qx-ds-key-prompt input');
    await field.waitFor();
    await page.waitForFunction(() => document.activeElement?.matches('li[data-provider="us-finnhub"] .qx-ds-key-prompt input') === true);
    await finnhub.locator('.qx-ds-key-prompt').getByRole('button', { name: '取消' }).click();
    // The same request is still pending; two more status answers re-render the rows.
    const lists = main.commands.count('list_provider_statuses');
    await callsReaching(main.commands, 'list_provider_statuses', lists + 2);
    assert.equal(await finnhub.locator('.qx-ds-key-prompt').count(), 0);

    await finnhub.getByRole('switch').click();
    await field.fill('  stub-token  ');
    await finnhub.getByRole('button', { name: '保存并启用' }).click();
    await ok().filter({ hasText: 'Finnhub' }).waitFor();
    assert.equal(await ok().textContent(), '已保存密钥并启用 Finnhub（官方实时 WS · 免费 Key）');
    const saved = callsOf(main.commands, 'update_provider_config').at(-1);
    assert.deepEqual([saved.providerId, saved.enabled, saved.apiKey], ['us-finnhub', true, 'stub-token']);
  });

  it('shows a source whose stream is refused as degraded, and its keyed preset as a token to clear', async () => {
    const quotes = await listen((req, res) => {
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      const found = path.endsWith('/quote');
      res.writeHead(found ? 200 : 404, { 'content-type': 'application/json' });
      res.end(found ? JSON.stringify({ c: 190.5, pc: 189.5, dp: 0.53, t: Math.floor(Date.now() / 1000) }) : '{}');
    });
    // The stream check asks for an upgrade on the same address; this feed has no stream.
    quotes.server.on('upgrade', (req, socket) => {
      socket.on('error', () => undefined);
      socket.end('HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n');
    });
    await inPage(page, (p, url) => p.invoke('update_provider_config', { providerId: 'us-finnhub', enabled: true, apiKey: 'stub-token', clearApiKey: false, endpointUrl: url }), quotes.url);
    await tab('US').click();
    const active = manager.locator(`li[data-provider="us-finnhub"][data-url="${quotes.url}"]`);
    const health = active.locator('.qx-ds-health-degraded');
    await health.waitFor({ timeout: 30_000 });
    assert.match(await health.textContent(), /^HTTP 已连接，WS 暂不可用 · \d+ ms$/);
    assert.equal(await active.locator('.qx-ds-callout').count(), 1);
    assert.equal(await active.getAttribute('class'), 'qx-ds-row is-active is-alert');
    const preset = manager.locator('li[data-provider="us-finnhub"]:not(.is-active)');
    assert.equal(await preset.locator('.qx-ds-link.danger').textContent(), '清除密钥');
  });

  it('maps the detection codes of a custom API: a rate-limited address reads the limit text', async () => {
    const limited = await listen((req, res) => {
      res.writeHead(429, { 'content-type': 'application/json' });
      res.end('{}');
    });
    await tab('CN').click();
    await manager.getByRole('button', { name: '+ 添加自定义 API' }).click();
    const drawer = manager.locator('.qx-ds-custom-drawer[data-market=CN]');
    assert.equal(await drawer.locator('select').count(), 0);
    await drawer.locator('input[name=endpointUrl]').fill(limited.url);
    await drawer.getByRole('button', { name: '保存并启用' }).click();
    await banner().waitFor({ timeout: 30_000 });
    assert.equal(await banner().textContent(), '接口已限流，请稍后重试。');
    assert.deepEqual(callsOf(main.commands, 'add_market_api').at(-1), { market: 'CN', endpointUrl: limited.url, apiKey: null, providerHint: null });
    assert.equal(await drawer.locator('input[name=endpointUrl]').inputValue(), '');

    // The crypto drawer names its product: the hint goes along and narrows the detection.
    await tab('CRYPTO').click();
    assert.equal(await drawer.count(), 0, 'a tab switch closes the drawer');
    await manager.getByRole('button', { name: '+ 添加自定义 API' }).click();
    const crypto = manager.locator('.qx-ds-custom-drawer[data-market=CRYPTO]');
    const options = await crypto.locator('select option').allTextContents();
    assert.equal(options.length, 11);
    assert.deepEqual(options.slice(0, 2), ['自动识别', 'Binance · 现货']);
    await crypto.locator('select').selectOption('okx-swap');
    await crypto.locator('input[name=endpointUrl]').fill(limited.url);
    await crypto.getByRole('button', { name: '保存并启用' }).click();
    await callsReaching(main.commands, 'add_market_api', 2);
    assert.deepEqual(callsOf(main.commands, 'add_market_api').at(-1), { market: 'CRYPTO', endpointUrl: limited.url, apiKey: null, providerHint: 'okx-swap' });
    await banner().filter({ hasText: '接口已限流' }).waitFor({ timeout: 30_000 });
    assert.equal(await crypto.locator('select').inputValue(), '', 'the drawer is cleared after the attempt');
  });

  it('saves the starter script, which python3 serves on loopback and the bridge tab connects as a local bridge', async () => {
    await tab('BRIDGE').click();
    const code = manager.locator('.qx-bridge-code');
    // A line to paste into a shell: the home folder's tilde is not quoted, and the port is the address's.
    assert.match(await code.textContent(), /\npython3 ~\/Downloads\/orvex_bridge_example\.py --port 8787\n/);
    await manager.getByRole('button', { name: '保存示例脚本 (.py)' }).click();
    await ok().filter({ hasText: '已保存示例脚本至' }).waitFor();
    const path = (await ok().textContent()).replace('已保存示例脚本至 ', '');
    assert.ok(path.startsWith(downloads), path);
    assert.match(await code.textContent(), new RegExp(`\npython3 ${path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --port 8787\n`));
    assert.match(await readFile(path, 'utf8'), /^#!\/usr\/bin\/env python3\n/);

    // Imported, not run: its start is behind the main guard, so the test picks the port.
    const driver = [
      'import importlib.util, sys',
      'spec = importlib.util.spec_from_file_location("bridge", sys.argv[1])',
      'm = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)',
      'from http.server import ThreadingHTTPServer',
      's = ThreadingHTTPServer(("127.0.0.1", 0), m.BridgeHandler)',
      'print(s.server_address[1], flush=True)',
      's.serve_forever()',
    ].join('\n');
    const child = spawn('python3', ['-c', driver, path], { stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(child);
    const port = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', (l) => resolve(Number(l))));
    const base = `http://127.0.0.1:${port}`;
    const get = async (p) => {
      const r = await fetch(base + p);
      return { status: r.status, type: r.headers.get('content-type'), body: await r.json() };
    };

    assert.deepEqual(await get('/health'), { status: 200, type: 'application/json; charset=utf-8', body: { ok: true, bridge: 'orvex-python-starter' } });
    assert.deepEqual((await get('/symbols?q=spy')).body.map((s) => s.id), ['US:BRIDGE:PYSPY']);
    assert.deepEqual(await get('/nowhere'), { status: 404, type: 'application/json; charset=utf-8', body: { error: 'unknown endpoint' } });
    assert.equal((await get('/bars?symbol=US:BRIDGE:PYSPY&timeframe=1h&limit=5')).body.length, 10);
    const startMs = Date.now();
    const daily = (await get('/bars?symbol=US:BRIDGE:PYSPY&timeframe=1d&limit=5000')).body;
    assert.equal(daily.length, 2000);
    assert.ok(daily.every((b, i) => i === 0 || b.time - daily[i - 1].time === 86_400_000));
    const lastOpen = daily.at(-1).time;
    assert.ok([Math.floor(startMs / 86_400_000), Math.floor(Date.now() / 86_400_000)].map((d) => d * 86_400_000).includes(lastOpen));
    const studies = (await get('/studies?symbol=CRYPTO:BRIDGE:PYBTC&timeframe=1h')).body;
    const [ema, z] = studies.studies;
    assert.deepEqual([ema.id, ema.placement, ema.series.map((s) => s.key), z.id, z.placement], ['py-ema-cross', 'MAIN', ['fast', 'slow'], 'py-zscore', 'SUB_PANE']);
    assert.equal(ema.series[0].points.length, 300);
    assert.equal(z.series[0].points.length, 280, 'no z-score for the first 20 bars');
    assert.equal(z.series[0].points[0][0], ema.series[0].points[20][0]);
    assert.ok(studies.markers.length <= 25);

    await manager.getByRole('button', { name: '在文件夹中显示' }).click();
    await settle(async () => (await kit.revealed()).join('\n').includes(path), 5_000, 25);
    assert.ok((await kit.revealed()).join('\n').includes(path), 'the saved script was shown in its folder');

    const form = manager.locator('.qx-ds-bridge-form');
    await form.getByRole('button', { name: '美股' }).click();
    await form.locator('input[name=bridgeUrl]').fill(base);
    assert.match(await code.textContent(), new RegExp(`\npython3 \\S+ --port ${port}\n`));
    await form.getByRole('button', { name: '连接并启用' }).click();
    await ok().filter({ hasText: '已启用' }).waitFor({ timeout: 30_000 });
    assert.equal(await ok().textContent(), '已启用 本机桥接 格式的行情 API。');
    assert.deepEqual(callsOf(main.commands, 'add_market_api').at(-1), { market: 'US', endpointUrl: base, apiKey: null, providerHint: null });
    assert.equal(await form.locator('input[name=bridgeUrl]').inputValue(), base, 'the quick-connect form keeps its fields');
    await manager.locator('li[data-provider="bridge-us"].is-active').waitFor();
    assert.equal(await tab('BRIDGE').locator('.qx-ds-badge').textContent(), '3');
    const timedOut = manager.locator('li[data-provider="bridge-cn"].is-active .qx-ds-health-error');
    await timedOut.filter({ hasText: '检测超时' }).waitFor({ timeout: 60_000 });
    assert.equal(await timedOut.textContent(), '无连接 · 检测超时');
    await screenshot(page, 'web-sources-bridge');
    await closeManager();
    assert.deepEqual(main.problems, []);
  });
});
