// The requests the guides show. push_samples.json holds, per channel kind, the exact
// compact body that the core's push delivery sends for the sample signal (a long entry
// of "BTC 突破监控" on BTCUSDT); the core's own test reads the same file and sends the
// sample through its formatter, so a change on either side shows up as a failing test.

import raw from './push_samples.json?raw';
import type { PushChannelKind } from './channel_kinds';

export interface SampleRequest {
  target: string;
  /** The body as the core writes it: compact, keys in ascending order. */
  body: string;
  /** WEBHOOK: the request carries "Authorization: Bearer" when a secret is set. */
  bearer?: boolean;
}

interface SampleFile {
  title: string;
  body: string;
  requests: Record<PushChannelKind, SampleRequest>;
}

export const pushSamples: SampleFile = JSON.parse(raw) as SampleFile;

/**
 * Indents JSON text by two spaces without parsing it, so every literal (95200.0 stays
 * 95200.0) is shown as the core writes it.
 */
export function prettyJsonText(text: string): string {
  let out = '';
  let depth = 0;
  let inString = false;
  let escaped = false;
  const newline = () => '\n' + '  '.repeat(depth);
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (escaped) escaped = false;
      else if (c === '\\') escaped = true;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === ' ' || c === '\n' || c === '\r' || c === '\t') continue;
    if (c === '"') {
      inString = true;
      out += c;
    } else if (c === '{' || c === '[') {
      let j = i + 1;
      while (j < text.length && /\s/.test(text[j])) j++;
      if (text[j] === (c === '{' ? '}' : ']')) {
        out += c + text[j];
        i = j;
      } else {
        depth++;
        out += c + newline();
      }
    } else if (c === '}' || c === ']') {
      depth = Math.max(0, depth - 1);
      out += newline() + c;
    } else if (c === ',') {
      out += ',' + newline();
    } else if (c === ':') {
      out += ': ';
    } else {
      out += c;
    }
  }
  return out;
}

/** The whole request of one kind as a guide shows it: request line, headers, body. */
export function sampleRequestText(kind: PushChannelKind): string {
  const r = pushSamples.requests[kind];
  const headers = ['Content-Type: application/json', 'User-Agent: Orvex-Alerts/0.1'];
  if (r.bearer) headers.push('Authorization: Bearer <YOUR_OPTIONAL_SECRET>');
  return `POST ${r.target}\n${headers.join('\n')}\n\n${prettyJsonText(r.body)}`;
}
