// The legal documents in one modal dialog, a page per document. At first start it is
// the gate in front of the application (no way out but accepting); from the settings
// it is a reader with a close button. Links inside the documents switch pages, open
// https and mail addresses outside, and do nothing else.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Dialog } from '../components/Dialog';
import { fillNodes } from '../workspace/i18n/fill_nodes';
import { usePreferences } from '../workspace/i18n/preferences';
import type { DictionaryKey } from '../workspace/i18n/zh';
import { legalDocument, type LegalDocument } from './documents';
import { openExternal } from './external';
import { LEGAL_META, LEGAL_PAGES, legalLinkAction, type LegalPage } from './legal_state';
import { MarkdownText } from './MarkdownText';
import { LEGAL_DOCS_URL, PROJECT } from './project';
import { ThirdPartyPage } from './ThirdPartyPage';
import './legal.css';

export interface LegalDialogProps {
  firstRun?: boolean;
  initialPage?: LegalPage;
  storageUnavailable?: boolean;
  onContinue?: () => void;
  onClose?: () => void;
  /** Opens an address outside the program; the shell's URL opener unless a test says otherwise. */
  openAddress?: (url: string) => Promise<void>;
}

const NAV: Readonly<Record<LegalPage, DictionaryKey>> = {
  overview: 'legal.navOverview',
  terms: 'legal.navTerms',
  risk: 'legal.navRiskDisclosure',
  privacy: 'legal.navPrivacyPolicy',
  data: 'legal.navDataServices',
  thirdParty: 'legal.navThirdParty',
};

const DIRECTORY: readonly [Exclude<LegalPage, 'overview'>, DictionaryKey, DictionaryKey][] = [
  ['terms', 'legal.docTermsTitle', 'legal.docTermsSummary'],
  ['risk', 'legal.docRiskTitle', 'legal.docRiskSummary'],
  ['privacy', 'legal.docPrivacyTitle', 'legal.docPrivacySummary'],
  ['data', 'legal.docDataTitle', 'legal.docDataSummary'],
  ['thirdParty', 'legal.docThirdPartyTitle', 'legal.docThirdPartySummary'],
];

const SUMMARY: readonly [DictionaryKey, DictionaryKey][] = [
  [
    'legal.summary1Title',
    'legal.summary1Body',
  ],
  [
    'legal.summary2Title',
    'legal.summary2Body',
  ],
  [
    'legal.summary3Title',
    'legal.summary3Body',
  ],
  [
    'legal.summary4Title',
    'legal.summary4Body',
  ],
];

