import { describe, expect, it } from 'vitest';
import { alpacaCredentialCheck, maskCredential } from './credentials';
import { translate } from '../workspace/i18n/translate';

const KEY20 = 'PK' + 'X'.repeat(18);
const SECRET40 = 'y'.repeat(40);

describe('alpacaCredentialCheck', () => {
  const cases: Array<{ name: string; keyId: string; secret: string; combined: string; valid: boolean; warning: string | null }> = [
    { name: 'both empty', keyId: '  ', secret: '', combined: '', valid: false, warning: null },
    { name: 'a pair in the first field', keyId: `  ${KEY20} : ${SECRET40} `, secret: ' ', combined: `${KEY20}:${SECRET40}`, valid: true, warning: 'Detected a colon-separated pair in the first box and normalized it automatically.' },
    { name: 'a pair with more pieces keeps the first two', keyId: 'PKA:sec:extra', secret: '', combined: 'PKA:sec', valid: true, warning: 'Detected a colon-separated pair in the first box and normalized it automatically.' },
    { name: 'a colon with nothing after it', keyId: 'PKA:', secret: '', combined: 'PKA::', valid: false, warning: 'Enter both API Key ID and Secret Key.' },
    { name: 'missing secret', keyId: KEY20, secret: '', combined: `${KEY20}:`, valid: false, warning: 'Enter both API Key ID and Secret Key.' },
    { name: 'missing key id', keyId: '', secret: SECRET40, combined: '', valid: false, warning: 'Enter both API Key ID and Secret Key.' },
    { name: 'inner space in the secret', keyId: KEY20, secret: 'abc def\nghi', combined: `${KEY20}:abcdefghi`, valid: false, warning: 'Whitespace detected inside key or secret—check for stray spaces or line breaks.' },
    { name: 'inner space in the key id', keyId: 'PK 12', secret: 'abc', combined: 'PK12:abc', valid: false, warning: 'Whitespace detected inside key or secret—check for stray spaces or line breaks.' },
    { name: 'colon inside the secret', keyId: KEY20, secret: 'ab:cd', combined: `${KEY20}:ab:cd`, valid: false, warning: 'Individual fields should not contain colons—paste Key ID and Secret separately.' },
    { name: 'colon inside the key id with a secret', keyId: 'PK:1', secret: 'abc', combined: 'PK:1:abc', valid: false, warning: 'Individual fields should not contain colons—paste Key ID and Secret separately.' },
    { name: 'a clean paper pair', keyId: ` ${KEY20} `, secret: ` ${SECRET40} `, combined: `${KEY20}:${SECRET40}`, valid: true, warning: null },
    { name: 'a live key', keyId: 'AKLIVE123', secret: 'zzz', combined: 'AKLIVE123:zzz', valid: true, warning: 'Note: Keys starting with AK are usually Live account keys—free Paper keys (PK...) are recommended for market data.' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const r = alpacaCredentialCheck(c.keyId, c.secret);
      expect({ combined: r.combined, valid: r.valid, warning: r.warning ? translate('en', r.warning) : null }).toEqual({
        combined: c.combined,
        valid: c.valid,
        warning: c.warning,
      });
    });
  }

  it('gives every warning in Chinese too', () => {
    expect(translate('zh', alpacaCredentialCheck('PK1', '').warning ?? '')).toBe('请同时填写 API Key ID 与 Secret Key。');
    expect(translate('zh', alpacaCredentialCheck('AK1', 's').warning ?? '')).toMatch(/^提示：AK 开头/);
  });
});

describe('maskCredential', () => {
  const cases: Array<[string, string]> = [
    [`${KEY20}:${SECRET40}`, 'PKXXXX••••:••••••••••••'],
    ['PKABCD:secret', 'PKABCD:••••••••••••'],
    ['PK1:', 'PK1:'],
    [':secret', '••••••••'],
    ['no-colon', '••••••••'],
    ['', '••••••••'],
  ];
  it.each(cases)('%s → %s', (input, masked) => {
    expect(maskCredential(input)).toBe(masked);
  });

  it('never shows any character of the secret', () => {
    expect(maskCredential('PKXXXXXXXX:SECRETSECRET')).not.toMatch(/S|E|C|R|T/);
  });
});
