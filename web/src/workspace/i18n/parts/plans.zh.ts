// The Chinese texts of the trade plans: the plan desk and side panel, the workbench and
// its cards, the run log, the risk preview, and the review tags plans and entries share.

export const zhPlans = {
  'reviewTag.breakoutRetest': '突破回踩',
  'reviewTag.withTrend': '顺势趋势',
  'reviewTag.scaledDipBuy': '分批低吸',
  'reviewTag.multiTimeframe': '多周期共振',
  'reviewTag.falseBreakout': '假突破',
  'reviewTag.stopDiscipline': '止损纪律',
  'reviewTag.emotionalChase': '情绪追单',
  'reviewTag.hesitatedToAdd': '犹豫未加仓',
} as const;