export function LegalDialog({
  firstRun = false,
  initialPage = 'overview',
  storageUnavailable = false,
  onContinue,
  onClose,
  openAddress = openExternal,
}: LegalDialogProps) {
  const { locale, setLocale, t } = usePreferences();
  const chinese = locale === 'zh';
  const [page, setPage] = useState<LegalPage>(initialPage);
  const [failedAddress, setFailedAddress] = useState<string | null>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    title.current?.focus();
  }, []);

  useEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
    setFailedAddress(null);
  }, [page, locale]);

  const follow = useCallback(
    (href: string) => {
      const action = legalLinkAction(href);
      if (action.kind === 'page') setPage(action.page);
      else if (action.kind === 'open') {
        setFailedAddress(null);
        openAddress(action.url).catch(() => setFailedAddress(action.url));
      }
    },
    [openAddress],
  );
  const onLinkClick = (href: string) => (e: MouseEvent) => {
    e.preventDefault();
    follow(href);
  };
  const pageButton = (target: LegalPage, text: string) => (
    <button type="button" className="qx-legal-link-button" onClick={() => setPage(target)}>
      {text}
    </button>
  );

  return (
    // Escape belongs to this dialog while it is shown: outside first start it closes it,
    // at first start it does nothing; either way nothing behind sees it.
    <Dialog
      topLayer
      onClose={() => closeRef.current?.()}
      onEscape={firstRun ? () => undefined : undefined}
      closeOnPress={null}
      className="qx-legal-dialog"
      labelledBy="qx-legal-title"
      onKeyDown={(e) => e.stopPropagation()}>
      <header className="qx-legal-header">
        <div>
          <h2 id="qx-legal-title" ref={title} tabIndex={-1}>
            {firstRun ? t('legal.titleFirstRun') : t('legal.title')}
          </h2>
          <div className="qx-legal-meta">
            <span>{t('legal.version', { version: LEGAL_META.version })}</span>
            <span aria-hidden="true">·</span>
            <span>{t('legal.effective', { date: LEGAL_META.effectiveDate })}</span>
          </div>
        </div>
        <div className="qx-legal-header-actions">
          <div className="qx-sp-quick-seg" role="group" aria-label={t('legal.languageGroup')}>
            <button type="button" className={`qx-sp-qbtn${chinese ? ' active' : ''}`} aria-pressed={chinese} onClick={() => setLocale('zh')}>
              中文
            </button>
            <button type="button" className={`qx-sp-qbtn${!chinese ? ' active' : ''}`} aria-pressed={!chinese} onClick={() => setLocale('en')}>
              EN
            </button>
          </div>
          {!firstRun && (
            <button type="button" className="qx-legal-close" aria-label={t('legal.close')} onClick={() => onClose?.()}>
              ✕
            </button>
          )}
        </div>
      </header>
      <nav className="qx-legal-nav" aria-label={t('legal.navLabel')}>
        {LEGAL_PAGES.map((p) => (
          <button key={p} type="button" aria-current={p === page ? 'page' : undefined} className={p === page ? 'active' : ''} onClick={() => setPage(p)}>
            {t(NAV[p])}
          </button>
        ))}
      </nav>
      <div ref={content} className="qx-legal-content" tabIndex={0} role="region" aria-label={t(NAV[page])} data-page={page}>
        {page === 'overview' ? (
          <div className="qx-legal-overview">
            <p className="qx-legal-intro">
              {t('legal.intro')}
            </p>
            <div className="qx-legal-summary">
              {SUMMARY.map(([head, body]) => (
                <section key={head}>
                  <h3>{t(head)}</h3>
                  <p>{t(body)}</p>
                </section>
              ))}
            </div>
            <div className="qx-legal-directory">
              <div className="qx-legal-section-title">{t('legal.directoryTitle')}</div>
              <div className="qx-legal-doc-list">
                {DIRECTORY.map(([p, head, sub]) => (
                  <button key={p} type="button" className="qx-legal-doc-row" onClick={() => setPage(p)}>
                    <strong>{t(head)}</strong>
                    <span>{t(sub)}</span>
                  </button>
                ))}
              </div>
            </div>
            <p className="qx-legal-publisher qx-legal-contact">
              {fillNodes(t('legal.contact'), {
                publisher: PROJECT.publisher,
                country: PROJECT.country,
                email: (
                  <a href={`mailto:${PROJECT.email}`} onClick={onLinkClick(`mailto:${PROJECT.email}`)}>
                    {PROJECT.email}
                  </a>
                ),
              })}
            </p>
          </div>
        ) : page === 'thirdParty' ? (
          <ThirdPartyPage />
        ) : (
          <MarkdownText className="qx-legal-prose" text={legalDocument(page as LegalDocument, locale)} onLink={follow} />
        )}
      </div>
      {failedAddress !== null && (
        <div className="qx-legal-message" role="alert">
          {fillNodes(t('legal.openFailed'), { address: <code>{failedAddress}</code> })}
        </div>
      )}
      <footer className="qx-legal-footer">
        {firstRun ? (
          <>
            <p className="qx-legal-acceptance">
              {fillNodes(t('legal.acceptance'), {
                terms: pageButton('terms', t('legal.acceptTerms')),
                risk: pageButton('risk', t('legal.acceptRisk')),
                privacy: pageButton('privacy', t('legal.acceptPrivacy')),
                data: pageButton('data', t('legal.acceptData')),
              })}
            </p>
            {storageUnavailable && (
              <p className="qx-legal-message" role="alert">
                {t('legal.storageUnavailable')}
              </p>
            )}
            <button type="button" className="qx-legal-primary" onClick={() => onContinue?.()}>
              {storageUnavailable ? t('legal.continueSession') : t('legal.accept')}
            </button>
          </>
        ) : (
          <>
            <a className="qx-legal-license-note" href={LEGAL_DOCS_URL} onClick={onLinkClick(LEGAL_DOCS_URL)}>
              {t('legal.viewOnGithub')}
            </a>
            <button type="button" className="qx-legal-primary" onClick={() => onClose?.()}>
              {t('legal.done')}
            </button>
          </>
        )}
      </footer>
    </Dialog>
  );
}
