// The English texts of the trade plans; same keys, same order and same placeholders as
// the Chinese part.

import type { zhPlans } from './plans.zh';

export const enPlans: Readonly<Record<keyof typeof zhPlans, string>> = {
  'reviewTag.breakoutRetest': 'Breakout retest',
  'reviewTag.withTrend': 'With the trend',
  'reviewTag.scaledDipBuy': 'Scaled dip buying',
  'reviewTag.multiTimeframe': 'Multi-timeframe confluence',
  'reviewTag.falseBreakout': 'False breakout',
  'reviewTag.stopDiscipline': 'Stop-loss discipline',
  'reviewTag.emotionalChase': 'Emotional chasing',
  'reviewTag.hesitatedToAdd': 'Hesitated to add',
};
