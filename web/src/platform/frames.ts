// The bridge's wire format, page side: what we send to the core and how we read what
// it sends back. Pure functions over strings and bytes, so every corner of the format
// is tested without a socket.
//
//   to the core    call      {"t":"call","id":N,"cmd":"name","args":{...}}
//                  raw call  {"t":"call","id":N,"cmd":"name","raw":true,"headers":{...}}
//                            followed by one binary frame holding the body
//                  drop      {"t":"drop","ch":ID}
//                  notified  {"t":"notified","id":N,"via":"browser"|"toast"|"none"}
//                  click     {"t":"notice-click","id":N}
//   from the core  reply     {"t":"ok","id":N,"value":<json>}
//                  binary    one binary frame: u64 little-endian call id, then payload
//                  error     {"t":"err","id":N,"error":<string or ApiError object>[,"refusal":{code,args}]}
//                  event     {"t":"event","name":"...","payload":<json>}
//                  channel   {"t":"chan","ch":ID,"msg":<json>}
//                  platform  {"t":"open","label":L,"url":U} and {"t":"close"}
//                  notify    {"t":"notify","id":N,"title":"…","body":"…","silent":B}

import type { BridgeRefusalCode } from './call_error';
import type { NoticeRoute, PageNotice } from './notices';

/** The largest message either side accepts; the core closes a socket that sends more. */
export const MAX_MESSAGE_BYTES = 100 * 1024 * 1024;

export type ServerFrame =
  | { t: 'ok'; id: number; value: unknown }
  | { t: 'err'; id: number; error: unknown; refusal?: unknown }
  | { t: 'event'; name: string; payload: unknown }
  | { t: 'chan'; ch: number; msg: unknown }
  | { t: 'open'; label: string; url: string }
  | { t: 'close' }
  | { t: 'notify'; notice: PageNotice };

export interface BinaryReply {
  id: number;
  payload: ArrayBuffer;
}

function isId(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
}

/**
 * Serialises a call with JSON arguments. `undefined` members are left out, which is how
 * an optional argument that was not given reaches the core. Channel objects serialise
 * themselves to {"__channel":ID} through their toJSON.
 * Throws when the arguments cannot be written as JSON (a cycle, a BigInt).
 */
export function encodeCall(id: number, cmd: string, args: Record<string, unknown>): string {
  return JSON.stringify({ t: 'call', id, cmd, args });
}

/** The text frame announcing a raw-body call; the body follows as one binary frame. */
export function encodeRawCall(id: number, cmd: string, headers: Record<string, string>): string {
  return JSON.stringify({ t: 'call', id, cmd, raw: true, headers });
}

export function encodeDrop(ch: number): string {
  return JSON.stringify({ t: 'drop', ch });
}

/** The page's answer to a notification the core asked it to show. */
export function encodeNotified(id: number, via: NoticeRoute): string {
  return JSON.stringify({ t: 'notified', id, via });
}

/** A click on a notification the page showed. */
export function encodeNoticeClick(id: number): string {
  return JSON.stringify({ t: 'notice-click', id });
}

/**
 * Reads one text frame from the core. Anything that is not a well-formed frame of a
 * known kind gives null: the caller logs and skips it instead of letting one bad frame
 * throw inside the socket's message handler.
 */
export function parseServerFrame(text: string): ServerFrame | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const f = v as Record<string, unknown>;
  switch (f.t) {
    case 'ok':
      return isId(f.id) && 'value' in f ? { t: 'ok', id: f.id, value: f.value } : null;
    case 'err':
      if (!isId(f.id) || !('error' in f)) return null;
      return 'refusal' in f ? { t: 'err', id: f.id, error: f.error, refusal: f.refusal } : { t: 'err', id: f.id, error: f.error };
    case 'event':
      return typeof f.name === 'string'
        ? { t: 'event', name: f.name, payload: 'payload' in f ? f.payload : null }
        : null;
    case 'chan':
      return isId(f.ch) && 'msg' in f ? { t: 'chan', ch: f.ch, msg: f.msg } : null;
    case 'open':
      return typeof f.label === 'string' && typeof f.url === 'string'
        ? { t: 'open', label: f.label, url: f.url }
        : null;
    case 'close':
      return { t: 'close' };
    case 'notify':
      return isId(f.id) && typeof f.title === 'string' && typeof f.body === 'string'
        ? { t: 'notify', notice: { id: f.id, title: f.title, body: f.body, silent: f.silent === true } }
        : null;
    default:
      return null;
  }
}

