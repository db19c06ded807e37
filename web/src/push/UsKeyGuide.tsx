// The US real-time key guide: the four built-in US sources compared, how to get a free
// Finnhub or Alpaca key, the Alpaca key combiner, proxies and common failures, and the
// privacy boundaries of stored keys. Over the data-source manager it can hand a key
// back; standalone it is a documentation page.

import { useEffect, useState } from 'react';
import { isDesktopShell, openUrl } from '../platform';
import { alpacaCredentialCheck, maskCredential } from './credentials';
import { Badges, CalloutCard, CodeCard, CopyButton, GuideFrame, rowOpener, tx, useTx, type NavGroup } from './guide_frame';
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
  { label: tx('快速选型', 'Getting Started'), items: [{ id: 'OVERVIEW', label: US_SECTION_TITLES.OVERVIEW }] },
  {
    label: tx('免费 Key 申请步骤', 'Free API Key Guides'),
    items: (['FINNHUB', 'ALPACA'] as const).map((id) => ({ id, label: US_SECTION_TITLES[id], badge: PROVIDER_GUIDES[id].navBadge })),
  },
  {
    label: tx('加速与参考', 'Reference'),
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
  const pick = useTx();
  return (
    <button type="button" className={link.primary ? 'qx-pg-link primary' : 'qx-pg-link'} title={link.url} onClick={() => onOpen(link.url)}>
      {pick(link.label)}
      <OutwardIcon />
    </button>
  );
}

