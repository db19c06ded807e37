import { describe, expect, it } from 'vitest';
import { Bridge, CONNECTION_CLOSED, type PageHooks, type TransportEvents } from './bridge';
import { CallError } from './call_error';
import type { CoreConnection, ProbeAnswer, ReconnectEnv } from './connection';
import { encodeBinaryReply, type OutgoingFrame } from './frames';
import type { NoticeRoute, PageNotice } from './notices';

// A socket stand-in that records what the bridge sends and lets the test play the
// core's side, one frame at a time.
class Wire {
  sent: OutgoingFrame[] = [];
  closedByPage = false;
  constructor(readonly events: TransportEvents) {}
  open() {
    this.events.open();
  }
  reply(frame: object) {
    this.events.text(JSON.stringify(frame));
  }
  texts(): Array<Record<string, unknown>> {
    return this.sent.filter((f): f is string => typeof f === 'string').map((f) => JSON.parse(f));
  }
}

// The page's clock and its questions to the core, played by the test: timers fire only
// when the test moves the clock, and each probe waits for the test's answer.
class Reconnects implements ReconnectEnv {
  time = 0;
  probes: Array<(answer: ProbeAnswer) => void> = [];
  asked: number[] = [];
  private timers: Array<{ at: number; fn: () => void; live: boolean }> = [];

  probe = (): Promise<ProbeAnswer> => {
    this.asked.push(this.time);
    return new Promise((resolve) => this.probes.push(resolve));
  };
  later = (fn: () => void, ms: number) => {
    this.timers.push({ at: this.time + ms, fn, live: true });
  };
  now = () => this.time;

  /** Moves the clock on by `ms`, firing what falls due on the way. */
  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      due.live = false;
      this.time = due.at;
      due.fn();
    }
    this.time = end;
  }

  /** Moves the clock to the next timer and fires it. */
  advanceToNext() {
    const due = this.timers.filter((t) => t.live).sort((a, b) => a.at - b.at)[0];
    expect(due, 'a try was planned').toBeDefined();
    this.advance(due!.at - this.time);
  }

  /** Answers the oldest open probe and lets the bridge act on it. */
  async answer(answer: ProbeAnswer) {
    const next = this.probes.shift();
    expect(next, 'a probe was asked').toBeDefined();
    next!(answer);
    await Promise.resolve();
    await Promise.resolve();
  }
}

function setup() {
  const wires: Wire[] = [];
  const opened: Array<[string, string]> = [];
  const warnings: string[] = [];
  const reconnects = new Reconnects();
  let recovered = 0;
  let closes = 0;
  const notices: Array<{ notice: PageNotice; clicked: () => void }> = [];
  let route: Promise<NoticeRoute> = Promise.resolve('toast');
  const hooks: PageHooks = {
    openWindow: (label, url) => opened.push([label, url]),
    closeWindow: () => closes++,
    warn: (m) => warnings.push(m),
    notify: (notice, clicked) => {
      notices.push({ notice, clicked });
      return route;
    },
    recovered: () => recovered++,
  };
  const bridge = new Bridge('ws://127.0.0.1:1/ipc?window=main', (url, events) => {
    expect(url).toBe('ws://127.0.0.1:1/ipc?window=main');
    const w = new Wire(events);
    wires.push(w);
    return {
      send: (f) => w.sent.push(f),
      close: () => {
        w.closedByPage = true;
      },
    };
  }, hooks, reconnects);
  const states: CoreConnection[] = [];
  bridge.onConnectionChange((s) => states.push(s));
  return {
    bridge,
    wires,
    opened,
    warnings,
    notices,
    reconnects,
    states,
    recovered: () => recovered,
    closes: () => closes,
    answerWith: (r: Promise<NoticeRoute>) => {
      route = r;
    },
  };
}

async function settled<T>(p: Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown }> {
  return p.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
}

