// The trade desk against the real orvex in Chromium: plans saved through the core's own
// command, the panel's status table, account pill, pausing and resuming, alert pages,
// the test notification on a stand-in notification daemon, the templates in the
// workbench, and a plan's run log with its reload timer on the page clock.
//
// Seeding. The scripted bridge's bars end long before the core's clock, so no plan can
// fire on them in a test run. The stored signals, coverage rows and plan states that the
// panel reads are therefore written into the core's SQLite file with python3's sqlite3
// module while the core runs (the database is in WAL mode with a busy timeout, so the
// core and the writer take turns), in the exact form the core stores them: signal_json
// as the core writes a signal, coverage rows in the phase and time order the monitor and
// its heartbeat use, and plan states edited in place from the state_json the core wrote.
// A disabled plan holds the run-log rows, so no heartbeat adds rows of its own.
//
// Notifications go to a private D-Bus session bus (dbus-daemon on a socket in a
// temporary folder) with a small org.freedesktop.Notifications stand-in written against
// python3's standard library; nothing here talks to anything but that bus and 127.0.0.1.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_NOW_MS, BRIDGE_SYMBOLS, inPage, openShell, paneDoc, panesReady, screenshot, startUiKit, tabsDoc } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PYTHON = process.env.PYTHON || 'python3';

let kit;
let scratch;
let busDaemon;
let notifier;
const notified = [];

// ---- The private session bus and its notification daemon ----------------------------

const FAKE_NOTIFIER = String.raw`
# A stand-in org.freedesktop.Notifications on a private session bus, in the standard
# library only: it speaks just enough of the D-Bus wire format to take the name, answer
# Notify with a fresh id (printing "NOTIFY") and answer any other call with an empty reply.
import os, socket, struct, sys

def align(buf, n, base=0):
    return buf + b'\0' * ((-(len(buf) + base)) % n)

def string(buf, text, base=0):
    data = text.encode()
    return align(buf, 4, base) + struct.pack('<I', len(data)) + data + b'\0'

def signature(buf, text):
    data = text.encode()
    return buf + bytes([len(data)]) + data + b'\0'

def message(kind, serial, fields, sig='', body=b''):
    if sig:
        fields = fields + [(8, 'g', sig)]
    arr = b''
    for code, t, value in fields:
        # The array starts 16 bytes into the message; alignment counts from the start.
        arr = align(arr, 8, 16) + bytes([code])
        arr = signature(arr, t)
        if t in 'so':
            arr = string(arr, value, 16)
        elif t == 'g':
            arr = signature(arr, value)
        else:
            arr = align(arr, 4, 16) + struct.pack('<I', value)
    head = struct.pack('<cBBBIII', b'l', kind, 0, 1, len(body), serial, len(arr)) + arr
    return align(head, 8) + body

sock = socket.socket(socket.AF_UNIX)
sock.connect(os.environ['DBUS_SESSION_BUS_ADDRESS'].split('path=', 1)[1].split(',')[0])
sock.sendall(b'\0AUTH EXTERNAL ' + str(os.getuid()).encode().hex().encode() + b'\r\n')
reply = b''
while not reply.endswith(b'\r\n'):
    reply += sock.recv(1)
if not reply.startswith(b'OK'):
    sys.exit('bus refused us')
sock.sendall(b'BEGIN\r\n')

serial = 0
def send(kind, fields, sig='', body=b''):
    global serial
    serial += 1
    sock.sendall(message(kind, serial, fields, sig, body))
    return serial

pending = b''
def need(n):
    global pending
    while len(pending) < n:
        chunk = sock.recv(65536)
        if not chunk:
            sys.exit(0)
        pending += chunk

def receive():
    global pending
    need(16)
    kind, body_len, msg_serial, arr_len = struct.unpack('<xBxxIII', pending[:16])
    start = 16 + arr_len + (-(16 + arr_len)) % 8
    need(start + body_len)
    raw, pending = pending[:start + body_len], pending[start + body_len:]
    fields, pos = {}, 16
    while pos < 16 + arr_len:
        pos += (-pos) % 8
        code, n = raw[pos], raw[pos + 1]
        t = raw[pos + 2:pos + 2 + n].decode()
        pos += 3 + n
        if t in 'so':
            pos += (-pos) % 4
            (n,) = struct.unpack('<I', raw[pos:pos + 4])
            fields[code] = raw[pos + 4:pos + 4 + n].decode()
            pos += 5 + n
        elif t == 'g':
            n = raw[pos]
            fields[code] = raw[pos + 1:pos + 1 + n].decode()
            pos += 2 + n
        else:
            pos += (-pos) % 4
            (fields[code],) = struct.unpack('<I', raw[pos:pos + 4])
            pos += 4
    return kind, msg_serial, fields

BUS = [(1, 'o', '/org/freedesktop/DBus'), (2, 's', 'org.freedesktop.DBus'), (6, 's', 'org.freedesktop.DBus')]
send(1, BUS + [(3, 's', 'Hello')])
# RequestName(name, DO_NOT_QUEUE)
asked = send(1, BUS + [(3, 's', 'RequestName')], 'su', align(string(b'', 'org.freedesktop.Notifications'), 4) + struct.pack('<I', 4))
shown = 0
while True:
    kind, msg_serial, fields = receive()
    if kind == 2 and fields.get(5) == asked:
        print('READY', flush=True)
    elif kind == 1 and fields.get(3) == 'Notify':
        shown += 1
        print('NOTIFY', flush=True)
        send(2, [(5, 'u', msg_serial), (6, 's', fields[7])], 'u', struct.pack('<I', shown))
    elif kind == 1:
        send(2, [(5, 'u', msg_serial), (6, 's', fields[7])])
`;

