import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { translate } from '../workspace/i18n/translate';
import { groupDisplayName } from './default_group_names';

describe('groupDisplayName', () => {
  const cases: { id: string; name: string; zh: string; en: string }[] = [
    // Shipped and untouched: follows the language.
    { id: 'wl-crypto-core', name: 'Crypto 主流', zh: 'Crypto 主流', en: 'Crypto Majors' },
    { id: 'wl-us-tech', name: '美股科技', zh: '美股科技', en: 'US Tech' },
    { id: 'wl-cn-core', name: 'A股核心', zh: 'A股核心', en: 'China A-Share Core' },
    // Renamed by the user: shown as typed, in either language.
    { id: 'wl-us-tech', name: 'My Tech', zh: 'My Tech', en: 'My Tech' },
    { id: 'wl-cn-core', name: 'A股核心 ', zh: 'A股核心 ', en: 'A股核心 ' },
    // A user's own group that happens to carry a shipped name.
    { id: 'wl-lq3x', name: '美股科技', zh: '美股科技', en: '美股科技' },
    // Another shipped id's name does not count.
    { id: 'wl-crypto-core', name: '美股科技', zh: '美股科技', en: '美股科技' },
    { id: 'toString', name: 'toString', zh: 'toString', en: 'toString' },
  ];
  it.each(cases)('$id "$name"', ({ id, name, zh, en }) => {
    expect(groupDisplayName({ id, name }, (k, v) => translate('zh', k, v))).toBe(zh);
    expect(groupDisplayName({ id, name }, (k, v) => translate('en', k, v))).toBe(en);
  });
});

describe('the groups the core seeds', () => {
  it('are all recognised, so none stays Chinese under English', () => {
    const source = readFileSync(new URL('../../../app/src/sync/watchlist_groups.cpp', import.meta.url), 'utf8');
    const seeded = [...source.matchAll(/\{"(wl-[a-z-]+)",\s*"([^"]+)"/g)].map((m) => ({ id: m[1], name: m[2] }));
    expect(seeded).toHaveLength(3);
    for (const g of seeded) expect(groupDisplayName(g, (k, v) => translate('en', k, v))).not.toBe(g.name);
  });
});