describe('Bridge calls', () => {
  it('queues calls made before the socket opens and sends them in order on open', () => {
    const { bridge, wires } = setup();
    void bridge.invoke('a', { x: 1 });
    const body = new Uint8Array([1, 2]);
    void bridge.invoke('b', body, { headers: { h: 'v' } });
    void bridge.invoke('c');
    expect(wires).toHaveLength(1);
    expect(wires[0].sent).toEqual([]);
    wires[0].open();
    const s = wires[0].sent;
    expect(s).toHaveLength(4);
    expect(JSON.parse(s[0] as string)).toMatchObject({ cmd: 'a', id: 1, args: { x: 1 } });
    // The raw call's body comes right after its own call frame.
    expect(JSON.parse(s[1] as string)).toMatchObject({ cmd: 'b', id: 2, raw: true, headers: { h: 'v' } });
    expect(s[2]).toBe(body);
    expect(JSON.parse(s[3] as string)).toMatchObject({ cmd: 'c', id: 3 });
  });

  it('sends at once after the socket opened, over the same socket', () => {
    const { bridge, wires } = setup();
    void bridge.invoke('a');
    wires[0].open();
    void bridge.invoke('b');
    expect(wires).toHaveLength(1);
    expect(wires[0].texts().map((f) => f.cmd)).toEqual(['a', 'b']);
  });

  it('settles each call from its own reply, whatever the order of the replies', async () => {
    const { bridge, wires } = setup();
    const a = bridge.invoke('a');
    const b = bridge.invoke('b');
    const c = bridge.invoke('c');
    const d = bridge.invoke('d');
    wires[0].open();
    const apiError = { message: 'too many requests', code: 'RATE_LIMITED', retryAfterMs: 1500 };
    wires[0].events.binary(encodeBinaryReply(3, new Uint8Array([0x51, 0x58])));
    wires[0].reply({ t: 'err', id: 2, error: apiError });
    wires[0].reply({ t: 'ok', id: 1, value: { n: [1, 'two', null] } });
    wires[0].reply({ t: 'err', id: 4, error: 'plain text error' });
    expect(await settled(a)).toEqual({ ok: true, value: { n: [1, 'two', null] } });
    const rb = await settled(b);
    // The error value exactly as the core sent it: an object, not an Error around it.
    expect(rb).toEqual({ ok: false, error: apiError });
    expect((rb as { error: unknown }).error).not.toBeInstanceOf(Error);
    const rc = await settled(c);
    expect(rc.ok).toBe(true);
    expect((rc as { value: unknown }).value).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array((rc as { value: ArrayBuffer }).value)]).toEqual([0x51, 0x58]);
    expect(await settled(d)).toEqual({ ok: false, error: 'plain text error' });
  });

  it('rejects with the refusal beside the error value when the core names one', async () => {
    const { bridge, wires } = setup();
    const text = bridge.invoke('a');
    const object = bridge.invoke('b');
    wires[0].open();
    const refusal = { code: 'unsupportedTimeframe', args: { provider: 'bridge-us', timeframe: '15m' } };
    const message = "provider 'bridge-us' does not support timeframe 15m";
    wires[0].reply({ t: 'err', id: 1, error: message, refusal });
    wires[0].reply({ t: 'err', id: 2, error: { code: 'MARKET_DATA', message, retryAfterMs: null }, refusal });
    // A text comes as an error whose message is the core's text; an object keeps its members.
    const a = (await settled(text)) as { error: unknown };
    expect(a.error).toBeInstanceOf(CallError);
    expect(a.error).toMatchObject({ message, refusal });
    expect(await settled(object)).toEqual({ ok: false, error: { code: 'MARKET_DATA', message, retryAfterMs: null, refusal } });
  });

  it('rejects a call that cannot be sent without touching the socket', async () => {
    const { bridge, wires } = setup();
    const refused = (await settled(bridge.invoke('c', [] as unknown as Record<string, unknown>))) as { error: unknown };
    expect(refused.error).toMatchObject({ message: 'arguments for c must be an object', refusal: { code: 'callNotSent', args: { command: 'c' } } });
    expect(wires.flatMap((w) => w.sent)).toEqual([]);
  });

  it('ignores a second reply to a settled call and replies to unknown calls', async () => {
    const { bridge, wires, warnings } = setup();
    const a = bridge.invoke('a');
    wires[0].open();
    wires[0].reply({ t: 'ok', id: 1, value: 1 });
    wires[0].reply({ t: 'err', id: 1, error: 'late' });
    wires[0].reply({ t: 'ok', id: 77, value: 1 });
    expect(await settled(a)).toEqual({ ok: true, value: 1 });
    expect(warnings).toEqual(['[Orvex] reply for unknown call 1', '[Orvex] reply for unknown call 77']);
  });

  it('skips malformed frames with a warning and keeps serving', async () => {
    const { bridge, wires, warnings } = setup();
    const a = bridge.invoke('a');
    wires[0].open();
    wires[0].events.text('{nonsense');
    wires[0].events.binary(new Uint8Array(3).buffer);
    wires[0].reply({ t: 'ok', id: 1, value: 'fine' });
    expect(await settled(a)).toEqual({ ok: true, value: 'fine' });
    expect(warnings).toEqual([
      '[Orvex] ignored a malformed frame from the core (9 characters)',
      '[Orvex] ignored a binary frame of 3 bytes without a call id',
    ]);
  });
});