function firstLine(proc, match, what) {
  return new Promise((resolve, reject) => {
    let err = '';
    proc.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => reject(new Error(`${what} did not start\n${err}`)), 20_000);
    const lines = createInterface({ input: proc.stdout });
    lines.on('line', (line) => {
      const m = match(line);
      if (m) {
        clearTimeout(timer);
        resolve({ value: m, lines });
      }
    });
    proc.on('exit', (code) => reject(new Error(`${what} exited (${code})\n${err}`)));
  });
}

async function startPrivateBus(dir) {
  busDaemon = spawn('dbus-daemon', ['--session', '--nofork', '--nosyslog', `--address=unix:path=${join(dir, 'bus')}`, '--print-address'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const { value: address } = await firstLine(busDaemon, (l) => (l.startsWith('unix:') ? l.trim() : null), 'dbus-daemon');
  notifier = spawn(PYTHON, ['-c', FAKE_NOTIFIER], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'pipe'] });
  const { lines } = await firstLine(notifier, (l) => l === 'READY', 'the notification stand-in');
  lines.on('line', (l) => {
    if (l === 'NOTIFY') notified.push(l);
  });
  return address;
}

// ---- Plans, signals and coverage as the core stores them -------------------------------

const num = (value) => ({ value });
const touch = (price) => ({ type: 'TOUCH', left: { ref: 'price:last' }, right: num(price) });

