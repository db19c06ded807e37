import { describe, expect, it } from 'vitest';
import { noticePlace, STAGE_CLEARANCE } from './notice_place';

describe('where the page notices stand', () => {
  it.each<[string, Parameters<typeof noticePlace>, ReturnType<typeof noticePlace>]>([
    // Tab bar 32 px and top bar 40 px above the chart area; side rail 40 px at the right.
    ['in the chart area, clear of the top bar and the side rail', [1280, { top: 73, right: 1240, bottom: 800 }, { top: 32, right: 1280, bottom: 72 }], { top: 73 + STAGE_CLEARANCE, right: 52 }],
    ['left of an open side panel', [1280, { top: 73, right: 980, bottom: 800 }, { top: 32, right: 1280, bottom: 72 }], { top: 73 + STAGE_CLEARANCE, right: 312 }],
    ['under the top bar on a page without charts', [1280, null, { top: 32, right: 1280, bottom: 72 }], { top: 84, right: 16 }],
    ['in the corner of a page with neither', [1280, null, null], { top: 16, right: 16 }],
  ])('%s', (_, args, want) => {
    expect(noticePlace(...args)).toEqual(want);
  });
});
