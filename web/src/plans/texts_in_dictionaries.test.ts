import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { zhJournal } from '../workspace/i18n/parts/journal.zh';
import { zhPlans } from '../workspace/i18n/parts/plans.zh';
import { zhWatchlist } from '../workspace/i18n/parts/watchlist.zh';
import { enDictionary } from '../workspace/i18n/en';
import { zhDictionary } from '../workspace/i18n/zh';

// The plans, journal and watchlist screens hold no words of their own: every text comes
// from the dictionaries through `t`, so both languages are complete and nothing is
// translated inline.

const folders = ['plans', 'journal', 'watchlist'];
const sources = folders.flatMap((folder) => {
  const dir = new URL(`../${folder}/`, import.meta.url);
  return readdirSync(dir)
    .filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name))
    .map((name) => ({ file: `${folder}/${name}`, text: readFileSync(new URL(name, dir), 'utf8') }));
});

/** The code without its comments, line by line (a comment's lines become empty, so line numbers hold). */
function codeLines(text: string): string[] {
  const blockless = text.replace(/\/\*[\s\S]*?\*\//g, (block) => block.replace(/[^\n]/g, ''));
  return blockless.split('\n').map((line) => line.replace(/(^|[^:'"`\\])\/\/.*$/, '$1'));
}

// Chinese that is data rather than text of ours: what the database stores (the tags and
// group names we ship, the label a new scale-in is stored with) and the column titles a
// Chinese export file may carry.
const STORED = new Map<string, RegExp>([
  ['plans/review_tags.ts', /^\s+[\u4e00-\u9fff]+: 'reviewTag\.[A-Za-z]+',$/],
  ['plans/plan_helpers.ts', /label: `加仓 #\$\{|^const STORED_SCALE_IN_LABEL = \/\^加仓 #/],
  ['watchlist/default_group_names.ts', /^\s+'wl-[a-z-]+': \{ stored: '[^']+', key: 'watchlist\.[A-Za-z]+' \},$/],
  ['watchlist/import_parser.ts', /^const COLUMN_HEADERS = new Set\(/],
]);

const CHINESE = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;
// The ways texts used to be picked by language in place.
const INLINE_PICK = [/\bzh\s*\?/, /locale\s*[!=]==?\s*'(?:zh|en)'\s*\?/, /\b(?:pick|L|localePicker)\(/, /\[zh \? 0 : 1\]/];

const families = [
  ...new Set([zhPlans, zhJournal, zhWatchlist].flatMap((part) => Object.keys(part).map((k) => k.split('.')[0]!))),
];
const keyLiteral = new RegExp(`'((?:${families.join('|')})\\.[A-Za-z0-9]+)'`, 'g');

describe('the plans, journal and watchlist sources', () => {
  it('hold no Chinese outside comments but the stored data', () => {
    const found = sources.flatMap(({ file, text }) =>
      codeLines(text)
        .map((line, i) => ({ line, at: `${file}:${i + 1}` }))
        .filter(({ line }) => CHINESE.test(line) && !(STORED.get(file)?.test(line) ?? false))
        .map(({ line, at }) => `${at}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });

  it('pick no text by language in place', () => {
    const found = sources.flatMap(({ file, text }) =>
      codeLines(text)
        .map((line, i) => ({ line, at: `${file}:${i + 1}` }))
        .filter(({ line }) => INLINE_PICK.some((re) => re.test(line)))
        .map(({ line, at }) => `${at}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });

  it('use only keys both dictionaries hold, and every text of their parts', () => {
    const used = new Set(sources.flatMap(({ text }) => [...text.matchAll(keyLiteral)].map((m) => m[1]!)));
    const zh: Record<string, string> = zhDictionary;
    const en: Record<string, string> = enDictionary;
    expect([...used].filter((k) => !Object.hasOwn(zh, k) || !Object.hasOwn(en, k))).toEqual([]);
    const own = [zhPlans, zhJournal, zhWatchlist].flatMap((part) => Object.keys(part));
    expect(own.filter((k) => !used.has(k))).toEqual([]);
  });
});

describe('the scanner', () => {
  it('sees through comments but not through strings', () => {
    expect(codeLines("const a = 1; // 中文\n/* 中\n文 */ const b = '中';")).toEqual(['const a = 1; ', '', " const b = '中';"]);
    expect(codeLines("const url = 'https://example.com'; // x")).toEqual(["const url = 'https://example.com'; "]);
  });
});
