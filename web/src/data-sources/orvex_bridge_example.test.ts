// The starter bridge that "Save Script (.py)" writes, run as a user runs it: python3 on
// a port of its own choosing, then asked over loopback.

import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const SCRIPT = fileURLToPath(new URL('./orvex_bridge_example.py', import.meta.url));

let child: ChildProcess | null = null;
let base = '';

beforeAll(async () => {
  // --port 0 lets the system pick a free port; the script prints the one it listens on.
  child = spawn('python3', [SCRIPT, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise<string>((resolve, reject) => {
    child!.once('error', reject);
    child!.once('exit', (code) => reject(new Error(`the script ended with ${code}`)));
    createInterface({ input: child!.stdout! }).once('line', resolve);
  });
  const m = /^\[Orvex Python Bridge\] Listening on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(first);
  expect(m, first).not.toBeNull();
  expect(Number(m![2])).toBeGreaterThan(0);
  base = m![1]!;
}, 20_000);

afterAll(() => {
  child?.kill();
});

async function studiesOf(symbol: string): Promise<{ studies: { id: string }[]; markers: unknown[] }> {
  const r = await fetch(`${base}/studies?symbol=${encodeURIComponent(symbol)}&timeframe=1h`);
  expect(r.status).toBe(200);
  return (await r.json()) as { studies: { id: string }[]; markers: unknown[] };
}

describe('the starter bridge script', () => {
  it('tells how to run it from where it is saved, the Downloads folder', () => {
    const text = readFileSync(SCRIPT, 'utf8');
    const header = text.slice(0, text.indexOf('"""', text.indexOf('"""') + 3));
    const runs = header.split('\n').filter((line) => line.trim().startsWith('python3 '));
    expect(runs.length, header).toBeGreaterThan(0);
    for (const line of runs) expect(line.trim()).toMatch(new RegExp(`^python3 ~/Downloads/${basename(SCRIPT).replace('.', '\\.')}(\\s|$)`));
    expect(runs.some((line) => / --port \d+/.test(line)), header).toBe(true);
  });

  it('answers studies only for the symbols it lists', async () => {
    const cases: [string, string[]][] = [
      ['CRYPTO:BRIDGE:PYBTC', ['py-ema-cross', 'py-zscore']],
      ['US:BRIDGE:PYSPY', ['py-ema-cross', 'py-zscore']],
      ['CN:BRIDGE:000001', ['py-ema-cross', 'py-zscore']],
      // Charts of other sources: the program asks the market's bridge for them too.
      ['CRYPTO:BINANCE:BTCUSDT', []],
      ['US:NASDAQ:AAPL', []],
      ['CN:SSE:600000', []],
    ];
    for (const [symbol, ids] of cases) {
      const answer = await studiesOf(symbol);
      expect(answer.studies.map((s) => s.id), symbol).toEqual(ids);
      if (ids.length === 0) expect(answer.markers, symbol).toEqual([]);
    }
  });
});
