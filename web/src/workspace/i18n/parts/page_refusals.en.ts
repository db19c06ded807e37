// The page's own refusals, which the core never sends: the bridge's and the general texts
// of a failure a screen has no text for. Same keys, same order and same placeholders as
// the Chinese part.

import type { zhPageRefusals } from './page_refusals.zh';

export const enPageRefusals: Readonly<Record<keyof typeof zhPageRefusals, string>> = {
  'coreError.connectionClosed': 'the connection to the core closed',
  'coreError.notInShell': 'not running inside the desktop shell',
  'coreError.callNotSent': 'the call to {command} could not be sent',
  'coreError.callTooLarge': 'the call to {command} is over the 100 MiB limit and was not sent',

  'coreError.unknown': 'The operation could not be completed (code: {code})',
  'coreError.unknownText': 'The operation could not be completed',
} as const;