function Overview({ onOpen }: { onOpen: (s: UsKeySection) => void }) {
  const pick = useTx();
  const steps = [
    { num: '01', title: tx('选择提供方', 'Pick Provider'), line: tx('Finnhub 单串 Key 最快；Alpaca 提供完整官方 K 线。', 'Finnhub is the quickest single token; Alpaca gives fully official bars.') },
    { num: '02', title: tx('免费注册领 Key', 'Get Free Key'), line: tx('按分步教程注册并复制密钥，无需绑卡。', 'Follow the steps to sign up and copy the key; no card needed.') },
    { num: '03', title: tx('填入美股数据源', 'Paste in Orvex'), line: tx('设置 → 数据源 → 美股，打开对应一行并粘贴。', 'Settings → Data Sources → US, switch the row on and paste.') },
    { num: '04', title: tx('设为首选生效', 'Set as Preferred'), line: tx('点击「设为首选」，图表即改用该实时源。', 'Press "Prefer" and charts switch to that live source.') },
  ];
  return (
    <>
      <Badges items={[tx('官方毫秒级 WebSocket', 'Official Sub-Second WS'), tx('免费套餐 · 免绑卡', 'Free Tier · No Card'), tx('本机直连 · 零中转', 'Direct · Zero Relay')]} />
      <h2>{pick(tx('如何零成本接入官方实时美股行情？', 'Upgrade US Stock Speed with Free Official WebSocket Keys'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            'Orvex 默认使用免 Key 的 Yahoo 与东方财富美股。再花几分钟申请一个免费的 Finnhub 或 Alpaca Key，即可获得官方的实时成交推送，连接全部由你的电脑直接发起。',
            'Orvex starts with keyless Yahoo and EastMoney US. A few minutes for a free Finnhub or Alpaca key add the providers\' official real-time trade feeds, connected straight from your computer.',
          ),
        )}
      </p>
      <h3>{pick(tx('4 步极速开启流程', '4-Step Quick Setup'))}</h3>
      <div className="qx-pg-flow">
        {steps.map((s) => (
          <div key={s.num}>
            <div className="qx-pg-flow-num">{s.num}</div>
            <h4>{pick(s.title)}</h4>
            <p>{pick(s.line)}</p>
          </div>
        ))}
      </div>
      <h3>{pick(tx('美股 4 种内置数据源对比（点击 Finnhub / Alpaca 查看分步教程）', 'Compare All 4 Built-in US Sources (Click Finnhub / Alpaca for Setup Steps)'))}</h3>
      <table className="qx-pg-table">
        <thead>
          <tr>
            <th>{pick(tx('美股数据源', 'US Feed'))}</th>
            <th>{pick(tx('Key / 门槛', 'Key Requirement'))}</th>
            <th>{pick(tx('实时推送能力', 'Real-Time Speed'))}</th>
            <th>{pick(tx('历史 K 线', 'Historical Bars'))}</th>
            <th>{pick(tx('推荐场景', 'Best For'))}</th>
          </tr>
        </thead>
        <tbody>
          {SOURCE_COMPARISON.map((row) => {
            const section = row.guideSection;
            return (
              <tr key={row.providerId} data-provider={row.providerId} {...(section ? rowOpener(() => onOpen(section)) : {})}>
                <td>
                  <strong>{pick(row.name)}</strong>
                  {section && <span className="qx-pg-tag">{pick(tx('教程', 'Guide'))}</span>}
                  {section && <span className="qx-pg-arrow"> →</span>}
                </td>
                <td>{pick(row.keyRequirement)}</td>
                <td>{pick(row.speed)}</td>
                <td>{pick(row.history)}</td>
                <td>{pick(row.bestFor)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <h3>{pick(tx('30 秒选型建议', 'Which One Should You Pick?'))}</h3>
      <ul className="qx-pg-checklist">
        <li>
          <strong>Finnhub：</strong>
          {pick(tx('想要最快开通、只需一串 Key 的官方实时成交。', 'the fastest setup, one token, official real-time trades.'))}
        </li>
        <li>
          <strong>Alpaca：</strong>
          {pick(tx('想要 K 线与 WebSocket 全部来自官方、不依赖 Yahoo。', 'official bars and WebSocket end to end, no Yahoo needed.'))}
        </li>
        <li>
          <strong>{pick(tx('东方财富美股：', 'EastMoney US: '))}</strong>
          {pick(tx('身在中国大陆且没有代理时的最佳选择。', 'the best choice in mainland China without a proxy.'))}
        </li>
      </ul>
    </>
  );
}

function Combiner({ onConfigureProvider }: { onConfigureProvider?: (providerId: string, key?: string) => void }) {
  const pick = useTx();
  const [keyId, setKeyId] = useState('');
  const [secret, setSecret] = useState('');
  const [reveal, setReveal] = useState(false);
  const check = alpacaCredentialCheck(keyId, secret);
  const preview = check.combined ? (reveal ? check.combined : maskCredential(check.combined)) : 'KEY_ID:SECRET_KEY';
  return (
    <div className="qx-ug-combiner">
      <h4>{pick(tx('本地拼接助手（自动生成 KEY_ID:SECRET_KEY）', 'Local Credential Combiner (KEY_ID:SECRET_KEY)'))}</h4>
      <p>{pick(tx('仅在当前页面内存中拼接，不上传网络，关闭即清空', 'Formatted strictly in-memory; never transmitted, cleared on close'))}</p>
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
              placeholder={pick(tx('粘贴 Alpaca Secret Key', 'Paste Alpaca Secret Key'))}
              value={secret}
              onChange={(e) => setSecret(e.target.value)}
            />
            <button type="button" className="qx-pg-copy" aria-pressed={reveal} onClick={() => setReveal((r) => !r)}>
              {reveal ? pick(tx('隐藏', 'Hide')) : pick(tx('显示', 'Show'))}
            </button>
          </span>
        </label>
      </div>
      <div className="qx-ug-preview" data-empty={check.combined ? undefined : true}>
        {preview}
      </div>
      {check.warning && <p className="qx-ug-warning">{pick(check.warning)}</p>}
      <div className="qx-ug-actions">
        {check.valid && <CopyButton text={check.combined} label={tx('复制拼接结果', 'Copy combined')} />}
        {(keyId !== '' || secret !== '') && (
          <button
            type="button"
            className="qx-pg-copy"
            onClick={() => {
              setKeyId('');
              setSecret('');
              setReveal(false);
            }}>
            {pick(tx('清空', 'Clear'))}
          </button>
        )}
        {onConfigureProvider && (
          <button type="button" className="qx-pg-configure" disabled={!check.valid} onClick={() => onConfigureProvider('us-alpaca', check.combined)}>
            {pick(tx('一键带回并填入 Alpaca →', 'Fill Directly into Alpaca →'))}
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
  const pick = useTx();
  const name = guide.id === 'FINNHUB' ? 'Finnhub' : 'Alpaca';
  return (
    <>
      <Badges items={guide.badges} />
      {onConfigureProvider && (
        <button type="button" className="qx-pg-configure" onClick={() => onConfigureProvider(guide.adapterId)}>
          {pick(tx(`去填写「${name}」Key →`, `Configure ${name} →`))}
        </button>
      )}
      <h2>{pick(guide.title)}</h2>
      <p className="qx-pg-lead">{pick(guide.summary)}</p>
      <div className="qx-pg-links">
        {guide.links.map((l) => (
          <LinkButton key={l.url} link={l} onOpen={onOpenLink} />
        ))}
      </div>
      {linkFailure && (
        <div className="qx-pg-box qx-pg-link-failure" role="alert">
          <div className="qx-pg-box-label">
            {pick(tx('系统浏览器未能自动打开，请复制以下官方地址到浏览器访问：', 'Could not open system browser automatically. Copy this official URL:'))}
          </div>
          <code>{linkFailure}</code> <CopyButton text={linkFailure} />
        </div>
      )}
      <div className="qx-pg-box">
        <div className="qx-pg-box-label">{pick(guide.keyFormatLabel)}</div>
        <code>{guide.keyFormatExample}</code>
      </div>
      <h3>{pick(tx('分步申请与开启步骤', 'Step-by-Step Setup'))}</h3>
      <div className="qx-pg-steps">
        {guide.steps.map((s, i) => (
          <div key={s.title.en} className="qx-pg-step">
            <span className="qx-pg-step-num">{String(i + 1).padStart(2, '0')}</span>
            <div>
              <h4>{pick(s.title)}</h4>
              <p>{pick(s.body)}</p>
              {s.link && (
                <div className="qx-pg-step-actions">
                  <LinkButton link={s.link} onOpen={onOpenLink} />
                  <CopyButton text={s.link.url} label={tx('复制网址', 'Copy URL')} />
                </div>
              )}
              {s.code && <CodeCard label={pick(s.code.label)} content={s.code.content} />}
            </div>
          </div>
        ))}
      </div>
      {guide.id === 'ALPACA' && (
        <>
          <h3>{pick(tx('Alpaca 双密钥拼接工具（免手敲冒号防出错）', 'Alpaca Key Combiner Tool'))}</h3>
          <Combiner onConfigureProvider={onConfigureProvider} />
        </>
      )}
      <h3>{pick(tx('注意事项与避坑提示', 'Important Notes & Gotchas'))}</h3>
      {guide.callouts.map((c) => (
        <CalloutCard key={c.title.en} callout={c} />
      ))}
      <h3>{pick(tx('底层连接与鉴权参考', 'Connection & Auth Reference'))}</h3>
      <CodeCard label={pick(guide.protocolTitle)} content={guide.protocol} />
    </>
  );
}

function ProxyFaq() {
  const pick = useTx();
  return (
    <>
      <Badges items={[tx('HTTP & WebSocket 同步代理', 'HTTP & WS Proxy'), tx('鉴权与连通性排障', 'Auth & Connectivity FAQ')]} />
      <h2>{pick(tx('网络加速代理与常见问题排障', 'Network Proxy & Troubleshooting FAQ'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            '数据源 → 美股 底部的代理设置同时作用于 Yahoo、Finnhub 与 Alpaca 的 REST 与 WebSocket 连接；本机桥接数据源始终绕过代理。',
            'The proxy field at the bottom of Data Sources → US covers REST and WebSocket for Yahoo, Finnhub and Alpaca; loopback bridges always bypass it.',
          ),
        )}
      </p>
      <h3>{pick(tx('常用本地代理默认端口速查', 'Common Local HTTP Proxy Ports'))}</h3>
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
              <p>{pick(p.note)}</p>
            </div>
          );
        })}
      </div>
      <h3>{pick(tx('高频问题解答', 'Frequently Asked Questions'))}</h3>
      {US_FAQ.map((f) => (
        <div key={f.q.en} className="qx-pg-faq">
          <h4>{pick(f.q)}</h4>
          <p>{pick(f.a)}</p>
        </div>
      ))}
    </>
  );
}

function Security() {
  const pick = useTx();
  return (
    <>
      <Badges items={[tx('本机直连 · 权限边界', 'Direct · Security Boundaries')]} />
      <h2>{pick(tx('API Key 隐私与安全须知', 'API Key Privacy & Security'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            '以下说明行情密钥保存在哪里、会发往何处；完整内容请参阅本程序的《隐私政策》与《使用条款》。',
            'Where market-data keys are kept and where they are sent; the program\'s Privacy Policy and Terms of Use give the full terms.',
          ),
        )}
      </p>
      {US_SECURITY_NOTES.map((c) => (
        <CalloutCard key={c.title.en} callout={c} />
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
      pageLabel={tx('美股免费实时 Key 开启教程', 'Free US Real-Time API Key Guide')}
      heading={tx('美股免费实时 Key（Finnhub / Alpaca）开启教程', 'Free US Real-Time API Key Guide (Finnhub & Alpaca)')}
      backLabel={tx('返回数据源管理', 'Back to Data Sources')}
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