/**
 * Splits a binary reply into its call id and payload. The payload is a copy of its own,
 * so callers can keep it without holding the whole frame. Ids beyond what a JS number
 * holds exactly cannot be ours and give null, as does a frame shorter than its header.
 */
export function decodeBinaryReply(frame: ArrayBuffer): BinaryReply | null {
  if (frame.byteLength < 8) return null;
  const id = new DataView(frame).getBigUint64(0, true);
  if (id > BigInt(Number.MAX_SAFE_INTEGER)) return null;
  return { id: Number(id), payload: frame.slice(8) };
}

/** Encodes a binary reply; the page never sends one, but tests and fixtures build them. */
export function encodeBinaryReply(id: number, payload: Uint8Array): ArrayBuffer {
  const out = new Uint8Array(8 + payload.byteLength);
  new DataView(out.buffer).setBigUint64(0, BigInt(id), true);
  out.set(payload, 8);
  return out.buffer;
}

/** True when a text frame would be refused by the core for its size. */
export function exceedsMessageLimit(text: string): boolean {
  // Each UTF-16 unit becomes at most three UTF-8 bytes, so most frames need no encoding
  // to be measured.
  if (text.length * 3 <= MAX_MESSAGE_BYTES) return false;
  return new TextEncoder().encode(text).byteLength > MAX_MESSAGE_BYTES;
}

/** What one call puts on the socket: a text frame, and for a raw-body call the body. */
export type OutgoingFrame = string | ArrayBuffer | ArrayBufferView;

export type CallBody = Record<string, unknown> | ArrayBuffer | ArrayBufferView | undefined;

function isRawBody(body: unknown): body is ArrayBuffer | ArrayBufferView {
  return body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

/** Why a call was not sent: its text, and the code the screens word it by. */
export interface UnsentCall {
  error: string;
  code: Extract<BridgeRefusalCode, 'callNotSent' | 'callTooLarge'>;
}

/**
 * Builds the frames of one call, or why the call is rejected before anything is sent.
 * Headers travel only with a raw body: that is the one kind of call whose command reads
 * its request itself.
 */
export function encodeInvoke(
  id: number,
  cmd: string,
  body: CallBody,
  headers: Record<string, string> | undefined,
): { frames: OutgoingFrame[] } | UnsentCall {
  const unsent = (error: string): UnsentCall => ({ error, code: 'callNotSent' });
  if (typeof cmd !== 'string' || cmd.length === 0) return unsent('a command name is required');
  if (isRawBody(body)) {
    if (body.byteLength > MAX_MESSAGE_BYTES) {
      return { error: `request body for ${cmd} is ${body.byteLength} bytes, over the 100 MiB limit`, code: 'callTooLarge' };
    }
    const hs: Record<string, string> = {};
    for (const [k, v] of Object.entries(headers ?? {})) {
      if (typeof v !== 'string') return unsent(`header ${k} for ${cmd} must be text`);
      hs[k] = v;
    }
    return { frames: [encodeRawCall(id, cmd, hs), body] };
  }
  if (body !== undefined && (typeof body !== 'object' || body === null || Array.isArray(body))) {
    return unsent(`arguments for ${cmd} must be an object`);
  }
  let text: string;
  try {
    text = encodeCall(id, cmd, body ?? {});
  } catch (e) {
    return unsent(`arguments for ${cmd} cannot be sent: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (exceedsMessageLimit(text)) return { error: `arguments for ${cmd} are over the 100 MiB limit`, code: 'callTooLarge' };
  return { frames: [text] };
}
