import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { FIRST_SCREEN_CALLS, STORAGE_CHECK } from '../workspace/startup/early_calls';
import { describedCommands } from './call';
import { sourceFiles } from '../workspace/source_files';

// Every command the page describes is held against the core's own command table, read
// as text from the sources that register it: a command or an argument renamed (or made
// required) on one side fails here, not in front of a user.

// Loading every module of this folder runs its descriptions, a new area's too.
const areas = readdirSync(new URL('./', import.meta.url)).filter((f) => /\.ts$/.test(f) && !/\.test\.ts$/.test(f));
await Promise.all(areas.map((f) => import(/* @vite-ignore */ `./${f}`)));

const SRC = new URL('..', import.meta.url);
const TABLE_SOURCE = new URL('../../../app/src/commands/command_table.cpp', import.meta.url);

interface CoreCommand {
  args: Map<string, { optional: boolean }>;
}

/**
 * The rows of the table source: `{"name", Mode::…, {needs…}, {{"key", &kType, optional}, …}, body, …}`.
 */
function parseCoreTable(text: string): Map<string, CoreCommand> {
  const table = new Map<string, CoreCommand>();
  const row = /\{\s*"([a-z0-9_]+)",\s*Mode::\w+,\s*\{[^}]*\},\s*\{/g;
  for (let m = row.exec(text); m; m = row.exec(text)) {
    // The argument list runs to the brace that closes the one the row's match ended on.
    let depth = 1;
    let i = row.lastIndex;
    for (; i < text.length && depth > 0; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}') depth--;
    }
    const argText = text.slice(row.lastIndex, i - 1);
    const args = new Map<string, { optional: boolean }>();
    const arg = /\{\s*"([A-Za-z0-9_]+)",\s*&k\w+,\s*(true|false)\s*\}/g;
    for (let a = arg.exec(argText); a; a = arg.exec(argText)) args.set(a[1]!, { optional: a[2] === 'true' });
    table.set(m[1]!, { args });
  }
  return table;
}

const core = parseCoreTable(readFileSync(TABLE_SOURCE, 'utf8'));

describe('the core command table as read here', () => {
  it('has the commands and arguments it is known to have', () => {
    // Guards the reader itself: a format change must not leave every check below empty.
    expect(core.size).toBeGreaterThan(80);
    expect(core.get('list_indicators')?.args.size).toBe(0);
    expect([...core.get('focus_window')!.args]).toEqual([['label', { optional: false }]]);
    expect(core.get('fetch_bars_binary')?.args.get('adjustment')).toEqual({ optional: true });
    expect(core.get('subscribe_live_chart_stream')?.args.get('onStatus')).toEqual({ optional: false });
  });
});

describe('the page commands', () => {
  const described = describedCommands();

  it('are loaded from every area', () => {
    expect(areas.length).toBeGreaterThan(5);
    expect(described.length).toBeGreaterThan(80);
    expect(new Set(described.map((c) => c.name)).size).toBe(described.length);
  });

  it.each(described.map((c) => [c.name, c] as const))('%s matches the core', (name, c) => {
    const theirs = core.get(name);
    expect(theirs, `the core has no command ${name}`).toBeDefined();
    for (const [key, spec] of Object.entries(c.args)) {
      const their = theirs!.args.get(key);
      expect(their, `${name} takes no argument ${key}`).toBeDefined();
      // The page may always send what the core lets it leave out, never the reverse.
      if (!their!.optional) expect(spec.optional, `${name}.${key} is required by the core`).toBe(false);
    }
    for (const [key, their] of theirs!.args) {
      if (!their.optional) expect(Object.keys(c.args), `${name} needs ${key}`).toContain(key);
    }
    if (c.rawBody) expect(theirs!.args.size).toBe(0);
  });

  it('sent at start-up name the core commands and arguments', () => {
    for (const early of [STORAGE_CHECK, ...FIRST_SCREEN_CALLS]) {
      const theirs = core.get(early.cmd);
      expect(theirs, early.cmd).toBeDefined();
      for (const key of Object.keys(early.args)) expect(theirs!.args.has(key), `${early.cmd}.${key}`).toBe(true);
    }
  });

  it('go to the core only through the command modules', () => {
    const commandsDir = new URL('./', import.meta.url).href;
    const platformDir = new URL('../platform/', import.meta.url).href;
    const offenders: string[] = [];
    for (const file of sourceFiles(SRC)) {
      if (file.href.startsWith(platformDir)) continue;
      const text = readFileSync(file, 'utf8');
      const importsInvoke = /import\s*\{[^}]*\binvoke\b[^}]*\}\s*from\s*'[./]*platform(\/index)?'/.test(text);
      const callsInvoke = /\binvoke\s*(<[^>]*>)?\s*\(/.test(text);
      const isCallModule = file.href === `${commandsDir}call.ts`;
      if (!isCallModule && (importsInvoke || (file.href.startsWith(commandsDir) && callsInvoke))) {
        offenders.push(file.href.slice(SRC.href.length));
      }
    }
    expect(offenders).toEqual([]);
  });
});
