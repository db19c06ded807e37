import { describe, expect, it } from 'vitest';
import { normaliseCommandError } from './api_error';
import { readRefusal, refusalOf } from './refusal';

// The refusals as the core writes them beside their English text, a long value left out
// (null) since the text holds it; the page reads it from there.
describe('a refusal beside its English text', () => {
  const reason = `invalid type: string "${'x'.repeat(60)}…", expected struct NotificationChannelRecord`;
  const text = `invalid args \`channel\` for command \`save_notification_channel\`: ${reason}`;
  const wire = { code: 'invalidArgs', args: { argument: 'channel', command: 'save_notification_channel', detail: null } };
  const nested = {
    code: 'storageInput',
    args: { detail: { code: 'invalidSymbolId', args: { symbol: null } } },
  };
  const symbol = `${'Ω'.repeat(30)}…`;

  it.each<[string, unknown, string, unknown]>([
    ['takes the value from the text', wire, text, { ...wire.args, detail: reason }],
    ['inside a sentence inside', nested, `invalid storage input: invalid canonical SymbolId '${symbol}', expected MARKET:EXCHANGE:CODE`, { detail: { code: 'invalidSymbolId', args: { symbol } } }],
    // A text that is not the template filled around it gives nothing: the value stays out.
    ['leaves it out of a text that is not the sentence', wire, 'something else entirely', { argument: 'channel', command: 'save_notification_channel' }],
    ['leaves it out of a sentence the page has no template for', { code: 'newRule', args: { what: null } }, 'new rule: x', {}],
  ])('%s', (_, value, message, args) => {
    expect(readRefusal(value, message)?.args).toEqual(args);
  });

  it('reads it from the error of a refused call and from an ApiError object', () => {
    expect(refusalOf({ message: text, refusal: wire })?.args['detail']).toBe(reason);
    const api = normaliseCommandError({ code: 'INVALID_ARGS', message: text, retryAfterMs: null, refusal: wire });
    expect(refusalOf(api)?.args['detail']).toBe(reason);
  });

  it('reads a value whose place the template names twice from nowhere', () => {
    // "… more than {limit} bytes, expected a name of at most {limit} bytes": the text holds
    // the value twice, so the core never leaves it out; one that came so is not guessed.
    const twice = { code: 'nameTooLong', args: { limit: null } };
    expect(readRefusal(twice, 'invalid value: a text of more than 9 bytes, expected a name of at most 9 bytes')?.args).toEqual({});
  });
});
