// The legal documents' version, the acknowledgement kept in local storage, and where a
// link inside the documents leads. Pure apart from the storage it is handed.

import { isOpenableUrl } from '../platform/url';
import type { KeyValueStorage } from '../platform/storage';

export const LEGAL_META = { version: '2026-12-03.1', effectiveDate: '2026-12-03' } as const;
export const LEGAL_ACK_KEY = 'orvex.legal.acknowledgement';

export type LegalPage = 'overview' | 'terms' | 'risk' | 'privacy' | 'data' | 'thirdParty';
export const LEGAL_PAGES: readonly LegalPage[] = ['overview', 'terms', 'risk', 'privacy', 'data', 'thirdParty'];

/** Valid only for today's version, with a time that reads as a date. */
export function parseAcknowledgement(text: string | null): boolean {
  if (text === null) return false;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return false;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return false;
  const r = raw as Record<string, unknown>;
  return r['version'] === LEGAL_META.version && typeof r['acknowledgedAt'] === 'string' && Number.isFinite(Date.parse(r['acknowledgedAt']));
}

export function isLegalAcknowledged(storage: KeyValueStorage | null): boolean {
  try {
    return parseAcknowledgement(storage ? storage.getItem(LEGAL_ACK_KEY) : null);
  } catch {
    return false;
  }
}

/** Writes the acceptance and reads it back, so a write that did not stick reports false. */
export function acknowledgeLegal(storage: KeyValueStorage | null, nowMs: number): boolean {
  if (!storage) return false;
  try {
    storage.setItem(LEGAL_ACK_KEY, JSON.stringify({ version: LEGAL_META.version, acknowledgedAt: new Date(nowMs).toISOString() }));
  } catch {
    return false;
  }
  return isLegalAcknowledged(storage);
}

const FILE_PAGES: Readonly<Record<string, LegalPage>> = {
  'TERMS.md': 'terms',
  'TERMS.zh-CN.md': 'terms',
  LICENSE: 'terms',
  'RISK.md': 'risk',
  'RISK.zh-CN.md': 'risk',
  'PRIVACY.md': 'privacy',
  'PRIVACY.zh-CN.md': 'privacy',
  'DATA_SOURCES.md': 'data',
  'DATA_SOURCES.zh-CN.md': 'data',
  'THIRD_PARTY_NOTICES.md': 'thirdParty',
};

/** The page a relative link to one of our documents names; none for anything else. */
export function legalPageFromHref(href: string): LegalPage | null {
  const hash = href.indexOf('#');
  const bare = hash >= 0 ? href.slice(0, hash) : href;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(bare)) return null;
  const segment = bare.slice(bare.lastIndexOf('/') + 1);
  if (segment === '') return null;
  return Object.prototype.hasOwnProperty.call(FILE_PAGES, segment) ? FILE_PAGES[segment]! : null;
}

export type LinkAction = { kind: 'page'; page: LegalPage } | { kind: 'open'; url: string } | { kind: 'none' };

/** What a click on a link in the legal dialog does. */
export function legalLinkAction(href: string | null | undefined): LinkAction {
  if (!href) return { kind: 'none' };
  const page = legalPageFromHref(href);
  if (page) return { kind: 'page', page };
  const head = href.slice(0, 8).toLowerCase();
  if ((head.startsWith('https://') || head.startsWith('mailto:')) && isOpenableUrl(href)) return { kind: 'open', url: href };
  return { kind: 'none' };
}
