// The US real-time key guide: the four built-in US sources compared, how to get a free
// Finnhub or Alpaca key, the Alpaca key combiner, proxies and common failures, and the
// privacy boundaries of stored keys. Over the data-source manager it can hand a key
// back; standalone it is a documentation page.

import { useEffect, useState } from 'react';
import { isDesktopShell, openUrl } from '../platform';
import { usePreferences } from '../workspace/i18n/preferences';
import { alpacaCredentialCheck, maskCredential } from './credentials';
import { Badges, CalloutCard, CodeCard, CopyButton, GuideFrame, rowOpener, type NavGroup, type TextKey } from './guide_frame';
import { openOfficialLink } from './open_link';
import {
  PROVIDER_GUIDES,
  PROXY_PRESETS,
  SOURCE_COMPARISON,
  US_FAQ,
  US_KEY_SECTIONS,
  US_SECTION_TITLES,
  US_SECURITY_NOTES,
  usKeySection,
  type ProviderGuide,
  type ProviderLink,
  type UsKeySection,
} from './us_key_guide_content';

export interface UsKeyGuideProps {
  initialSection?: string;
  standalone?: boolean;
  onClose?: () => void;
  /** Asks the data-source manager to open the provider's key entry, prefilled when a key is given. */
  onConfigureProvider?: (providerId: string, key?: string) => void;
}

const GROUPS: readonly NavGroup[] = [
  { label: 'usKeyGuide.navStart', items: [{ id: 'OVERVIEW', label: US_SECTION_TITLES.OVERVIEW }] },
  {
    label: 'usKeyGuide.navKeys',
    items: (['FINNHUB', 'ALPACA'] as const).map((id) => ({ id, label: US_SECTION_TITLES[id], badge: PROVIDER_GUIDES[id].navBadge })),
  },
  {
    label: 'usKeyGuide.navReference',
    items: [
      { id: 'PROXY_FAQ', label: US_SECTION_TITLES.PROXY_FAQ },
      { id: 'SECURITY', label: US_SECTION_TITLES.SECURITY },
    ],
  },
];

const ORDER = US_KEY_SECTIONS.map((id) => ({ id, title: US_SECTION_TITLES[id] }));

function OutwardIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M14 3h7v7M21 3l-9 9M19 14v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2h5" />
    </svg>
  );
}

function LinkButton({ link, onOpen }: { link: ProviderLink; onOpen: (url: string) => void }) {
  const { t } = usePreferences();
  return (
    <button type="button" className={link.primary ? 'qx-pg-link primary' : 'qx-pg-link'} title={link.url} onClick={() => onOpen(link.url)}>
      {t(link.label)}
      <OutwardIcon />
    </button>
  );
}

const FLOW: readonly { num: string; title: TextKey; line: TextKey }[] = [
  { num: '01', title: 'usKeyGuide.flow1Title', line: 'usKeyGuide.flow1Line' },
  { num: '02', title: 'usKeyGuide.flow2Title', line: 'usKeyGuide.flow2Line' },
  { num: '03', title: 'usKeyGuide.flow3Title', line: 'usKeyGuide.flow3Line' },
  { num: '04', title: 'usKeyGuide.flow4Title', line: 'usKeyGuide.flow4Line' },
];

