// How the top bar gives way when the window is too narrow for all of it. The bar takes
// steps in a fixed order, each hiding one more thing: first the words that stand beside
// an icon or a glyph (the pill keeps its icon, its title and its accessible name), then
// whole items, which move into the bar's "more" menu, and last what is left of the
// timeframes and the feed pill's words. The settings button takes no step: it always
// stands whole at the right end.
//
// The bar is at a level: the number of steps taken. Which level fits is found by trying
// levels on the real bar (its labels differ per language and the feed's text changes
// with its status, so no width is known in advance); `fittingLevel` decides which to
// try. No React and no DOM here.

/** A part of the bar a step hides or shortens; a step applies only when its part is shown. */
export type TopBarPart =
  | 'brand'
  | 'symbol'
  | 'timeframes'
  | 'compare'
  | 'indicators'
  | 'candles'
  | 'replay'
  | 'feed'
  | 'plan'
  | 'snapshot'
  | 'layout';

/** The items that can move into the "more" menu. */
export type OverflowItem = 'compare' | 'indicators' | 'candles' | 'replay' | 'plan' | 'snapshot' | 'layout';

export interface FitStep {
  /** The word the bar's `data-compact` attribute carries once the step is taken; the stylesheet keys on it. */
  token: string;
  part: TopBarPart;
  /** Set when the step moves the part into the "more" menu. */
  item?: OverflowItem;
}

/** Every step, in the order they are taken. */
export const FIT_STEPS: readonly FitStep[] = [
  // Words beside icons: the bar looks the same, only terser.
  { token: 'brand-name', part: 'brand' },
  { token: 'key-hint', part: 'symbol' },
  { token: 'indicators-short', part: 'indicators' },
  { token: 'replay-word', part: 'replay' },
  { token: 'plan-word', part: 'plan' },
  { token: 'compare-word', part: 'compare' },
  // Whole items, the ones reached for least first.
  { token: 'snapshot', part: 'snapshot', item: 'snapshot' },
  { token: 'replay', part: 'replay', item: 'replay' },
  { token: 'candles', part: 'candles', item: 'candles' },
  { token: 'plan', part: 'plan', item: 'plan' },
  { token: 'compare', part: 'compare', item: 'compare' },
  { token: 'indicators', part: 'indicators', item: 'indicators' },
  { token: 'layout', part: 'layout', item: 'layout' },
  // Last, for windows far narrower than a desktop: only the active timeframe (the strip's
  // drop-down still holds every one), and the feed pill's dot (its title keeps the words).
  { token: 'timeframes', part: 'timeframes' },
  { token: 'feed-word', part: 'feed' },
];

/** The order the items stand in the bar, which the "more" menu keeps. */
export const BAR_ORDER: readonly OverflowItem[] = ['compare', 'indicators', 'candles', 'replay', 'plan', 'snapshot', 'layout'];

/** The steps that apply to a bar showing `shown`: a step whose part is absent would hide nothing. */
export function fitSteps(shown: ReadonlySet<TopBarPart>): FitStep[] {
  return FIT_STEPS.filter((s) => shown.has(s.part));
}

/** The items that are in the "more" menu at `level`, in bar order. */
export function overflowedAt(steps: readonly FitStep[], level: number): OverflowItem[] {
  const moved = new Set(steps.slice(0, level).flatMap((s) => (s.item ? [s.item] : [])));
  return BAR_ORDER.filter((item) => moved.has(item));
}

/**
 * The bar's `data-compact` attribute at `level`: the tokens of the steps taken, and
 * "more" once an item has moved (the "more" button is shown only then).
 */
export function compactTokens(steps: readonly FitStep[], level: number): string {
  const taken = steps.slice(0, Math.max(0, level));
  const tokens = taken.map((s) => s.token);
  if (taken.some((s) => s.item)) tokens.push('more');
  return tokens.join(' ');
}

/**
 * The fewest steps with which the bar fits, between 0 and `max`, or `max` when even that
 * does not fit. Each step takes room away, so the levels that fit are those from some
 * level on; the search starts at the `current` level and walks from there, so a change of
 * one label or of a few pixels costs a try or two. `fits` lays the bar out at a level
 * and says whether it fits; the caller leaves the bar at the answer.
 *
 * The answer depends only on what fits, never on where the search started when the
 * levels that fit are those from some level on, so a level chosen does not choose
 * another the next time: the bar cannot flip back and forth.
 */
export function fittingLevel(current: number, max: number, fits: (level: number) => boolean): number {
  let level = Math.min(Math.max(0, Math.round(current)), max);
  if (fits(level)) {
    while (level > 0 && fits(level - 1)) level -= 1;
    return level;
  }
  while (level < max) {
    level += 1;
    if (fits(level)) return level;
  }
  return max;
}
