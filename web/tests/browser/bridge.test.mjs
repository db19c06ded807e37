// The page shim against the real core: orvex in browser mode, Debian's Chromium, the
// built front end as the core embeds it. Every call goes through the page's own
// platform module, so what is shown here is what the front end will get.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { acceptLegalDocuments, launchChromium, PLATFORM_MODULE, startOrvex } from './harness.mjs';

let orvex;
let browser;
let page;
const pageProblems = [];

before(async () => {
  orvex = await startOrvex();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await orvex?.stop();
});

/** Runs `fn(platform, arg)` inside the page, with the page's platform module. */
function inPage(fn, arg) {
  // One expression, evaluated by the driver: the page's policy rightly forbids eval,
  // and functions do not cross into the page any other way.
  const expr = `(async () => (${fn.toString()})(await import(${JSON.stringify(PLATFORM_MODULE)}), ${JSON.stringify(arg ?? null)}))()`;
  return page.evaluate(expr);
}

async function refusedPage(url) {
  const context = await browser.newContext();
  try {
    const p = await context.newPage();
    const response = await p.goto(url);
    const inShell = await p.evaluate(() => typeof window.__ORVEX_SHELL__ === 'object');
    return { status: response.status(), inShell, body: await p.textContent('body') };
  } finally {
    await context.close();
  }
}

describe('access to the page', () => {
  it('refuses the page without the code, and with a wrong one', async () => {
    for (const url of [`${orvex.origin}/`, `${orvex.origin}/?code=0000`, `${orvex.origin}/shell.js`]) {
      const r = await refusedPage(url);
      assert.equal(r.status, 403, url);
      assert.equal(r.inShell, false, url);
    }
  });

  it('opens with the printed code, drops it from the address and shows the core’s answer', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await acceptLegalDocuments(context);
    page = await context.newPage();
    page.on('pageerror', (e) => pageProblems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() !== 'error') return;
      // Chromium asks for a favicon by itself; the page never links one.
      if (m.location().url.endsWith('/favicon.ico')) return;
      pageProblems.push(`console: ${m.text()}`);
    });
    await page.goto(orvex.address);
    const url = new URL(page.url());
    assert.equal(url.origin, orvex.origin);
    assert.equal(url.searchParams.has('code'), false, 'the code must not stay in the address');
    // A real command through the shim: a fresh data folder opens, so no storage error.
    await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.qx-brand-name').textContent(), 'Orvex');
    assert.deepEqual(await page.evaluate(() => window.__ORVEX_SHELL__.label), 'main');
    const dir = process.env.ORVEX_SCREENSHOTS;
    if (dir) {
      await mkdir(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'web-placeholder.png') });
    }
  });

  it('refuses the code once it has been used', async () => {
    const r = await refusedPage(orvex.address);
    assert.equal(r.status, 403);
    assert.equal(r.inShell, false);
  });
});

describe('calls through the page shim', () => {
  it('answers JSON values as sent, text of every kind included', async () => {
    const values = [
      { text: 'héllo 世界 "quoted" \\ back\nline\ttab \u0001', emoji: '📈', empty: '' },
      { n: -12.5, big: 9007199254740991, zero: 0, tiny: 1e-300, flag: true, none: null },
      [1, [2, { a: 'b' }], []],
      'plain text',
      null,
    ];
    for (const value of values) {
      const got = await inPage((p, v) => p.invoke('qx_test_echo', { value: v }), value);
      assert.deepEqual(got, value);
    }
  });

  it('resolves a binary answer with an ArrayBuffer of exactly its bytes', async () => {
    for (const size of [0, 1, 300, 1 << 20]) {
      const r = await inPage(async (p, n) => {
        const v = await p.invoke('qx_test_binary', { size: n });
        const bytes = new Uint8Array(v);
        let ok = true;
        for (let i = 0; i < bytes.length; i++) if (bytes[i] !== (i & 0xff)) ok = false;
        return { isBuffer: v instanceof ArrayBuffer, length: bytes.length, ok };
      }, size);
      assert.deepEqual(r, { isBuffer: true, length: size, ok: true }, `size ${size}`);
    }
  });

  it('sends a raw body with its headers, the bytes of a view and no more', async () => {
    const r = await inPage(async (p) => {
      const all = new Uint8Array(260);
      for (let i = 0; i < all.length; i++) all[i] = (i * 7 + 3) & 0xff;
      // A view into a larger buffer: only its own bytes may travel.
      const view = all.subarray(2, 258);
      const fromView = await p.invoke('qx_test_raw', view, {
        headers: { 'x-asset-key': 'abc_123', 'x-mime-type': 'image/png' },
      });
      const whole = await p.invoke('qx_test_raw', view.slice().buffer);
      const empty = await p.invoke('qx_test_raw', new Uint8Array(0));
      return { fromView, whole, empty };
    });
    // FNV-1a of the 256 bytes (i*7+3) & 0xff for i = 2..257, worked out here as well.
    let h = 0x811c9dc5;
    for (let i = 2; i < 258; i++) {
      h ^= (i * 7 + 3) & 0xff;
      h = Math.imul(h, 16777619) >>> 0;
    }
    const fnv = h.toString(16).padStart(8, '0');
    assert.deepEqual(r.fromView, { bytes: 256, fnv1a: fnv, headers: { 'x-asset-key': 'abc_123', 'x-mime-type': 'image/png' } });
    assert.deepEqual(r.whole, { bytes: 256, fnv1a: fnv, headers: {} });
    assert.equal(r.empty.bytes, 0);
  });

  it('rejects with the command’s error value itself, and a refusal the core names with its code beside the text', async () => {
    const r = await inPage(async (p) => {
      const e = await p.invoke('qx_test_error', { message: 'symbol not found: CRYPTO:X' }).then(
        () => ({ resolved: true }),
        (err) => ({ resolved: false, isError: err instanceof Error, value: err }),
      );
      const unknown = await p.invoke('qx_no_such_command').catch((err) => ({ isError: err instanceof Error, message: err.message, refusal: err.refusal }));
      return { e, unknown };
    });
    assert.deepEqual(r.e, { resolved: false, isError: false, value: 'symbol not found: CRYPTO:X' });
    assert.deepEqual(r.unknown, {
      isError: true,
      message: 'Command qx_no_such_command not found',
      refusal: { code: 'commandNotFound', args: { command: 'qx_no_such_command' } },
    });
  });

  it('keeps calls in flight apart: many at once settle each with its own answer', async () => {
    const r = await inPage(async (p) => {
      const calls = [];
      for (let i = 0; i < 200; i++) {
        calls.push(i % 3 === 2 ? p.invoke('qx_test_error', { message: `e${i}` }).catch((e) => e) : p.invoke('qx_test_echo', { value: i }));
      }
      return Promise.all(calls);
    });
    r.forEach((v, i) => assert.deepEqual(v, i % 3 === 2 ? `e${i}` : i));
  });
});

