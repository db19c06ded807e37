// The groups a new store starts with carry Chinese names in the database. Until the user
// renames one, its name is ours, not theirs, so it is shown in the user's language; a
// renamed group (or one that merely shares a default's id) shows exactly what was typed.

import type { Translate } from '../workspace/i18n/translate';

/** The shipped groups: their ids, the names the core seeds them with, and our texts for them. */
const SHIPPED_GROUPS: Readonly<Record<string, { stored: string; key: string }>> = {
  'wl-crypto-core': { stored: 'Crypto 主流', key: 'watchlist.defaultCryptoCore' },
  'wl-us-tech': { stored: '美股科技', key: 'watchlist.defaultUsTech' },
  'wl-cn-core': { stored: 'A股核心', key: 'watchlist.defaultCnCore' },
};

/** The name a group is shown under. */
export function groupDisplayName(group: { id: string; name: string }, t: Translate): string {
  const shipped = Object.hasOwn(SHIPPED_GROUPS, group.id) ? SHIPPED_GROUPS[group.id] : undefined;
  return shipped && group.name === shipped.stored ? t(shipped.key) : group.name;
}
