// What a page's pairs of calls leave behind in the core when they are sent back to back,
// as a page sends them: each pair goes out in one turn of the page's script on one
// socket, many times, and once every call has answered the core's own counters tell
// what stayed. Run against any orvex binary:
//
//   ORVEX_BIN=build/release/app/orvex node web/bench/call_pairs.mjs [rounds]
//
// The pairs (each round names things of its own, as the panes and the watchlist do):
//   viewport, then unsubscribe    a watcher's rows, then its end: symbols left watched
//   rows A, then rows B (none)    B stands unless A overtook it: symbols left watched
//   load, then close              a pane's load, then its close: chart sessions left
//   group written twice           a watchlist group's symbols, then fewer: lists left wrong
//   drawing saved, then listed    a drawing's save, then its symbol's list: lists without it
//   drawing deleted, then listed  its deletion, then the list: lists still with it
// Nothing here reaches past 127.0.0.1: every source is switched off first, so the
// loads fail at once and no quote is polled.

import { createServer } from 'node:http';
import { launchChromium, startOrvex } from '../tests/browser/harness.mjs';
import { scriptedBars } from '../tests/browser/ui_kit.mjs';

const rounds = Number(process.argv[2] ?? 200);
/** How long the slow source takes over each answer of bars. */
const SLOW_MS = 1500;

// A local bridge that takes its time over bars, as a source behind a slow network does:
// the pairs of the second part send their second call while the first is still loading.
const slow = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const answer = (body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  if (url.pathname === '/symbols') return answer([]);
  if (url.pathname !== '/bars') return answer([]);
  const q = url.searchParams;
  setTimeout(() => answer(scriptedBars(q.get('symbol'), q.get('timeframe'), Number(q.get('limit') ?? 10), Date.now())), SLOW_MS);
});
await new Promise((resolve) => slow.listen(0, '127.0.0.1', resolve));
const slowUrl = `http://127.0.0.1:${slow.address().port}`;