describe('events through the page shim', () => {
  it('delivers an event to its listeners until each unlistens', async () => {
    const r = await inPage(async (p) => {
      const a = [];
      const b = [];
      const unA = await p.listen('qx-test-event', (e) => a.push(e.payload));
      const unB = await p.listen('qx-test-event', (e) => b.push([e.name, e.payload]));
      await p.listen('qx-other-event', () => a.push('wrong name'));
      await p.invoke('qx_test_emit', { name: 'qx-test-event', payload: { plan: 'p1', n: 1 } });
      // The event is written before the reply, on the same socket: it has arrived.
      const afterFirst = [a.length, b.length];
      unA();
      await p.invoke('qx_test_emit', { name: 'qx-test-event', payload: 2 });
      unB();
      await p.invoke('qx_test_emit', { name: 'qx-test-event' });
      return { a, b, afterFirst };
    });
    assert.deepEqual(r.afterFirst, [1, 1]);
    assert.deepEqual(r.a, [{ plan: 'p1', n: 1 }]);
    assert.deepEqual(r.b, [
      ['qx-test-event', { plan: 'p1', n: 1 }],
      ['qx-test-event', 2],
    ]);
  });
});

describe('channels through the page shim', () => {
  it('delivers every message in order, all before the call’s answer', async () => {
    const r = await inPage(async (p) => {
      const seqs = [];
      const ch = new p.Channel((m) => seqs.push(m.seq));
      const answer = await p.invoke('qx_test_channel', { count: 3000, onMessage: ch });
      const atAnswer = seqs.length;
      ch.drop();
      let inOrder = true;
      seqs.forEach((s, i) => {
        if (s !== i) inOrder = false;
      });
      return { answer, atAnswer, inOrder };
    });
    assert.deepEqual(r.answer, { sent: 3000, failedAt: null });
    assert.equal(r.atAnswer, 3000);
    assert.equal(r.inOrder, true);
  });

  it('keeps two channels apart and holds messages until a handler is set', async () => {
    const r = await inPage(async (p) => {
      const one = [];
      const c1 = new p.Channel((m) => one.push(m.seq));
      const c2 = new p.Channel();
      const [a1, a2] = await Promise.all([
        p.invoke('qx_test_channel', { count: 500, onMessage: c1 }),
        p.invoke('qx_test_channel', { count: 40, onMessage: c2 }),
      ]);
      const two = [];
      c2.onmessage = (m) => two.push(m.seq);
      c1.drop();
      c2.drop();
      return { a1, a2, one, two };
    });
    assert.deepEqual(r.a1, { sent: 500, failedAt: null });
    assert.deepEqual(r.a2, { sent: 40, failedAt: null });
    assert.deepEqual(r.one, [...Array(500).keys()]);
    assert.deepEqual(r.two, [...Array(40).keys()]);
  });

  it('makes the core’s next send fail once the page drops the channel', async () => {
    const r = await inPage(async (p) => {
      const seqs = [];
      let ch;
      ch = new p.Channel((m) => {
        seqs.push(m.seq);
        if (m.seq === 4) ch.drop();
      });
      const answer = await p.invoke('qx_test_channel', { count: 100000, intervalMs: 5, onMessage: ch });
      return { answer, seqs };
    });
    assert.deepEqual(r.seqs, [0, 1, 2, 3, 4], 'nothing may be delivered after the drop');
    assert.notEqual(r.answer.failedAt, null, 'the core must see the drop');
    assert.ok(r.answer.failedAt >= 5 && r.answer.failedAt < 100000, JSON.stringify(r.answer));
    assert.equal(r.answer.sent, r.answer.failedAt);
  });
});

describe('the page as a whole', () => {
  it('raised no script errors and no policy violations', () => {
    assert.deepEqual(pageProblems, []);
  });

  it('quits with exit code 0 on SIGTERM', async () => {
    await browser.close();
    browser = null;
    const code = await orvex.stop();
    assert.equal(code, 0, orvex.stderr());
  });
});
