import { describe, expect, it } from 'vitest';
import {
  decodeBinaryReply,
  encodeBinaryReply,
  encodeInvoke,
  MAX_MESSAGE_BYTES,
  parseServerFrame,
} from './frames';

describe('parseServerFrame', () => {
  const cases: Array<[string, string, unknown]> = [
    ['ok reply', '{"t":"ok","id":3,"value":{"a":[1,2]}}', { t: 'ok', id: 3, value: { a: [1, 2] } }],
    ['ok reply with null value', '{"t":"ok","id":0,"value":null}', { t: 'ok', id: 0, value: null }],
    ['error text', '{"t":"err","id":4,"error":"boom"}', { t: 'err', id: 4, error: 'boom' }],
    [
      'error text with its refusal',
      '{"t":"err","id":4,"error":"boom","refusal":{"code":"commandFailed","args":{"command":"x","detail":"boom"}}}',
      { t: 'err', id: 4, error: 'boom', refusal: { code: 'commandFailed', args: { command: 'x', detail: 'boom' } } },
    ],
    [
      'error object',
      '{"t":"err","id":5,"error":{"message":"m","code":"RATE","retryAfterMs":10}}',
      { t: 'err', id: 5, error: { message: 'm', code: 'RATE', retryAfterMs: 10 } },
    ],
    ['event', '{"t":"event","name":"plans-changed","payload":[1]}', { t: 'event', name: 'plans-changed', payload: [1] }],
    ['event without payload', '{"t":"event","name":"x"}', { t: 'event', name: 'x', payload: null }],
    ['channel message', '{"t":"chan","ch":2,"msg":{"n":1}}', { t: 'chan', ch: 2, msg: { n: 1 } }],
    ['open window', '{"t":"open","label":"qx-win-1","url":"/?window=qx-win-1"}', { t: 'open', label: 'qx-win-1', url: '/?window=qx-win-1' }],
    ['close window', '{"t":"close"}', { t: 'close' }],
    [
      'notification',
      '{"t":"notify","id":7,"title":"止损 · SL · p","body":"BTCUSDT @ 90","silent":false}',
      { t: 'notify', notice: { id: 7, title: '止损 · SL · p', body: 'BTCUSDT @ 90', silent: false } },
    ],
    ['notification without silent is not silent', '{"t":"notify","id":1,"title":"a","body":"b"}', { t: 'notify', notice: { id: 1, title: 'a', body: 'b', silent: false } }],
    ['unknown keys are ignored', '{"t":"ok","id":1,"value":2,"extra":true}', { t: 'ok', id: 1, value: 2 }],
    // Malformed frames: all dropped, none throws.
    ['not JSON', '{"t":"ok"', null],
    ['array', '[1,2]', null],
    ['plain value', '"ok"', null],
    ['null', 'null', null],
    ['unknown kind', '{"t":"hello","id":1}', null],
    ['ok without id', '{"t":"ok","value":1}', null],
    ['ok without value', '{"t":"ok","id":1}', null],
    ['id as text', '{"t":"ok","id":"1","value":1}', null],
    ['negative id', '{"t":"ok","id":-1,"value":1}', null],
    ['fractional id', '{"t":"ok","id":1.5,"value":1}', null],
    ['id beyond exact integers', '{"t":"ok","id":9007199254740993,"value":1}', null],
    ['error without error', '{"t":"err","id":1}', null],
    ['event without name', '{"t":"event","payload":1}', null],
    ['channel without msg', '{"t":"chan","ch":1}', null],
    ['open without url', '{"t":"open","label":"main"}', null],
    ['notification without body', '{"t":"notify","id":1,"title":"a"}', null],
    ['notification without id', '{"t":"notify","title":"a","body":"b"}', null],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(parseServerFrame(text)).toEqual(expected);
  });
});

