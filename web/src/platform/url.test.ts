import { describe, expect, it } from 'vitest';
import { isOpenableUrl } from './url';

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
