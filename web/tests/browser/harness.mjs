// What every browser test needs: the real orvex binary in browser mode on a fresh data
// folder, and Debian's Chromium driven through playwright-core. Nothing here downloads
// a browser and nothing talks to any address but 127.0.0.1.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const ADDRESS_LINE = /^\[Orvex\] open (http:\/\/127\.0\.0\.1:(\d+)\/\?code=([^\s&#]+))$/;

/** Start-up of a sanitizer build on a busy machine can take a while. */
const START_TIMEOUT_MS = 90_000;

export function orvexBinary() {
  const bin = process.env.ORVEX_BIN;
  if (!bin) throw new Error('ORVEX_BIN must name the orvex binary (scripts/test-web sets it)');
  return bin;
}

/**
 * Starts orvex in browser mode with the test hooks on and waits for the one line that
 * carries its address. Resolves to { address, origin, port, code, dataDir, stderr(),
 * stop() }; stop() sends SIGTERM and resolves to the exit code.
 */
export async function startOrvex(extraEnv = {}) {
  // A data folder of the caller's stays theirs; one made here is removed on stop.
  const ownDir = extraEnv.ORVEX_DATA_DIR ? null : await mkdtemp(join(tmpdir(), 'orvex-web-'));
  const dataDir = extraEnv.ORVEX_DATA_DIR ?? ownDir;
  const env = {
    ...process.env,
    ORVEX_BROWSER: '1',
    ORVEX_TEST_HOOKS: '1',
    ORVEX_DATA_DIR: dataDir,
    // The silent update check of a main window must never reach the real service: by
    // default it goes to a loopback port where nothing listens, and fails quietly.
    ORVEX_TEST_RELEASE_API: 'http://127.0.0.1:9',
    // Addresses the page asks the system to open are written down, never opened.
    ORVEX_TEST_OPENED_URLS: join(dataDir, 'opened-urls.txt'),
    ...extraEnv,
  };
  delete env.ORVEX_PORT;
  const proc = spawn(orvexBinary(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderrText = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (d) => {
    stderrText += d;
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code ?? signal)));

  const found = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`orvex printed no address within ${START_TIMEOUT_MS} ms\n${stderrText}`)), START_TIMEOUT_MS);
    const lines = createInterface({ input: proc.stdout });
    lines.on('line', (line) => {
      const m = ADDRESS_LINE.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ address: m[1], port: Number(m[2]), code: m[3] });
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`orvex exited (${code}) before printing its address\n${stderrText}`));
    });
  });
  // Keep draining stdout so the process never blocks on a full pipe.
  proc.stdout.resume();

  let stopped = null;
  return {
    ...found,
    origin: `http://127.0.0.1:${found.port}`,
    dataDir,
    stderr: () => stderrText,
    stop() {
      if (!stopped) {
        stopped = (async () => {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
          const kill = setTimeout(() => proc.kill('SIGKILL'), 20_000);
          const code = await exited;
          clearTimeout(kill);
          if (ownDir) await rm(ownDir, { recursive: true, force: true });
          return code;
        })();
      }
      return stopped;
    },
  };
}

/** Debian's Chromium, headless, with a fresh profile and no background traffic;
 *  `extraArgs` are appended to its command line. */
export async function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/** The page's own platform module: the same instance and socket the page uses. */
export const PLATFORM_MODULE = '/assets/orvex-platform.js';

/** The version of the legal documents that the application asks to be accepted. */
export const LEGAL_VERSION = '2026-12-03.1';

/**
 * Accepts the legal documents in every page of `context` before its scripts run, so a
 * test about something else is not stopped by the first-start gate.
 */
export async function acceptLegalDocuments(context) {
  await context.addInitScript((version) => {
    try {
      if (!localStorage.getItem('orvex.legal.acknowledgement'))
        localStorage.setItem('orvex.legal.acknowledgement', JSON.stringify({ version, acknowledgedAt: '2026-01-01T00:00:00.000Z' }));
    } catch {
      // A page without storage shows the gate, as it would for a user.
    }
  }, LEGAL_VERSION);
}