// What a call gets once the socket has gone: the bridge's own refusal, with its code.
const closed = new CallError(CONNECTION_CLOSED, { code: 'connectionClosed', args: {} });

describe('Bridge connection loss', () => {
  it('rejects calls in flight and still queued, fails calls at once between tries, and sends them again once a socket opens', async () => {
    const { bridge, wires, reconnects, states, recovered } = setup();
    const before = bridge.invoke('queued');
    wires[0].events.closed();
    expect(await settled(before)).toEqual({ ok: false, error: closed });
    expect(bridge.connection).toBe('reconnecting');

    // Between tries a call knocks on no door: it fails without a socket or a probe.
    expect(await settled(bridge.invoke('between'))).toEqual({ ok: false, error: closed });
    bridge.listen('e', () => {});
    expect(wires).toHaveLength(1);
    expect(reconnects.asked).toEqual([]);

    // The first try comes a second later; a call made while it runs waits for its socket.
    reconnects.advance(1_000);
    expect(reconnects.asked).toEqual([1_000]);
    const during = bridge.invoke('during');
    await reconnects.answer('accepted');
    expect(wires).toHaveLength(2);
    wires[1].open();
    expect(wires[1].texts().map((f) => f.cmd)).toEqual(['during']);
    wires[1].reply({ t: 'ok', id: 3, value: true });
    expect(await settled(during)).toEqual({ ok: true, value: true });
    expect(bridge.connection).toBe('connected');
    expect(states).toEqual(['reconnecting', 'connected']);
    expect(recovered()).toBe(1);

    // A socket that worked and then went is asked about again at once.
    const inFlight = bridge.invoke('a');
    wires[1].events.closed();
    expect(await settled(inFlight)).toEqual({ ok: false, error: closed });
    expect(reconnects.asked).toEqual([1_000, 1_000]);
  });

  it('pays no attention to a replaced socket', async () => {
    const { bridge, wires, reconnects } = setup();
    void bridge.invoke('a').catch(() => {});
    wires[0].open();
    wires[0].events.closed();
    const b = bridge.invoke('b');
    await reconnects.answer('accepted');
    wires[1].open();
    // Late events of the first socket must not settle, close or feed the second one.
    wires[0].reply({ t: 'ok', id: 2, value: 'stale' });
    wires[0].events.closed();
    wires[0].events.open();
    wires[1].reply({ t: 'ok', id: 2, value: 'fresh' });
    expect(await settled(b)).toEqual({ ok: true, value: 'fresh' });
    expect(wires[0].sent.filter((f) => typeof f === 'string')).toHaveLength(1);
    expect(bridge.connection).toBe('connected');
  });

  it('counts a refusing core as lost at once and a silent one once it stayed silent, and keeps asking rarely', async () => {
    const cases: Array<{ answers: ProbeAnswer[]; lostAfter: number }> = [
      // A restarted program answers and refuses the old cookie.
      { answers: ['refused'], lostAfter: 1 },
      // A stopped one does not answer: tries at 0, 1, 3 and 7 s; the fourth is past 5 s.
      { answers: ['unreachable', 'unreachable', 'unreachable', 'unreachable'], lostAfter: 4 },
      // The core answers but its socket does not open: it is there, so the page only waits.
      { answers: ['accepted', 'accepted', 'accepted', 'accepted', 'accepted'], lostAfter: Infinity },
    ];
    for (const { answers, lostAfter } of cases) {
      const { bridge, wires, reconnects, states } = setup();
      bridge.connect();
      wires[0].open();
      wires[0].events.closed();
      for (const [i, answer] of answers.entries()) {
        expect(reconnects.probes).toHaveLength(1);
        await reconnects.answer(answer);
        if (answer === 'accepted') wires.at(-1)!.events.closed();
        expect(bridge.connection, `${answers.join()} after try ${i + 1}`).toBe(i + 1 >= lostAfter ? 'lost' : 'reconnecting');
        reconnects.advanceToNext();
      }
      expect(states.filter((s) => s === 'lost').length).toBe(lostAfter === Infinity ? 0 : 1);
    }
  });

  it('waits longer after each failed try, up to half a minute, and comes back when the core lets it in', async () => {
    const { bridge, wires, reconnects, states, recovered } = setup();
    bridge.connect();
    wires[0].open();
    wires[0].events.closed();
    // Half an hour of a program that refuses the page.
    while (reconnects.time < 30 * 60_000) {
      while (reconnects.probes.length > 0) await reconnects.answer('refused');
      reconnects.advance(1_000);
    }
    const gaps = reconnects.asked.slice(1).map((t, i) => t - reconnects.asked[i]!);
    expect(gaps.slice(0, 7)).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    expect(Math.max(...gaps)).toBe(30_000);
    expect(reconnects.asked.length).toBeLessThan(70);
    // Only the probes went out: no socket while the core refuses.
    expect(wires).toHaveLength(1);
    expect(states).toEqual(['connected', 'reconnecting', 'lost']);

    // The core lets the page in again (the user opened the new address in this browser).
    if (reconnects.probes.length === 0) reconnects.advanceToNext();
    await reconnects.answer('accepted');
    wires[1].open();
    expect(bridge.connection).toBe('connected');
    expect(states).toEqual(['connected', 'reconnecting', 'lost', 'connected']);
    expect(recovered()).toBe(1);
  });
});

