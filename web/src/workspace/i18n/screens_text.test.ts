// The screens of these folders, and the operations that hand them messages, take every
// text they show from the dictionaries: no Chinese of their own outside comments, no
// texts picked by a language ternary, and every key they name held by both dictionaries.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { enDictionary } from './en';
import { zhDrawing } from './parts/drawing.zh';
import { zhIndicators } from './parts/indicators.zh';
import { zhOperations } from './parts/operations.zh';
import { zhPane } from './parts/pane.zh';
import { zhQuote } from './parts/quote.zh';
import { zhReplay } from './parts/replay.zh';
import { zhSettings } from './parts/settings.zh';
import { zhShell } from './parts/shell.zh';
import { zhSources } from './parts/sources.zh';
import { zhStartup } from './parts/startup.zh';
import { zhDictionary } from './zh';

const FOLDERS = ['app-shell', 'chart-pane', 'data-sources', 'drawing-tools', 'indicators', 'replay', 'settings', 'state', 'workspace'];

// The parts that hold these screens' texts.
const PART_KEYS = [zhDrawing, zhIndicators, zhOperations, zhPane, zhQuote, zhReplay, zhSettings, zhShell, zhSources, zhStartup].flatMap((part) => Object.keys(part));

// Literal text that must stay as written, each with its reason.
const LITERAL: readonly { file: string; text: string }[] = [
  // The preset formulas are source code the core compiles as written; their Chinese
  // names are output names and labels a user sees on the chart by design.
  { file: 'indicators/formula_presets.ts', text: '' },
  // Callers outside these folders still hand quote helpers a language flag.
  { file: 'workspace/quote_format.ts', text: "const localeOf = (zh: boolean) => (zh ? 'zh' : 'en');" },
  // The chart engine's venue table carries each market kind in both languages.
  { file: 'workspace/source_names.ts', text: "(locale === 'zh' ? venue.zh : venue.en)" },
  // A sample A-share is shown by its own name.
  { file: 'data-sources/onboarding_model.ts', text: "'600519 贵州茅台 · 000001 · 300750'" },
  // Search words are matched, never shown: they carry the Chinese a user may type.
  { file: 'indicators/indicator_ops.ts', text: "'ict " },
  // The pill names the streaming engine the same way in both languages.
  { file: 'indicators/CustomTab.tsx', text: 'O(1) 流式' },
  // The language switch names each language in its own words.
  { file: 'settings/SettingsPopover.tsx', text: "'中文'" },
];

function sourcesOf(folder: string): { file: string; text: string }[] {
  const root = new URL(`../../${folder}/`, import.meta.url);
  const walk = (dir: URL, prefix: string): { file: string; text: string }[] =>
    readdirSync(dir).flatMap((name) => {
      const url = new URL(name, dir);
      // The translation machinery and the dictionaries themselves are not screens.
      if (`${prefix}${name}` === 'workspace/i18n') return [];
      if (statSync(url).isDirectory()) return walk(new URL(`${name}/`, dir), `${prefix}${name}/`);
      if (!/\.tsx?$/.test(name) || /\.test\.tsx?$/.test(name)) return [];
      return [{ file: `${prefix}${name}`, text: readFileSync(url, 'utf8') }];
    });
  return walk(root, `${folder}/`);
}

/** The code of a source with its comments blanked, line for line. */
function withoutComments(text: string): string[] {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '))
    .split('\n')
    .map((line) => line.replace(/(^|[^:'"`\\])\/\/.*$/, '$1'));
}

const sources = FOLDERS.flatMap(sourcesOf);
const HAN = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;
const TERNARY = /\bzh \?|\ben \?|locale === '(?:zh|en)' \?/;

describe('the screens of these folders', () => {
  it('are found', () => {
    expect(sources.length).toBeGreaterThan(5);
  });

  it('hold no Chinese outside comments and the literals that must stay', () => {
    const found = sources.flatMap(({ file, text }) =>
      withoutComments(text)
        .filter((line) => HAN.test(line))
        .filter((line) => !LITERAL.some((l) => l.file === file && line.includes(l.text)))
        .map((line) => `${file}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });

  it('pick no text by a language ternary', () => {
    const found = sources.flatMap(({ file, text }) =>
      withoutComments(text)
        .filter((line) => TERNARY.test(line))
        .filter((line) => !LITERAL.some((l) => l.file === file && l.text !== '' && line.includes(l.text)))
        .map((line) => `${file}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });

  const families = [...new Set(PART_KEYS.map((k) => k.split('.')[0]))];
  const keyLiteral = new RegExp(`'((?:${families.join('|')})\\.[A-Za-z0-9]+)'`, 'g');
  const used = new Set(sources.flatMap(({ text }) => [...text.matchAll(keyLiteral)].map((m) => m[1])));

  it('name only keys that both dictionaries hold', () => {
    const zh: Record<string, string> = zhDictionary;
    const en: Record<string, string> = enDictionary;
    expect([...used].filter((k) => !Object.hasOwn(zh, k) || !Object.hasOwn(en, k))).toEqual([]);
  });

  it('leave no text of their parts unused', () => {
    // Names built from a catalog word are looked up by that word.
    const built = /^(?:indName|indParam|indOption|indPlot)\./;
    expect(PART_KEYS.filter((k) => !used.has(k) && !built.test(k))).toEqual([]);
  });
});
