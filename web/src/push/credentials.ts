// The Alpaca key combiner's logic: two pasted fields become the one KEY_ID:SECRET text
// the data-source row takes, with the common paste mistakes named; and the masked
// preview that shows the shape of a joined pair without its secret.

export interface Bilingual {
  zh: string;
  en: string;
}

export interface CredentialCheck {
  combined: string;
  valid: boolean;
  warning: Bilingual | null;
}

const NORMALISED: Bilingual = {
  zh: '检测到第一栏已包含冒号拼接格式，已为你自动拆分整理。',
  en: 'Detected a colon-separated pair in the first box and normalized it automatically.',
};
const BOTH_NEEDED: Bilingual = { zh: '请同时填写 API Key ID 与 Secret Key。', en: 'Enter both API Key ID and Secret Key.' };
const WHITESPACE: Bilingual = {
  zh: '密钥中间包含空格或换行，请检查复制是否多余字符。',
  en: 'Whitespace detected inside key or secret—check for stray spaces or line breaks.',
};
const COLON_INSIDE: Bilingual = {
  zh: '单段密钥内不应包含冒号，请确认分别粘贴在对应输入框中。',
  en: 'Individual fields should not contain colons—paste Key ID and Secret separately.',
};
const LIVE_KEY: Bilingual = {
  zh: '提示：AK 开头通常是 Live 实盘密钥，建议改用免费的 Paper Trading（PK 开头）密钥以降低风险。',
  en: 'Note: Keys starting with AK are usually Live account keys—free Paper keys (PK...) are recommended for market data.',
};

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