describe('Bridge events', () => {
  it('hands each event to every listener of its name until each unlistens', () => {
    const { bridge, wires } = setup();
    const seen: string[] = [];
    const un1 = bridge.listen('plans-changed', (e) => seen.push(`1:${e.name}:${JSON.stringify(e.payload)}`));
    const un2 = bridge.listen('plans-changed', (e) => seen.push(`2:${JSON.stringify(e.payload)}`));
    bridge.listen('other', () => seen.push('other'));
    expect(wires).toHaveLength(1); // listening alone opens the socket, or no event could arrive
    wires[0].open();
    wires[0].reply({ t: 'event', name: 'plans-changed', payload: { id: 'p1' } });
    un1();
    un1();
    wires[0].reply({ t: 'event', name: 'plans-changed', payload: 2 });
    un2();
    wires[0].reply({ t: 'event', name: 'plans-changed', payload: 3 });
    expect(seen).toEqual(['1:plans-changed:{"id":"p1"}', '2:{"id":"p1"}', '2:2']);
  });

  it('counts the same handler listened twice as two listeners', () => {
    const { bridge, wires } = setup();
    let n = 0;
    const h = () => n++;
    const un = bridge.listen('e', h);
    bridge.listen('e', h);
    wires[0].open();
    wires[0].reply({ t: 'event', name: 'e', payload: null });
    un();
    wires[0].reply({ t: 'event', name: 'e', payload: null });
    expect(n).toBe(3);
  });

  it('keeps delivering when a handler throws or unlistens another mid-round', () => {
    const { bridge, wires, warnings } = setup();
    const seen: string[] = [];
    bridge.listen('e', () => {
      seen.push('a');
      throw new Error('bad handler');
    });
    let unC = () => {};
    bridge.listen('e', () => {
      seen.push('b');
      unC();
    });
    unC = bridge.listen('e', () => seen.push('c'));
    wires[0].open();
    wires[0].reply({ t: 'event', name: 'e', payload: null });
    wires[0].reply({ t: 'event', name: 'e', payload: null });
    expect(seen).toEqual(['a', 'b', 'c', 'a', 'b']);
    expect(warnings).toEqual(['[Orvex] handler of event e failed: bad handler', '[Orvex] handler of event e failed: bad handler']);
  });
});

