// The review tags offered on plans and journal entries. A chosen tag is stored as its
// Chinese text, the form every stored plan and entry already holds; it is shown in the
// reader's language, and a tag we do not ship (from an import, say) shows as stored.

import type { Translate } from '../workspace/i18n/translate';

const SHIPPED_TAGS: Readonly<Record<string, string>> = {
  突破回踩: 'reviewTag.breakoutRetest',
  顺势趋势: 'reviewTag.withTrend',
  分批低吸: 'reviewTag.scaledDipBuy',
  多周期共振: 'reviewTag.multiTimeframe',
  假突破: 'reviewTag.falseBreakout',
  止损纪律: 'reviewTag.stopDiscipline',
  情绪追单: 'reviewTag.emotionalChase',
  犹豫未加仓: 'reviewTag.hesitatedToAdd',
};

/** The tags as stored, in the order they are offered. */
export const REVIEW_TAGS: readonly string[] = Object.freeze(Object.keys(SHIPPED_TAGS));

/** The text a stored tag is shown as. */
export function reviewTagLabel(tag: string, t: Translate): string {
  return Object.hasOwn(SHIPPED_TAGS, tag) ? t(SHIPPED_TAGS[tag]!) : tag;
}
