import { describe, expect, it } from 'vitest';
import { boundaryLocale, errorDetails, errorReport, storageErrorLocale } from './error_report';

describe('error view texts', () => {
  it.each([
    { stored: 'en', lang: 'zh-CN', want: 'en' },
    { stored: 'zh', lang: 'en-US', want: 'zh' },
    { stored: null, lang: 'ZH-tw', want: 'zh' },
    { stored: 'EN', lang: 'en-GB', want: 'en' },
    { stored: 'fr', lang: undefined, want: 'en' },
  ])('stored $stored with browser $lang speaks $want', ({ stored, lang, want }) => {
    expect(boundaryLocale(stored, lang)).toBe(want);
  });

  it('the storage-error page follows the browser only', () => {
    expect(storageErrorLocale('zh-CN')).toBe('zh');
    expect(storageErrorLocale('en-US')).toBe('en');
  });

  it('a report without stacks is one line', () => {
    expect(errorReport({ name: 'TypeError', message: 'x is null' }, null)).toBe('Orvex UI Error: TypeError: x is null');
    expect(errorReport({}, null)).toBe('Orvex UI Error: Error: Unknown error');
  });

  it('a component stack follows a blank line', () => {
    expect(errorReport({ name: 'E', message: 'm', stack: 'E: m\n    at f' }, '\n    in Pane')).toBe(
      'Orvex UI Error: E: m\nE: m\n    at f\n\nComponent Stack:\n    in Pane',
    );
    expect(errorDetails({ name: 'E', message: 'm', stack: 'S' }, '\n    in Pane')).toBe('E: m\n\nS\n\nComponent Stack:\n    in Pane');
    expect(errorDetails({ name: 'E', message: 'm' }, null)).toBe('E: m');
  });
});
