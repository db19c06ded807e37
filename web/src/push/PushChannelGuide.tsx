// The push-channel guide: how alerts travel, a comparison of the seven channel kinds,
// a setup walk-through per kind with the exact request the core sends, receivers for
// custom webhooks, troubleshooting and privacy notes. Over the push-channel manager it
// can hand a kind back to the form; standalone it is a documentation page.

import { useEffect, useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import type { PushChannelKind } from './channel_kinds';
import { Badges, CalloutCard, CodeCard, CopyButton, GuideFrame, rowOpener, type NavGroup } from './guide_frame';
import {
  CHANNEL_COMPARISON,
  CHANNEL_GUIDES,
  CHECKLIST,
  DELIVERY_FLOW,
  PUSH_GUIDE_CHANNELS,
  PUSH_GUIDE_SECTIONS,
  pushGuideSection,
  pushSectionTitle,
  SECTION_TITLES,
  SECURITY_NOTES,
  TROUBLESHOOTING,
  type PushGuideSection,
} from './push_guide_content';

export interface PushChannelGuideProps {
  initialSection?: string;
  standalone?: boolean;
  onClose?: () => void;
  onSelectChannel?: (kind: PushChannelKind) => void;
}

const GROUPS: readonly NavGroup[] = [
  { label: 'pushGuide.navStart', items: [{ id: 'OVERVIEW', label: 'pushGuide.navOverview' }] },
  {
    label: 'pushGuide.navChannels',
    items: PUSH_GUIDE_CHANNELS.map((k) => ({ id: k, label: CHANNEL_GUIDES[k].nav, badge: k === 'WEBHOOK' ? 'JSON' : k })),
  },
  {
    label: 'pushGuide.navReference',
    items: [
      { id: 'TROUBLESHOOTING', label: SECTION_TITLES.TROUBLESHOOTING },
      { id: 'SECURITY', label: SECTION_TITLES.SECURITY },
    ],
  },
];

const ORDER = PUSH_GUIDE_SECTIONS.map((id) => ({ id, title: pushSectionTitle(id) }));

function Overview({ onOpen }: { onOpen: (s: PushGuideSection) => void }) {
  const { t } = usePreferences();
  return (
    <>
      <Badges items={['pushGuide.overviewBadge1', 'pushGuide.overviewBadge2', 'pushGuide.overviewBadge3']} />
      <h2>{t('pushGuide.overviewHeading')}</h2>
      <p className="qx-pg-lead">
        {t('pushGuide.overviewLead')}
      </p>
      <h3>{t('pushGuide.overviewFlowHeading')}</h3>
      <div className="qx-pg-flow">
        {DELIVERY_FLOW.map((f) => (
          <div key={f.num}>
            <div className="qx-pg-flow-num">{f.num}</div>
            <h4>{t(f.title)}</h4>
            <p>{t(f.line)}</p>
          </div>
        ))}
      </div>
      <h3>{t('pushGuide.overviewCompareHeading')}</h3>
      <table className="qx-pg-table">
        <thead>
          <tr>
            <th>{t('pushGuide.compareColChannel')}</th>
            <th>{t('pushGuide.compareColNetwork')}</th>
            <th>{t('pushGuide.compareColAuth')}</th>
            <th>{t('pushGuide.compareColBestFor')}</th>
            <th aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {CHANNEL_COMPARISON.map((row) => (
            <tr key={row.kind} data-kind={row.kind} {...rowOpener(() => onOpen(row.kind))}>
              <td>
                <strong>{t(row.name)}</strong>
              </td>
              <td>{t(row.network)}</td>
              <td>{t(row.auth)}</td>
              <td>{t(row.bestFor)}</td>
              <td className="qx-pg-arrow">→</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3>{t('pushGuide.overviewChecklistHeading')}</h3>
      <ul className="qx-pg-checklist">
        {CHECKLIST.map((c) => (
          <li key={c.lead}>
            <strong>{t(c.lead)}</strong>
            {t(c.text)}
          </li>
        ))}
      </ul>
    </>
  );
}

function ChannelSection({ kind, onSelectChannel }: { kind: PushChannelKind; onSelectChannel?: (kind: PushChannelKind) => void }) {
  const { t } = usePreferences();
  const g = CHANNEL_GUIDES[kind];
  // The header a Bearer secret adds, shown inside a step's sentence.
  const stepVars = { bearerHeader: `Authorization: Bearer <${t('pushGuide.bearerSecretWord')}>` };
  return (
    <>
      <Badges items={g.badges} />
      {onSelectChannel && (
        <button type="button" className="qx-pg-configure" onClick={() => onSelectChannel(kind)}>
          {t('pushGuide.configure', { name: t(g.nav) })}
        </button>
      )}
      <h2>{t(g.title)}</h2>
      <p className="qx-pg-lead">{t(g.summary)}</p>
      <div className="qx-pg-box">
        <div className="qx-pg-box-label">{t('pushGuide.channelEndpoint')}</div>
        <code className="qx-pg-endpoint">{g.endpoint}</code>
      </div>
      <h3>{t('pushGuide.channelSteps')}</h3>
      <div className="qx-pg-steps">
        {g.steps.map((s, i) => (
          <div key={s.title} className="qx-pg-step">
            <span className="qx-pg-step-num">{String(i + 1).padStart(2, '0')}</span>
            <div>
              <h4>{t(s.title)}</h4>
              <p>{t(s.body, stepVars)}</p>
              {s.code && <CodeCard label={t(s.code.label)} content={s.code.content} />}
            </div>
          </div>
        ))}
      </div>
      <h3>{t('pushGuide.channelNotes')}</h3>
      {g.callouts.map((c) => (
        <CalloutCard key={c.title} callout={c} />
      ))}
      <h3>{t('pushGuide.channelPayload')}</h3>
      <div className="qx-pg-code-card" data-payload={kind}>
        <div className="qx-pg-code-head">
          <span>{t(g.payloadTitle)}</span>
          <CopyButton text={g.payload} />
        </div>
        <pre className="qx-pg-code">{g.payload}</pre>
      </div>
      {g.extraCode && (
        <>
          <h3>{t('pushGuide.channelReceivers')}</h3>
          {g.extraCode.map((c, i) => (
            <div key={c.title} data-receiver={i === 0 ? 'python' : 'node'}>
              <CodeCard label={t(c.title)} content={c.code} />
            </div>
          ))}
        </>
      )}
    </>
  );
}

function Troubleshooting() {
  const { t } = usePreferences();
  return (
    <>
      <Badges items={['pushGuide.faqBadge1', 'pushGuide.faqBadge2']} />
      <h2>{t('pushGuide.faqHeading')}</h2>
      <p className="qx-pg-lead">
        {t('pushGuide.faqLead')}
      </p>
      {TROUBLESHOOTING.map((f) => (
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
      <Badges items={['pushGuide.securityBadge']} />
      <h2>{t('pushGuide.securityHeading')}</h2>
      <p className="qx-pg-lead">
        {t('pushGuide.securityLead')}
      </p>
      {SECURITY_NOTES.map((c) => (
        <CalloutCard key={c.title} callout={c} />
      ))}
    </>
  );
}

export function PushChannelGuide({ initialSection = 'OVERVIEW', standalone = false, onClose, onSelectChannel }: PushChannelGuideProps) {
  const [section, setSection] = useState<PushGuideSection>(() => pushGuideSection(initialSection));
  useEffect(() => setSection(pushGuideSection(initialSection)), [initialSection]);
  const select = (id: string) => setSection(pushGuideSection(id));
  const configure = standalone ? undefined : onSelectChannel;
  return (
    <GuideFrame
      standalone={standalone}
      onClose={onClose}
      name="push-guide"
      pageLabel='pushGuide.pageTitle'
      heading='pushGuide.pageTitle'
      backLabel='pushGuide.back'
      groups={GROUPS}
      order={ORDER}
      current={section}
      onSelect={select}>
      {section === 'OVERVIEW' && <Overview onOpen={setSection} />}
      {section === 'TROUBLESHOOTING' && <Troubleshooting />}
      {section === 'SECURITY' && <Security />}
      {section !== 'OVERVIEW' && section !== 'TROUBLESHOOTING' && section !== 'SECURITY' && (
        <ChannelSection key={section} kind={section} onSelectChannel={configure} />
      )}
    </GuideFrame>
  );
}