describe('Bridge channels', () => {
  it('delivers each channel its own messages in order and stops after drop', () => {
    const { bridge, wires } = setup();
    const got: Record<number, unknown[]> = {};
    const ch1 = bridge.openChannel((m) => (got[1] ??= []).push(m));
    const ch2 = bridge.openChannel((m) => (got[2] ??= []).push(m));
    expect([ch1, ch2]).toEqual([1, 2]);
    void bridge.invoke('sub', { onEvent: { toJSON: () => ({ __channel: ch1 }) } });
    wires[0].open();
    for (let i = 0; i < 5; i++) {
      wires[0].reply({ t: 'chan', ch: ch1, msg: i });
      if (i % 2 === 0) wires[0].reply({ t: 'chan', ch: ch2, msg: `x${i}` });
    }
    bridge.dropChannel(ch1);
    bridge.dropChannel(ch1);
    wires[0].reply({ t: 'chan', ch: ch1, msg: 'after drop' });
    wires[0].reply({ t: 'chan', ch: 99, msg: 'nobody' });
    expect(got).toEqual({ 1: [0, 1, 2, 3, 4], 2: ['x0', 'x2', 'x4'] });
    const texts = wires[0].texts();
    expect(texts[0]).toMatchObject({ args: { onEvent: { __channel: 1 } } });
    // One drop frame however often the page drops.
    expect(texts.slice(1)).toEqual([{ t: 'drop', ch: 1 }]);
  });
});

describe('Bridge platform frames', () => {
  it('passes window requests to the page', () => {
    const { bridge, wires, opened, closes } = setup();
    bridge.connect();
    wires[0].open();
    wires[0].reply({ t: 'open', label: 'qx-win-1', url: '/?window=qx-win-1' });
    wires[0].reply({ t: 'close' });
    expect(opened).toEqual([['qx-win-1', '/?window=qx-win-1']]);
    expect(closes()).toBe(1);
  });

  it('shows a notification, answers which way it went and reports its click', async () => {
    const { bridge, wires, notices, answerWith } = setup();
    bridge.connect();
    wires[0].open();
    answerWith(Promise.resolve('browser'));
    wires[0].reply({ t: 'notify', id: 4, title: 'Orvex', body: '测试通知 · Test notification', silent: true });
    answerWith(Promise.reject(new Error('no page component')));
    wires[0].reply({ t: 'notify', id: 5, title: 'T', body: 'B', silent: false });
    await Promise.resolve();
    await Promise.resolve();
    expect(notices.map((n) => n.notice)).toEqual([
      { id: 4, title: 'Orvex', body: '测试通知 · Test notification', silent: true },
      { id: 5, title: 'T', body: 'B', silent: false },
    ]);
    notices[0].clicked();
    expect(wires[0].texts()).toEqual([
      { t: 'notified', id: 4, via: 'browser' },
      { t: 'notified', id: 5, via: 'none' },
      { t: 'notice-click', id: 4 },
    ]);
  });
});