function Overview({ onOpen }: { onOpen: (s: UsKeySection) => void }) {
  const { t } = usePreferences();
  return (
    <>
      <Badges items={['usKeyGuide.overviewBadge1', 'usKeyGuide.overviewBadge2', 'usKeyGuide.overviewBadge3']} />
      <h2>{t('usKeyGuide.overviewHeading')}</h2>
      <p className="qx-pg-lead">
        {t('usKeyGuide.overviewLead')}
      </p>
      <h3>{t('usKeyGuide.overviewFlowHeading')}</h3>
      <div className="qx-pg-flow">
        {FLOW.map((s) => (
          <div key={s.num}>
            <div className="qx-pg-flow-num">{s.num}</div>
            <h4>{t(s.title)}</h4>
            <p>{t(s.line)}</p>
          </div>
        ))}
      </div>
      <h3>{t('usKeyGuide.overviewCompareHeading')}</h3>
      <table className="qx-pg-table">
        <thead>
          <tr>
            <th>{t('usKeyGuide.compareColFeed')}</th>
            <th>{t('usKeyGuide.compareColKey')}</th>
            <th>{t('usKeyGuide.compareColSpeed')}</th>
            <th>{t('usKeyGuide.compareColHistory')}</th>
            <th>{t('usKeyGuide.compareColBestFor')}</th>
          </tr>
        </thead>
        <tbody>
          {SOURCE_COMPARISON.map((row) => {
            const section = row.guideSection;
            return (
              <tr key={row.providerId} data-provider={row.providerId} {...(section ? rowOpener(() => onOpen(section)) : {})}>
                <td>
                  <strong>{t(row.name)}</strong>
                  {section && <span className="qx-pg-tag">{t('usKeyGuide.compareGuideTag')}</span>}
                  {section && <span className="qx-pg-arrow"> →</span>}
                </td>
                <td>{t(row.keyRequirement)}</td>
                <td>{t(row.speed)}</td>
                <td>{t(row.history)}</td>
                <td>{t(row.bestFor)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <h3>{t('usKeyGuide.pickHeading')}</h3>
      <ul className="qx-pg-checklist">
        <li>
          <strong>{t('usKeyGuide.pickFinnhubLead')}</strong>
          {t('usKeyGuide.pickFinnhub')}
        </li>
        <li>
          <strong>{t('usKeyGuide.pickAlpacaLead')}</strong>
          {t('usKeyGuide.pickAlpaca')}
        </li>
        <li>
          <strong>{t('usKeyGuide.pickEastmoneyLead')}</strong>
          {t('usKeyGuide.pickEastmoney')}
        </li>
      </ul>
    </>
  );
}

function Combiner({ onConfigureProvider }: { onConfigureProvider?: (providerId: string, key?: string) => void }) {
  const { t } = usePreferences();
  const [keyId, setKeyId] = useState('');
  const [secret, setSecret] = useState('');
  const [reveal, setReveal] = useState(false);
  const check = alpacaCredentialCheck(keyId, secret);
  const preview = check.combined ? (reveal ? check.combined : maskCredential(check.combined)) : 'KEY_ID:SECRET_KEY';
  return (
    <div className="qx-ug-combiner">
      <h4>{t('usKeyGuide.combinerTitle')}</h4>
      <p>{t('usKeyGuide.combinerNote')}</p>
      <div className="qx-ug-fields">
        <label>
          API Key ID
          <input name="alpacaKeyId" autoComplete="off" spellCheck={false} placeholder={'PK' + 'X'.repeat(18)} value={keyId} onChange={(e) => setKeyId(e.target.value)} />
        </label>
        <label>
          Secret Key
          <span className="qx-ug-secret">
            <input
              name="alpacaSecret"
              type={reveal ? 'text' : 'password'}
              autoComplete="off"
              spellCheck={false}
              placeholder={t('usKeyGuide.combinerSecretPlaceholder')}
              value={secret}
              onChange={(e) => setSecret(e.target.value)}
            />
            <button type="button" className="qx-pg-copy" aria-pressed={reveal} onClick={() => setReveal((r) => !r)}>
              {reveal ? t('usKeyGuide.combinerHide') : t('usKeyGuide.combinerShow')}
            </button>
          </span>
        </label>
      </div>
      <div className="qx-ug-preview" data-empty={check.combined ? undefined : true}>
        {preview}
      </div>
      {check.warning && <p className="qx-ug-warning">{t(check.warning)}</p>}
      <div className="qx-ug-actions">
        {check.valid && <CopyButton text={check.combined} label='usKeyGuide.combinerCopy' />}
        {(keyId !== '' || secret !== '') && (
          <button
            type="button"
            className="qx-pg-copy"
            onClick={() => {
              setKeyId('');
              setSecret('');
              setReveal(false);
            }}>
            {t('usKeyGuide.combinerClear')}
          </button>
        )}
        {onConfigureProvider && (
          <button type="button" className="qx-pg-configure" disabled={!check.valid} onClick={() => onConfigureProvider('us-alpaca', check.combined)}>
            {t('usKeyGuide.combinerFill')}
          </button>
        )}
      </div>
    </div>
  );
}

function ProviderSection({
  guide,
  onOpenLink,
  linkFailure,
  onConfigureProvider,
}: {
  guide: ProviderGuide;
  onOpenLink: (url: string) => void;
  linkFailure: string | null;
  onConfigureProvider?: (providerId: string, key?: string) => void;
}) {
  const { t } = usePreferences();
  const name = guide.id === 'FINNHUB' ? 'Finnhub' : 'Alpaca';
  return (
    <>
      <Badges items={guide.badges} />
      {onConfigureProvider && (
        <button type="button" className="qx-pg-configure" onClick={() => onConfigureProvider(guide.adapterId)}>
          {t('usKeyGuide.configure', { name })}
        </button>
      )}
      <h2>{t(guide.title)}</h2>
      <p className="qx-pg-lead">{t(guide.summary)}</p>
      <div className="qx-pg-links">
        {guide.links.map((l) => (
          <LinkButton key={l.url} link={l} onOpen={onOpenLink} />
        ))}
      </div>
      {linkFailure && (
        <div className="qx-pg-box qx-pg-link-failure" role="alert">
          <div className="qx-pg-box-label">
            {t('usKeyGuide.linkFailed')}
          </div>
          <code>{linkFailure}</code> <CopyButton text={linkFailure} />
        </div>
      )}
      <div className="qx-pg-box">
        <div className="qx-pg-box-label">{t(guide.keyFormatLabel)}</div>
        <code>{guide.keyFormatExample}</code>
      </div>
      <h3>{t('usKeyGuide.providerSteps')}</h3>
      <div className="qx-pg-steps">
        {guide.steps.map((s, i) => (
          <div key={s.title} className="qx-pg-step">
            <span className="qx-pg-step-num">{String(i + 1).padStart(2, '0')}</span>
            <div>
              <h4>{t(s.title)}</h4>
              <p>{t(s.body)}</p>
              {s.link && (
                <div className="qx-pg-step-actions">
                  <LinkButton link={s.link} onOpen={onOpenLink} />
                  <CopyButton text={s.link.url} label='usKeyGuide.copyUrl' />
                </div>
              )}
              {s.code && <CodeCard label={t(s.code.label)} content={s.code.content} />}
            </div>
          </div>
        ))}
      </div>
      {guide.id === 'ALPACA' && (
        <>
          <h3>{t('usKeyGuide.combinerHeading')}</h3>
          <Combiner onConfigureProvider={onConfigureProvider} />
        </>
      )}
      <h3>{t('usKeyGuide.providerNotes')}</h3>
      {guide.callouts.map((c) => (
        <CalloutCard key={c.title} callout={c} />
      ))}
      <h3>{t('usKeyGuide.providerProtocol')}</h3>
      <CodeCard label={t(guide.protocolTitle)} content={guide.protocol(t)} />
    </>
  );
}

function ProxyFaq() {
  const { t } = usePreferences();
  return (
    <>
      <Badges items={['usKeyGuide.proxyFaqBadge1', 'usKeyGuide.proxyFaqBadge2']} />
      <h2>{t('usKeyGuide.proxyFaqHeading')}</h2>
      <p className="qx-pg-lead">
        {t('usKeyGuide.proxyFaqLead')}
      </p>
      <h3>{t('usKeyGuide.proxyPortsHeading')}</h3>
      <div className="qx-pg-presets">
        {PROXY_PRESETS.map((p) => {
          const url = `http://127.0.0.1:${p.port}`;
          return (
            <div key={p.name} className="qx-pg-preset">
              <div className="qx-pg-code-head">
                <strong>{p.name}</strong>
                <CopyButton text={url} />
              </div>
              <code className="qx-pg-mono">{url}</code>
              <p>{t(p.note)}</p>
            </div>
          );
        })}
      </div>
      <h3>{t('usKeyGuide.faqHeading')}</h3>
      {US_FAQ.map((f) => (
        <div key={f.q} className="qx-pg-faq">
          <h4>{t(f.q)}</h4>
          <p>{t(f.a)}</p>
        </div>
      ))}
    </>
  );
}

function Security() {
  const { t } = usePreferences();
  return (
    <>
      <Badges items={['usKeyGuide.securityBadge']} />
      <h2>{t('usKeyGuide.securityHeading')}</h2>
      <p className="qx-pg-lead">
        {t('usKeyGuide.securityLead')}
      </p>
      {US_SECURITY_NOTES.map((c) => (
        <CalloutCard key={c.title} callout={c} />
      ))}
    </>
  );
}

export function UsKeyGuide({ initialSection = 'OVERVIEW', standalone = false, onClose, onConfigureProvider }: UsKeyGuideProps) {
  const [section, setSection] = useState<UsKeySection>(() => usKeySection(initialSection));
  const [linkFailure, setLinkFailure] = useState<string | null>(null);
  useEffect(() => setSection(usKeySection(initialSection)), [initialSection]);
  useEffect(() => setLinkFailure(null), [section]);
  const configure = standalone ? undefined : onConfigureProvider;

  const openLink = async (url: string) => {
    setLinkFailure(null);
    const outcome = await openOfficialLink(url, {
      desktop: isDesktopShell(),
      openUrl,
      openTab: (u) => void window.open(u, '_blank', 'noopener,noreferrer'),
    });
    if (outcome === 'failed') setLinkFailure(url);
  };

  return (
    <GuideFrame
      standalone={standalone}
      onClose={onClose}
      name="us-key-guide"
      pageLabel='usKeyGuide.pageLabel'
      heading='usKeyGuide.pageLabel2'
      backLabel='usKeyGuide.back'
      groups={GROUPS}
      order={ORDER}
      current={section}
      onSelect={(id) => setSection(usKeySection(id))}>
      {section === 'OVERVIEW' && <Overview onOpen={setSection} />}
      {(section === 'FINNHUB' || section === 'ALPACA') && (
        <ProviderSection
          key={section}
          guide={PROVIDER_GUIDES[section]}
          onOpenLink={(url) => void openLink(url)}
          linkFailure={linkFailure}
          onConfigureProvider={configure}
        />
      )}
      {section === 'PROXY_FAQ' && <ProxyFaq />}
      {section === 'SECURITY' && <Security />}
    </GuideFrame>
  );
}
