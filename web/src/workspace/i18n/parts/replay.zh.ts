// The Chinese texts of bar replay: the top bar's pill, the replay strip with its paper
// account, and the toasts that guide a start.

export const zhReplay = {
  'replay.pillTooltip': '全周期本地 K 线回放（支持多图同步）',
  'replay.pillLabel': 'K 线回放',
  'replay.pill': '回放',
  'replay.tooFewBars': '请先加载至少 {n} 根 K 线后再启动回放',
  'replay.pickStart': '点击图上任意一根 K 线开始回放',
  'replay.controls': 'K 线回放控制条',
  'replay.badge': '回放',
  'replay.jumpTooltip': '在图表上点击任意一根 K 线作为回放起点',
  'replay.picking': '点击图上 K 线…',
  'replay.jumpTo': '重选起点',
  'replay.stepBack': '后退一根 K 线 (←)',
  'replay.playPause': '播放 / 暂停',
  'replay.stepForward': '前进一根 K 线 (→)',
  'replay.speed': '回放速度',
  'replay.syncTooltip': '同标签页多周期分屏同步推进',
  'replay.sync': '多图同步',
  'replay.buy': '模拟做多',
  'replay.sell': '模拟做空',
  'replay.flat': '平仓',
  'replay.paperTitle': '已实现 {realized}% · 浮动 {unrealized}% · 胜率 {win}% ({n}笔)',
  'replay.resetPaper': '重置模拟练盘成绩',
  'replay.exitTooltip': '退出回放模式',
  'replay.exit': '退出回放',
} as const;