describe('binary replies', () => {
  it.each([
    ['id 0 with payload', 0, [1, 2, 3]],
    ['id 1 with empty payload', 1, []],
    ['id past 32 bits', 2 ** 40 + 7, [255]],
    ['largest exact id', Number.MAX_SAFE_INTEGER, [9, 8]],
  ])('round-trips %s', (_n, id, bytes) => {
    const r = decodeBinaryReply(encodeBinaryReply(id, new Uint8Array(bytes)));
    expect(r).not.toBeNull();
    expect(r!.id).toBe(id);
    expect([...new Uint8Array(r!.payload)]).toEqual(bytes);
  });

  it('reads the id as little-endian', () => {
    const frame = new Uint8Array([0x02, 0x01, 0, 0, 0, 0, 0, 0, 0xaa]).buffer;
    expect(decodeBinaryReply(frame)).toMatchObject({ id: 0x0102 });
  });

  it.each([
    ['shorter than the id', new Uint8Array(7).buffer],
    ['empty', new ArrayBuffer(0)],
    ['id beyond exact integers', new Uint8Array([0, 0, 0, 0, 0, 0, 0x20, 0, 1]).buffer],
  ])('refuses a frame %s', (_n, frame) => {
    expect(decodeBinaryReply(frame)).toBeNull();
  });

  it('gives a payload that does not alias the frame', () => {
    const frame = encodeBinaryReply(5, new Uint8Array([1, 2]));
    const r = decodeBinaryReply(frame)!;
    new Uint8Array(frame)[8] = 99;
    expect([...new Uint8Array(r.payload)]).toEqual([1, 2]);
  });
});

describe('encodeInvoke', () => {
  const channelLike = { toJSON: () => ({ __channel: 7 }) };

  it('writes named arguments, leaving out undefined ones and writing channels by id', () => {
    const r = encodeInvoke(9, 'subscribe', { a: 1, b: undefined, c: null, onEvent: channelLike }, { x: 'y' });
    expect(r).toEqual({
      frames: ['{"t":"call","id":9,"cmd":"subscribe","args":{"a":1,"c":null,"onEvent":{"__channel":7}}}'],
    });
  });

  it('sends an empty argument object when none is given', () => {
    expect(encodeInvoke(1, 'list_trade_plans', undefined, undefined)).toEqual({
      frames: ['{"t":"call","id":1,"cmd":"list_trade_plans","args":{}}'],
    });
  });

  it('sends a raw body as its own binary frame after the call, with the headers', () => {
    const bytes = new Uint8Array([0, 1, 2, 3, 4, 5]);
    const view = bytes.subarray(2, 5);
    const r = encodeInvoke(2, 'save_drawing_image', view, { 'x-asset-key': 'k', 'x-mime-type': 'image/png' });
    expect('frames' in r).toBe(true);
    const frames = (r as { frames: unknown[] }).frames;
    expect(JSON.parse(frames[0] as string)).toEqual({
      t: 'call',
      id: 2,
      cmd: 'save_drawing_image',
      raw: true,
      headers: { 'x-asset-key': 'k', 'x-mime-type': 'image/png' },
    });
    // The view itself, so exactly its three bytes go out and not the whole buffer.
    expect(frames[1]).toBe(view);
  });

  it('sends a raw ArrayBuffer body without headers', () => {
    const buf = new Uint8Array([7]).buffer;
    const r = encodeInvoke(3, 'qx_test_raw', buf, undefined) as { frames: unknown[] };
    expect(JSON.parse(r.frames[0] as string).headers).toEqual({});
    expect(r.frames[1]).toBe(buf);
  });

  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ['an empty command name', '', {}, undefined, 'a command name is required'],
    ['arguments that are an array', 'c', [1] as unknown as Record<string, unknown>, undefined, 'arguments for c must be an object'],
    ['arguments that are a string', 'c', 'x' as unknown as Record<string, unknown>, undefined, 'arguments for c must be an object'],
    ['arguments that are null', 'c', null as unknown as Record<string, unknown>, undefined, 'arguments for c must be an object'],
    ['a cyclic argument', 'c', cyclic, undefined, /^arguments for c cannot be sent: /],
    ['a BigInt argument', 'c', { n: 1n }, undefined, /^arguments for c cannot be sent: /],
    ['a header that is not text', 'c', new Uint8Array(1), { 'x-n': 5 as unknown as string }, 'header x-n for c must be text'],
  ])('refuses %s before sending', (_n, cmd, body, headers, error) => {
    const r = encodeInvoke(1, cmd, body, headers);
    expect('error' in r).toBe(true);
    expect((r as { code: string }).code).toBe('callNotSent');
    const text = (r as { error: string }).error;
    if (typeof error === 'string') expect(text).toBe(error);
    else expect(text).toMatch(error);
  });

  it('refuses a body over the message limit and takes one at the limit', () => {
    const over = encodeInvoke(1, 'c', new Uint8Array(MAX_MESSAGE_BYTES + 1), undefined);
    expect(over).toEqual({ error: `request body for c is ${MAX_MESSAGE_BYTES + 1} bytes, over the 100 MiB limit`, code: 'callTooLarge' });
    expect('frames' in encodeInvoke(1, 'c', new Uint8Array(MAX_MESSAGE_BYTES), undefined)).toBe(true);
  });
});
