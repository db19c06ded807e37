// The Alpaca key combiner's logic: two pasted fields become the one KEY_ID:SECRET text
// the data-source row takes, with the common paste mistakes named; and the masked
// preview that shows the shape of a joined pair without its secret.

import type { DictionaryKey } from '../workspace/i18n/zh';

export interface CredentialCheck {
  combined: string;
  valid: boolean;
  /** The dictionary key of what is wrong with the paste, or worth knowing about it. */
  warning: DictionaryKey | null;
}

const NORMALISED = 'usKeyGuide.combinerNormalised';
const BOTH_NEEDED = 'usKeyGuide.combinerBothNeeded';
const WHITESPACE = 'usKeyGuide.combinerWhitespace';
const COLON_INSIDE = 'usKeyGuide.combinerColonInside';
const LIVE_KEY = 'usKeyGuide.combinerLiveKey';

export function alpacaCredentialCheck(keyIdInput: string, secretInput: string): CredentialCheck {
  const keyId = keyIdInput.trim();
  const secret = secretInput.trim();
  if (!keyId && !secret) return { combined: '', valid: false, warning: null };
  if (keyId.includes(':') && !secret) {
    const [first = '', second = ''] = keyId.split(':').map((p) => p.trim());
    if (first && second) return { combined: `${first}:${second}`, valid: true, warning: NORMALISED };
  }
  if (!keyId || !secret) return { combined: keyId && !secret ? `${keyId}:` : '', valid: false, warning: BOTH_NEEDED };
  if (/\s/.test(keyId) || /\s/.test(secret)) {
    return { combined: `${keyId.replace(/\s+/g, '')}:${secret.replace(/\s+/g, '')}`, valid: false, warning: WHITESPACE };
  }
  if (keyId.includes(':') || secret.includes(':')) return { combined: `${keyId}:${secret}`, valid: false, warning: COLON_INSIDE };
  return { combined: `${keyId}:${secret}`, valid: true, warning: keyId.startsWith('AK') ? LIVE_KEY : null };
}

const DOTS = '•';

/** The shape of a joined pair: at most six characters of the key id, never the secret. */
export function maskCredential(text: string): string {
  const colon = text.indexOf(':');
  if (colon <= 0) return DOTS.repeat(8);
  const keyId = text.slice(0, colon);
  const secret = text.slice(colon + 1);
  const head = keyId.length > 6 ? `${keyId.slice(0, 6)}${DOTS.repeat(4)}` : keyId;
  return `${head}:${secret ? DOTS.repeat(12) : ''}`;
}
