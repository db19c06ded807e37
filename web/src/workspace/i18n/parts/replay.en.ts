// The English texts of bar replay; same keys, same order and same placeholders as the
// Chinese part.

import type { zhReplay } from './replay.zh';

export const enReplay: Readonly<Record<keyof typeof zhReplay, string>> = {
  'replay.pillTooltip': 'Local Bar Replay (all timeframes, multi-pane sync)',
  'replay.pillLabel': 'Bar Replay',
  'replay.pill': 'Replay',
  'replay.tooFewBars': 'Load at least {n} bars to start Bar Replay',
  'replay.pickStart': 'Click any candle on the chart to pick replay start',
  'replay.controls': 'Bar Replay controls',
  'replay.badge': 'REPLAY',
  'replay.jumpTooltip': 'Click any bar on the chart to jump',
  'replay.picking': 'Click chart bar…',
  'replay.jumpTo': 'Jump to',
  'replay.stepBack': 'Step back 1 bar (←)',
  'replay.playPause': 'Play / Pause',
  'replay.stepForward': 'Step forward 1 bar (→)',
  'replay.speed': 'Replay speed',
  'replay.syncTooltip': 'Sync replay across all panes in tab',
  'replay.sync': 'Sync panes',
  'replay.buy': 'Buy',
  'replay.sell': 'Sell',
  'replay.flat': 'Flat',
  'replay.paperTitle': 'Realized {realized}% · Unrealized {unrealized}% · Win {win}% ({n})',
  'replay.resetPaper': 'Reset paper drill stats',
  'replay.exitTooltip': 'Exit bar replay',
  'replay.exit': 'Exit',
};
