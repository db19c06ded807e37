import { describe, expect, it } from 'vitest';
import { isOpenableUrl, ownPageAddress } from './url';

describe('isOpenableUrl', () => {
  it.each([
    ['https://finnhub.io/register', true],
    ['HTTPS://Example.com/a?b=c#d', true],
    ['mailto:support@example.com', true],
    ['MailTo:support@example.com?subject=Hi%20there', true],
    ['http://example.com', false],
    ['https:example.com', false],
    ['https://', false],
    ['mailto:', false],
    [' https://example.com', false],
    ['https://example.com/\nSet-Cookie', false],
    ['https://exa\u0000mple.com', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,hi', false],
    ['//example.com', false],
    ['', false],
    [42, false],
    [null, false],
  ])('%j → %s', (url, expected) => {
    expect(isOpenableUrl(url)).toBe(expected);
  });
});

describe('ownPageAddress', () => {
  const page = 'http://127.0.0.1:4123/?window=main';
  it.each([
    ['/?window=qx-win-1&symbol=CRYPTO%3ABINANCE%3ABTCUSDT', 'http://127.0.0.1:4123/?window=qx-win-1&symbol=CRYPTO%3ABINANCE%3ABTCUSDT'],
    ['http://127.0.0.1:4123/index.html?window=qx-win-2', 'http://127.0.0.1:4123/index.html?window=qx-win-2'],
    ['?page=push-guide', 'http://127.0.0.1:4123/?page=push-guide'],
    ['http://127.0.0.1:4124/', null],
    ['http://localhost:4123/', null],
    ['https://127.0.0.1:4123/', null],
    ['//evil.example/', null],
    ['javascript:alert(1)', null],
    ['http://[::1', null],
  ])('%s → %s', (url, expected) => {
    expect(ownPageAddress(url, page)).toBe(expected);
  });
});
