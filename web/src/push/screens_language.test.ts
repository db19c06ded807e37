import { createElement, type ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { CHINESE, ENGLISH_RUN, renderIn, textOf } from '../workspace/i18n/language_check';
import { LegalDialog } from '../legal/LegalDialog';
import { LEGAL_PAGES } from '../legal/legal_state';
import { PushChannelGuide } from './PushChannelGuide';
import { PUSH_GUIDE_SECTIONS } from './push_guide_content';
import { UsKeyGuide } from './UsKeyGuide';
import { US_KEY_SECTIONS } from './us_key_guide_content';

/**
 * What a reader takes as language: the page's text and its labels, and the comments of
 * its code samples. Not the code itself, nor the request the core sends (a user's plan
 * name inside) or the receiver scripts (run as shown, their output is relied on), nor
 * the switch that names the other language in its own words. Separate texts stay apart.
 */
function prose(html: string): string {
  return textOf(
    html
      .replace(/data-(?:receiver|payload)="[^"]*">[\s\S]*?<\/pre>/g, '>')
      .replace(/<pre\b[^>]*>([\s\S]*?)<\/pre>/g, (_, code: string) =>
        code
          .split('\n')
          .filter((line) => /^\s*(#|\/\/)/.test(line))
          .join(' | '),
      )
      .replace(/<code\b[^>]*>[\s\S]*?<\/code>/g, ' | ')
      .replace(/<button[^>]*>(中文|EN)<\/button>/g, ' | ')
      .replace(/<[^>]*?(?:aria-label|placeholder|title)="([^"]*)"[^>]*>/g, ' | $1 | '),
  );
}

// A key shown instead of its text.
const KEY = /\b(?:guideFrame|pushGuide|pushManager|usKeyGuide|legal)\.[A-Za-z0-9]+/g;

const pages: { name: string; page: ReactElement }[] = [
  ...PUSH_GUIDE_SECTIONS.map((s) => ({ name: `push guide ${s}`, page: createElement(PushChannelGuide, { standalone: true, initialSection: s }) })),
  ...US_KEY_SECTIONS.map((s) => ({ name: `key guide ${s}`, page: createElement(UsKeyGuide, { standalone: true, initialSection: s }) })),
  ...LEGAL_PAGES.map((p) => ({ name: `legal ${p}`, page: createElement(LegalDialog, { firstRun: true, initialPage: p }) })),
];

describe('rendered pages speak one language', () => {
  it.each(pages)('$name in English has no Chinese', ({ page }) => {
    const text = prose(renderIn('en', page));
    expect(text.match(CHINESE)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it.each(pages)('$name in Chinese has no English sentence', ({ page }) => {
    const text = prose(renderIn('zh', page));
    expect(text.match(ENGLISH_RUN)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it('the pages are really rendered in the language asked for', () => {
    const en = prose(renderIn('en', createElement(PushChannelGuide, { standalone: true, initialSection: 'TELEGRAM' })));
    const zh = prose(renderIn('zh', createElement(PushChannelGuide, { standalone: true, initialSection: 'TELEGRAM' })));
    expect(en).toContain('Telegram Bot Alert Setup');
    expect(zh).toContain('Telegram Bot 实时推送配置教程');
  });
});