function plan(id, name, symbol, over = {}) {
  return {
    id,
    name,
    enabled: true,
    scope: { symbol, timeframe: '1h', adjustment: 'NONE' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    exitMode: 'TOUCH',
    triggerPolicy: { repeat: 'ONCE' },
    logic: touch(100),
    initialQty: 10,
    account: { equity: 10000, currency: 'USD', maxRiskPct: 2 },
    scaleIns: [],
    stopLoss: num(95),
    takeProfits: [
      { id: 'TP1', label: 'TP1', level: num(110), sizeMode: 'PERCENT', sizeValue: 50 },
      { id: 'TP2', label: 'TP2', level: num(120), sizeMode: 'REMAINING', sizeValue: 100 },
    ],
    thesis: '',
    tags: [],
    sound: 'default',
    ...over,
  };
}

const PLANS = [
  plan('p-desk', 'IBM swing', IBM),
  plan('p-review', 'AAPL old basis', AAPL, { enabled: false }),
  plan('p-log', 'AAPL run log', AAPL, { enabled: false }),
  plan('p-open', 'AAPL holding', AAPL, { enabled: false }),
  plan('p-done', 'AAPL finished', AAPL),
];

/** Runs python3 with the core's database path and a JSON argument; answers its stdout. */
function sql(script, arg) {
  const r = spawnSync(PYTHON, ['-c', script, join(kit.orvex.dataDir, 'orvex.sqlite'), JSON.stringify(arg ?? null)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
  return r.stdout;
}

const PY_HEAD = String.raw`
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
arg = json.loads(sys.argv[2])
`;

/** A signal as the core writes signal_json: its keys in the core's order, options left out when absent. */
function signalJson({ planId, name, symbol, kind, legId = null, price, atMs, recovered = false, extra = {} }) {
  return {
    planId,
    name,
    scope: { symbol, timeframe: '1h', adjustment: 'NONE' },
    side: 'LONG',
    kind,
    legId,
    price,
    barTime: atMs - (atMs % 3_600_000),
    ...(recovered ? { recovered: true } : {}),
    ...extra,
    atMs,
    references: ['price:last'],
    sound: 'default',
  };
}

function insertSignals(rows) {
  return JSON.parse(
    sql(
      PY_HEAD +
        String.raw`
ids = []
with db:
    for r in arg:
        cur = db.execute("INSERT INTO plan_signals(signal_json, notification) VALUES (?1, ?2)", (json.dumps(r['signal'], separators=(',', ':')), r.get('notification')))
        ids.append(cur.lastrowid)
print(json.dumps(ids))
`,
      rows,
    ),
  );
}

const T0 = BRIDGE_NOW_MS - 200 * 60_000;
const KINDS = ['ENTRY', 'SCALE_IN', 'TAKE_PROFIT', 'STOP_LOSS', 'EXIT_INDETERMINATE'];

/** 134 signals of the desk plan and the run-log plan's three, oldest first: 137 in all. */
function seedAlerts() {
  const rows = [];
  for (let i = 0; i < 134; i++) {
    const kind = KINDS[i % KINDS.length];
    const extra = kind === 'TAKE_PROFIT' ? { exitThreshold: 110, qty: 5, positionQtyAfter: 5, avgEntryAfter: 100, realizedPnlDelta: 50 } : kind === 'ENTRY' ? { qty: 10 } : {};
    rows.push({
      signal: signalJson({ planId: 'p-desk', name: 'IBM swing', symbol: IBM, kind, legId: kind === 'TAKE_PROFIT' ? 'TP1' : null, price: 100 + (i % 7), atMs: T0 + i * 60_000, recovered: i === 133, extra }),
      notification: 'SUBMITTED',
    });
  }
  rows.push(
    { signal: signalJson({ planId: 'p-log', name: 'AAPL run log', symbol: AAPL, kind: 'ENTRY', price: 731.5, atMs: T0 + 140 * 60_000, extra: { qty: 10 } }), notification: 'SUBMITTED' },
    {
      signal: signalJson({ planId: 'p-log', name: 'AAPL run log', symbol: AAPL, kind: 'SCALE_IN', legId: 'ADD1', price: 700, atMs: T0 + 150 * 60_000, extra: { qty: 5, avgEntryAfter: 721 } }),
      notification: 'FAILED no notification daemon answered',
    },
    // Recovered after a restart: it was never announced, whatever the receipt says.
    { signal: signalJson({ planId: 'p-log', name: 'AAPL run log', symbol: AAPL, kind: 'TAKE_PROFIT', legId: 'TP1', price: 760, atMs: T0 + 160 * 60_000, recovered: true }), notification: 'SUBMITTED' },
  );
  return insertSignals(rows);
}

const C0 = BRIDGE_NOW_MS - 3 * 3_600_000;

/**
 * Fourteen coverage rows of the run-log plan, oldest first. The heartbeat writes a GAP with
 * `since` = its previous beat and `at` = now; the market loop writes INCOMPLETE and
 * INDETERMINATE with `at` = the start of the stretch and `since` = its end.
 */
const COVERAGE = [
  { at: C0, since: null, phase: 'START' },
  { at: C0 + 1_000, since: null, phase: 'CONNECTING' },
  { at: C0 + 5_000, since: null, phase: 'LIVE' },
  { at: C0 + 600_000, since: null, phase: 'STALE' },
  { at: C0 + 900_000, since: null, phase: 'RECOVERED' },
  { at: C0 + 1_800_000, since: null, phase: 'WAITING' },
  { at: C0 + 1_900_000, since: null, phase: 'LOST' },
  { at: C0 + 2_000_000, since: null, phase: 'CLOSED' },
  { at: C0 + 2_100_000, since: null, phase: 'LIVE' },
  { at: C0 + 3_600_000, since: C0 + 2_400_000, phase: 'GAP' },
  { at: C0 + 2_400_000, since: C0 + 3_600_000, phase: 'INDETERMINATE' },
  { at: C0 + 7_200_000, since: C0 + 7_500_000, phase: 'INCOMPLETE' },
  { at: C0 + 7_600_000, since: null, phase: 'WAITING' },
  { at: C0 + 7_700_000, since: null, phase: 'LIVE' },
];

function seedCoverage() {
  sql(
    PY_HEAD +
      String.raw`
with db:
    for r in arg:
        db.execute("INSERT INTO plan_coverage(plan_id,at_ms,since_ms,phase) VALUES('p-log',?1,?2,?3)", (r['at'], r['since'], r['phase']))
`,
    COVERAGE,
  );
}

/** Plan states and the review mark, changed in place on the rows the core wrote. */
function seedPlanRows() {
  sql(
    PY_HEAD +
      String.raw`
with db:
    # A price basis the user must confirm, as the adjustment migration marks it.
    db.execute("UPDATE trade_plans SET review_price_basis=1 WHERE id='p-review'")
    db.execute("UPDATE trade_plans SET state_json=json_set(state_json,'$.stage','MANAGING','$.openQty',4,'$.avgEntryPrice',100.5,'$.realizedPnl',12.34) WHERE id='p-open'")
    db.execute("UPDATE trade_plans SET state_json=json_set(state_json,'$.stage','COMPLETED') WHERE id='p-done'")
`,
  );
}

// ---- The shell --------------------------------------------------------------------------

const STORAGE = { 'orvex.onboarding.dismissed.v1': '1' };

async function openDesk(locale = 'zh', options = {}) {
  const opened = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', AAPL, '1h')]), storage: STORAGE, locale, ...options });
  await panesReady(opened.page, 1);
  // The rail button is named as the panel it opens.
  const name = locale === 'zh' ? '交易台' : 'Trade Desk';
  const rail = opened.page.locator(`.qx-side-rail button[aria-label="${name}"]`);
  await rail.click();
  const panel = opened.page.locator('.qx-plan-sidebar');
  await panel.waitFor();
  assert.equal(await panel.locator('.qx-ps-title').textContent(), name);
  assert.equal(await rail.getAttribute('title'), name);
  return { ...opened, panel, rail };
}

const card = (panel, id) => panel.locator(`.qx-plan-card[data-plan-id="${id}"]`);

const saveCalls = (commands) => commands.calls.filter((c) => c.cmd === 'save_trade_plan').map((c) => c.args);

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'orvex-desk-'));
  const bus = await startPrivateBus(scratch);
  kit = await startUiKit({ env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  const probe = await kit.openPage();
  await kit.enableBridge(probe.page);
  for (const p of PLANS) await inPage(probe.page, (pl, body) => pl.invoke('save_trade_plan', body), { plan: p, expectedRevision: null, restart: false });
  await probe.page.close();
  seedPlanRows();
  seedAlerts();
  seedCoverage();
});

after(async () => {
  await kit?.close();
  notifier?.kill();
  busDaemon?.kill();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

describe('trade desk', () => {
  it('shows each plan with its status, levels and risk, and a switch only while unfinished', async () => {
    const { page, panel, problems } = await openDesk('zh');
    await card(panel, 'p-done').waitFor();
    assert.equal(await panel.locator('.qx-ps-head').innerText().then((t) => t.includes('交易台')), true);

    const status = async (id) => (await card(panel, id).locator('.qx-pc-status').innerText()).trim();
    // Disabled and needing review: the review wins over "paused".
    assert.equal(await status('p-review'), '需核对价位');
    assert.match(await card(panel, 'p-review').getAttribute('class'), /tone-warn/);
    assert.equal(await status('p-log'), '已暂停');
    assert.equal(await status('p-done'), '已完成');
    assert.equal(await card(panel, 'p-done').locator('.qx-pc-toggle').count(), 0);
    assert.equal(await card(panel, 'p-review').locator('.qx-pc-toggle').innerText(), '▶');
    assert.equal(await card(panel, 'p-desk').locator('.qx-pc-toggle').innerText(), '❚❚');

    const desk = card(panel, 'p-desk');
    assert.deepEqual(await desk.locator('.qx-pc-lvl').allInnerTexts(), ['入 100 ×10', 'SL 95', 'TP 2档']);
    assert.equal(await desk.locator('.qx-pc-rr').innerText(), 'R:R 3.00');
    assert.equal(await desk.locator('.qx-pc-risk').innerText(), '-0.5%');
    assert.equal(await desk.locator('.qx-pc-side').innerText(), '多');
    const open = card(panel, 'p-open').locator('.qx-pc-live-pos');
    assert.equal((await open.innerText()).replace(/\s+/g, ' ').trim(), '持仓 4/10 · 均价 100.5 +12.3');
    assert.equal(await open.locator('.up').count(), 1);

    // Enabled and unfinished: the desk plan alone (the finished one does not count).
    assert.equal(await panel.locator('.qx-ps-tab-count').innerText(), '1');
    await panel.locator('.qx-ps-filter-pill[data-filter="MANAGING"]').click();
    assert.deepEqual(await panel.locator('.qx-plan-card').evaluateAll((els) => els.map((e) => e.dataset.planId)), ['p-open']);
    await panel.locator('.qx-ps-filter-pill[data-filter="COMPLETED"]').click();
    assert.deepEqual(await panel.locator('.qx-plan-card').evaluateAll((els) => els.map((e) => e.dataset.planId)), ['p-done']);
    await panel.locator('.qx-ps-filter-pill[data-filter="ALL"]').click();
    await screenshot(page, 'plan-side-panel-plans-zh');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('pauses and resumes a plan through the core without opening it', async () => {
    const { page, panel, commands } = await openDesk('en');
    const desk = card(panel, 'p-desk');
    await desk.waitFor();
    const before = (await inPage(page, (p) => p.invoke('list_trade_plans'))).find((r) => r.plan.id === 'p-desk');

    await desk.locator('.qx-pc-toggle[title="Pause"]').click();
    await desk.locator('.qx-pc-status', { hasText: 'Paused' }).waitFor();
    assert.equal(await desk.locator('.qx-pc-toggle').innerText(), '▶');
    let saves = saveCalls(commands);
    assert.equal(saves.length, 1);
    assert.equal(saves[0].plan.enabled, false);
    assert.equal(saves[0].expectedRevision, before.revision);
    assert.equal(saves[0].restart, false);
    assert.equal(await page.locator('.pw-name-input, [data-panel="plan-workbench"]').count(), 0, 'the switch does not open the plan');

    await desk.locator('.qx-pc-toggle[title="Resume"]').click();
    await desk.locator('.qx-pc-toggle[title="Pause"]').waitFor();
    saves = saveCalls(commands);
    assert.equal(saves.length, 2);
    assert.equal(saves[1].plan.enabled, true);
    const after = (await inPage(page, (p) => p.invoke('list_trade_plans'))).find((r) => r.plan.id === 'p-desk');
    assert.equal(after.plan.enabled, true);
    assert.ok(after.revision > before.revision);
    await page.close();
  });

  it('shows the account equity in thousands', async () => {
    const cases = [
      [12500, '12.5k USD'],
      [10000, '10k USD'],
      [800, '800 USD'],
    ];
    const { page, panel, rail } = await openDesk('en');
    for (const [equity, text] of cases) {
      await inPage(page, (p, profile) => p.invoke('save_plan_account_profile', { profile }), { equity, currency: 'USD', maxRiskPct: 2 });
      // The pill reads the profile when the panel mounts.
      await rail.click();
      await panel.waitFor({ state: 'detached' });
      await rail.click();
      await panel.locator('.qx-ps-acct-pill', { hasText: text }).waitFor();
      assert.equal(await panel.locator('.qx-ps-acct-pill').innerText(), text);
    }
    await inPage(page, (p) => p.invoke('save_plan_account_profile', { profile: { equity: 10000, currency: 'USD', maxRiskPct: 2 } }));
    await page.close();
  });

  it('pages the alerts 100 at a time and marks recovered signals', async () => {
    const { page, panel, commands } = await openDesk('en');
    await panel.locator('.qx-ps-tab[data-tab="history"]').click();
    const cards = panel.locator('.qx-alert-card');
    await cards.nth(99).waitFor();
    assert.equal(await cards.count(), 100);
    const more = panel.locator('.qx-ps-more-btn');
    assert.equal(await more.innerText(), 'Load earlier alerts');
    // The newest desk signal and the run-log plan's take-profit were recovered; no other.
    const recovered = panel.locator('.qx-alert-card', { hasText: 'Recovered' });
    assert.equal(await recovered.count(), 2);
    for (const date of await recovered.locator('.qx-ac-date').allInnerTexts()) assert.match(date, /^\d{4}-\d\d-\d\d · Recovered$/);
    assert.equal(await cards.nth(2).locator('.qx-ac-date').innerText().then((t) => t.includes('Recovered')), false);
    const tp = panel.locator('.qx-alert-card.tone-tp', { hasText: 'IBM' }).first();
    assert.match(await tp.locator('.qx-ac-badge').innerText(), /^Take profit · TP1$/);
    assert.match(await tp.locator('.qx-ac-main').innerText(), /^IBM 1h @ 110 ×5$/);
    await screenshot(page, 'plan-side-panel-alerts-en');

    await more.click();
    await cards.nth(136).waitFor();
    assert.equal(await cards.count(), 137);
    assert.equal(await more.count(), 0, 'a short page hides the button');
    const pages = commands.calls.filter((c) => c.cmd === 'list_plan_signals').map((c) => c.args.before);
    assert.equal(pages[0], null);
    assert.equal(pages.at(-1), Number(await cards.nth(99).getAttribute('data-signal-id')));

    await panel.locator('.qx-ps-filter-pill[data-filter="EXITS"]').click();
    const exitKinds = await panel.locator('.qx-ac-badge').allInnerTexts();
    assert.ok(exitKinds.length > 0 && exitKinds.every((t) => /^(Take profit|Stop loss|Exit order unknown)/.test(t)), exitKinds.join(','));
    await panel.locator('.qx-ps-filter-pill[data-filter="ENTRIES"]').click();
    const entryKinds = await panel.locator('.qx-ac-badge').allInnerTexts();
    assert.ok(entryKinds.length > 0 && entryKinds.every((t) => /^(Long entry|Scale-in)/.test(t)), entryKinds.join(','));
    await page.close();
  });

  it('sends a test notification through the desktop notification service', async () => {
    const { page, panel, commands } = await openDesk('zh');
    const before = notified.length;
    await panel.locator('.qx-side-test', { hasText: '测试通知' }).click();
    await panel.locator('.qx-ps-banner-msg', { hasText: '已提交系统通知' }).waitFor();
    assert.equal(commands.count('test_plan_notification'), 1);
    assert.ok(notified.length > before, 'the notification reached the notification service');
    await panel.locator('.qx-ps-tab[data-tab="journal"]').click();
    await screenshot(page, 'plan-side-panel-journal-zh');
    await page.close();
  });

  it('reads the plans again every 4 s and the account pill when their number changes', async () => {
    const { page, panel } = await openDesk('en', { clock: true });
    const pill = panel.locator('.qx-ps-acct-pill');
    await pill.filter({ hasText: '10k USD' }).waitFor();
    const status = card(panel, 'p-review').locator('.qx-pc-status');
    await status.filter({ hasText: 'Review levels' }).waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);

    // The review mark cleared behind the panel's back, with no event: only the timer sees it.
    const mark = (on) => sql(PY_HEAD + `with db:\n    db.execute("UPDATE trade_plans SET review_price_basis=?1 WHERE id='p-review'", (arg,))\n`, on);
    mark(0);
    await page.clock.runFor(4_100);
    await status.filter({ hasText: 'Paused' }).waitFor();

    // A new default profile alone leaves the pill; one more plan makes it read the profile again.
    await inPage(page, (p, profile) => p.invoke('save_plan_account_profile', { profile }), { equity: 25000, currency: 'USD', maxRiskPct: 2 });
    assert.equal(await pill.innerText(), '10k USD');
    const extra = plan('p-extra', 'IBM extra', IBM, { enabled: false });
    await inPage(page, (p, body) => p.invoke('save_trade_plan', body), { plan: extra, expectedRevision: null, restart: false });
    await card(panel, 'p-extra').waitFor();
    await pill.filter({ hasText: '25k USD' }).waitFor();

    // Back as the other cases expect it: one plan fewer reads the restored profile.
    mark(1);
    await inPage(page, (p, profile) => p.invoke('save_plan_account_profile', { profile }), { equity: 10000, currency: 'USD', maxRiskPct: 2 });
    const stored = (await inPage(page, (p) => p.invoke('list_trade_plans'))).find((r) => r.plan.id === 'p-extra');
    await inPage(page, (p, body) => p.invoke('delete_trade_plan', body), { id: 'p-extra', revision: stored.revision });
    await card(panel, 'p-extra').waitFor({ state: 'detached' });
    await pill.filter({ hasText: '10k USD' }).waitFor();
    await status.filter({ hasText: 'Review levels' }).waitFor();
    await page.close();
  });
});

describe('workbench from the desk', () => {
  it('applies each template to a new plan', async () => {
    const { page, panel } = await openDesk('en');
    await panel.locator('.qx-ps-new-btn').click();
    const name = page.locator('.pw-name-input');
    await name.waitFor();
    const names = [
      'Breakout & Retest (SEQUENCE)',
      'Volume Surge Breakout',
      'Bollinger Lower + RSI Rebound',
      'EMA Golden Cross + MACD',
      'KDJ Cross + ADX Trend Filter',
    ];
    for (const [i, template] of names.entries()) {
      await page.getByRole('button', { name: /Templates/ }).click();
      const chips = page.locator('.pw-templates-drawer .pw-template-chip');
      assert.equal(await chips.count(), names.length);
      await chips.nth(i).click();
      await page.locator('.pw-templates-drawer').waitFor({ state: 'detached' });
      assert.equal(await name.inputValue(), `AAPL · ${template}`);
    }
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('shows the run log of a stored plan and keeps it fresh', async () => {
    const { page, panel, commands } = await openDesk('zh', { clock: true });
    await card(panel, 'p-log').click();
    const log = page.locator('.plan-run-log');
    await log.waitFor();
    await log.locator('summary').click();
    await log.locator('summary', { hasText: '3 条触发' }).waitFor();

    const lines = () => log.locator('.plan-run-log-signals li').allInnerTexts();
    const signals = await lines();
    assert.equal(signals.length, 3);
    assert.match(signals[0], / · 止盈 \(TP1\) · 760$/, 'a recovered signal shows no notification state');
    assert.match(signals[1], / · 分批加仓 \(ADD1\) · 700 ×5 → avg 721 · 通知失败 no notification daemon answered$/);
    assert.match(signals[2], / · 做多首仓 · 731\.5 ×10 · 已通知$/);
    assert.equal(await log.locator('.plan-run-log-signals li strong').count(), 2);

    const coverage = await log.locator('.plan-run-log-coverage li').allInnerTexts();
    assert.equal(coverage.length, 12);
    assert.match(coverage[0], / · 已接入行情$/);
    const stamp = String.raw`(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)`;
    // Every range reads earlier time first, whichever end the writer stored in `at`.
    for (const label of ['K 线不完整，未补记触发', '盘中越线无法判定', '期间未确认监控']) {
      const line = coverage.find((l) => l.endsWith(label));
      const m = new RegExp(`^${stamp} — ${stamp} · `).exec(line ?? '');
      assert.ok(m, `${label}: ${line}`);
      assert.ok(m[1] < m[2], `${label}: ${line}`);
    }
    await log.locator('.plan-run-log-coverage').scrollIntoViewIfNeeded();
    await screenshot(page, 'plan-run-log-zh');

    // A new signal announced by the core: the log reloads at once.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const [id4] = insertSignals([{ signal: signalJson({ planId: 'p-log', name: 'AAPL run log', symbol: AAPL, kind: 'STOP_LOSS', price: 690, atMs: T0 + 170 * 60_000 }), notification: 'SUBMITTED' }]);
    const item4 = JSON.parse(sql(PY_HEAD + `print(db.execute("SELECT signal_json FROM plan_signals WHERE id=?1", (arg,)).fetchone()[0])`, id4));
    await inPage(page, (p, payload) => p.invoke('qx_test_emit', { name: 'plan-signal', payload }), { id: id4, signal: item4, notification: null });
    await log.locator('summary', { hasText: '4 条触发' }).waitFor();

    // Without an event the 4 s poll picks it up.
    insertSignals([{ signal: signalJson({ planId: 'p-log', name: 'AAPL run log', symbol: AAPL, kind: 'ENTRY', price: 705, atMs: T0 + 180 * 60_000 }) }]);
    const polls = commands.count('plan_run_log');
    await page.clock.runFor(3_000);
    assert.equal(await log.locator('summary', { hasText: '4 条触发' }).count(), 1);
    await page.clock.runFor(1_100);
    await log.locator('summary', { hasText: '5 条触发' }).waitFor();
    assert.ok(commands.count('plan_run_log') > polls);
    await page.close();
  });
});