const orvex = await startOrvex();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  // The code is traded for the page's cookie; the probe then runs on a page of the
  // same origin that starts nothing of its own.
  await page.goto(orvex.address);
  await page.goto(`${orvex.origin}/shell.js`);
  const results = await page.evaluate(async ([n, slowUrl, slowMs]) => {
    const ws = new WebSocket(`ws://${location.host}/ipc?window=main`);
    ws.binaryType = 'arraybuffer';
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let next = 1;
    const waiting = new Map();
    ws.onmessage = (e) => {
      if (typeof e.data !== 'string') {
        const id = Number(new DataView(e.data).getBigUint64(0, true));
        waiting.get(id)?.(null);
        waiting.delete(id);
        return;
      }
      const f = JSON.parse(e.data);
      if (f.t === 'ok' || f.t === 'err') {
        waiting.get(f.id)?.(f.t === 'ok' ? f.value : { error: f.error });
        waiting.delete(f.id);
      }
    };
    const send = (cmd, args) => {
      const id = next++;
      const answered = new Promise((resolve) => waiting.set(id, resolve));
      ws.send(JSON.stringify({ t: 'call', id, cmd, args }));
      return answered;
    };
    const stats = () => send('get_core_runtime_stats', {});
    const pairs = async (make) => {
      const answers = [];
      for (let i = 0; i < n; i++) {
        const [a, b] = make(i);
        answers.push(send(...a), send(...b));
      }
      await Promise.all(answers);
      // A call answered has taken effect; a moment more for any task it left behind.
      await new Promise((r) => setTimeout(r, 500));
    };
    const out = {};
    // No source is asked for anything: the loads fail at once and no quote is polled.
    for (const p of await send('list_provider_statuses', {}))
      await send('update_provider_config', { providerId: p.providerId ?? p.id, enabled: false });
    const before = await stats();
    const sym = (i, tag) => `CRYPTO:BINANCE:${tag}${i}USDT`;

    await pairs((i) => [
      ['set_watchlist_viewport', { watcherId: `probe:a:${i}`, symbolIds: [sym(i, 'A')] }],
      ['unsubscribe_watchlist_quotes', { watcherId: `probe:a:${i}` }],
    ]);
    const afterUnsubscribe = await stats();
    out['viewport, then unsubscribe: symbols left watched'] =
      afterUnsubscribe.activeWatchlistSymbols - before.activeWatchlistSymbols;

    await pairs((i) => [
      ['set_watchlist_viewport', { watcherId: `probe:b:${i}`, symbolIds: [sym(i, 'B')] }],
      ['set_watchlist_viewport', { watcherId: `probe:b:${i}`, symbolIds: [] }],
    ]);
    const afterRows = await stats();
    out['rows A, then rows B: times A stood'] =
      afterRows.activeWatchlistSymbols - afterUnsubscribe.activeWatchlistSymbols;

    await pairs((i) => [
      ['fetch_bars_binary', { symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h', limit: 10, sessionKey: `probe:p${i}` }],
      ['close_chart_session', { sessionKey: `probe:p${i}` }],
    ]);
    const afterLoads = await stats();
    out['load, then close: chart sessions left'] = afterLoads.activeChartSessions - before.activeChartSessions;

    await send('list_watchlist_groups', {});
    let wrong = 0;
    for (let i = 0; i < n; i++) {
      const more = ['CN:SSE:600519', 'CN:SSE:601318'];
      const fewer = [`CN:SSE:60${String(i).padStart(4, '0')}`];
      await Promise.all([
        send('set_watchlist_group_symbols', { groupId: 'wl-cn-core', symbols: more }),
        send('set_watchlist_group_symbols', { groupId: 'wl-cn-core', symbols: fewer }),
      ]);
      const groups = await send('list_watchlist_groups', {});
      const stored = groups.find((g) => g.id === 'wl-cn-core')?.symbols ?? [];
      if (JSON.stringify(stored) !== JSON.stringify(fewer)) wrong++;
    }
    out['group written twice: lists left wrong'] = wrong;

    const drawing = (i) => ({
      id: `probe-d${i}`,
      symbolId: 'CRYPTO:BINANCE:BTCUSDT',
      kind: 'TrendLine',
      anchors: [{ utcMs: 1, price: 1.5 }, { utcMs: 2, price: 2.5 }],
      scaleMode: 'LINEAR',
      visibleTimeframes: ['1h'],
      style: { color: '#fff', lineWidth: 1.5 },
      locked: false,
      hidden: false,
      revision: 0,
    });
    const listed = () => send('list_drawings', { symbolId: 'CRYPTO:BINANCE:BTCUSDT' });
    const has = (list, i) => Array.isArray(list) && list.some((d) => d.id === `probe-d${i}`);
    let without = 0;
    let still = 0;
    for (let i = 0; i < n; i++) {
      const [, afterSave] = await Promise.all([send('upsert_drawing', { drawing: drawing(i) }), listed()]);
      if (!has(afterSave, i)) without++;
      const [, afterDelete] = await Promise.all([send('delete_drawing', { drawingId: `probe-d${i}` }), listed()]);
      if (has(afterDelete, i)) still++;
    }
    out['drawing saved, then listed: lists without it'] = without;
    out['drawing deleted, then listed: lists still with it'] = still;

    // The second part: a pane's calls while its load waits on a slow source. What the page
    // sends after the load must not wait for it.
    await send('update_provider_config', { providerId: 'bridge-crypto', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: slowUrl });
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
    const slowRounds = Math.min(n, 20);
    // Symbols of their own, so that no load is answered from what an earlier one cached.
    const load = (key, code, timeframe) => ['fetch_bars_binary', { symbolId: `CRYPTO:BRIDGE:${code}USDT`, timeframe, limit: 10, sessionKey: key }];
    const timed = (answer) => {
      const from = performance.now();
      return answer.then((value) => ({ value, ms: performance.now() - from }));
    };
    const beforeSlow = await stats();
    const closes = [];
    const newer = [];
    const older = [];
    let superseded = 0;
    await Promise.all(
      Array.from({ length: slowRounds }, async (_, i) => {
        const [loaded, closed] = [timed(send(...load(`slow:c${i}`, `C${i}`, '1h'))), timed(send('close_chart_session', { sessionKey: `slow:c${i}` }))];
        closes.push((await closed).ms);
        await loaded;
        const [first, second] = [timed(send(...load(`slow:s${i}`, `S${i}`, '1h'))), timed(send(...load(`slow:s${i}`, `T${i}`, '1h')))];
        newer.push((await second).ms);
        const firstAnswer = await first;
        older.push(firstAnswer.ms);
        if (String(firstAnswer.value?.error?.message ?? firstAnswer.value?.error ?? '').includes('chart load superseded')) superseded++;
        await send('close_chart_session', { sessionKey: `slow:s${i}` });
      }),
    );
    await new Promise((r) => setTimeout(r, 500));
    const afterSlow = await stats();
    out[`slow source (${slowMs} ms a load): a load, then its close: ms until the close answered (median)`] = Math.round(median(closes));
    out['slow source: chart sessions left'] = afterSlow.activeChartSessions - beforeSlow.activeChartSessions;
    out['slow source: two loads of one pane: ms until the newer one answered (median)'] = Math.round(median(newer));
    out['slow source: two loads of one pane: ms until the older one answered (median)'] = Math.round(median(older));
    out['slow source: older loads answered "chart load superseded"'] = `${superseded} of ${slowRounds}`;
    ws.close();
    return out;
  }, [rounds, slowUrl, SLOW_MS]);
  console.log(`[Orvex] call pairs, ${rounds} rounds each, against ${process.env.ORVEX_BIN}`);
  for (const [what, count] of Object.entries(results)) console.log(`  ${what}: ${count}`);
} finally {
  await browser.close();
  await orvex.stop();
  slow.close();
}
