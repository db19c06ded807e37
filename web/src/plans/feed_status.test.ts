import { describe, expect, it } from 'vitest';
import { feedFailed, storedFeedNote } from './feed_status';
import { translatorFor } from '../workspace/i18n/translate';

describe('storedFeedNote', () => {
  it.each([
    // Running as it should, or not running at all: nothing to note.
    ['LIVE', null, null, false],
    ['CONNECTING', null, null, false],
    ['IDLE', null, null, false],
    ['CLOSED', null, null, false],
    [null, null, null, false],
    ['', null, null, false],
    // Subscribed but not yet in step with the market: the plan's data is on its way.
    ['WAITING', '等待行情。', 'Waiting for market data.', false],
    ['STALE', '行情停滞，等待新的有效行情。', 'No recent market update.', false],
    ['REVIEW_PRICE_BASIS', '此计划使用了旧版后复权价位，请核对固定价位并保存。', 'Review adjusted levels and save.', false],
    ['UNSUPPORTED_REFERENCE', '此计划含有已停用引用，请重新选择。', 'Select a supported reference and save.', false],
    // The market loop's failure: only then is the data unavailable.
    ['incomplete candle history: Missing regular-session candles after 2006-09-14', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    ['stream disconnected', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    // A running feed whose source refuses or fails every request.
    ['Market data source not answering', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    // A status named like an object's own property is a failure text too.
    ['toString', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
  ])('%j', (feed, zh, en, failed) => {
    expect(storedFeedNote(feed, translatorFor('zh'))).toBe(zh);
    expect(storedFeedNote(feed, translatorFor('en'))).toBe(en);
    expect(feedFailed(feed)).toBe(failed);
  });
});
