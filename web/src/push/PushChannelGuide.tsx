// The push-channel guide: how alerts travel, a comparison of the seven channel kinds,
// a setup walk-through per kind with the exact request the core sends, receivers for
// custom webhooks, troubleshooting and privacy notes. Over the push-channel manager it
// can hand a kind back to the form; standalone it is a documentation page.

import { useEffect, useState } from 'react';
import type { PushChannelKind } from './channel_kinds';
import { Badges, CalloutCard, CodeCard, CopyButton, GuideFrame, rowOpener, tx, useTx, type NavGroup } from './guide_frame';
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
  { label: tx('快速入门', 'Getting Started'), items: [{ id: 'OVERVIEW', label: tx('总览与通道对比', 'Overview & Comparison') }] },
  {
    label: tx('通道配置步骤', 'Channel Guides'),
    items: PUSH_GUIDE_CHANNELS.map((k) => ({ id: k, label: CHANNEL_GUIDES[k].nav, badge: k === 'WEBHOOK' ? 'JSON' : k })),
  },
  {
    label: tx('进阶与参考', 'Reference'),
    items: [
      { id: 'TROUBLESHOOTING', label: SECTION_TITLES.TROUBLESHOOTING },
      { id: 'SECURITY', label: SECTION_TITLES.SECURITY },
    ],
  },
];

const ORDER = PUSH_GUIDE_SECTIONS.map((id) => ({ id, title: pushSectionTitle(id) }));

function Overview({ onOpen }: { onOpen: (s: PushGuideSection) => void }) {
  const pick = useTx();
  return (
    <>
      <Badges items={[tx('本机直连 · 零中转', 'Direct · Zero Relay'), tx('支持 7 种通道', '7 Channel Types'), tx('托盘后台持续监控', 'System Tray Background')]} />
      <h2>{pick(tx('手机 / Webhook 推送工作原理与选型指南', 'How Push & Webhook Alerts Work'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            '当交易计划触发入场、止损或止盈信号时，Orvex 除了弹出桌面通知，还会从你的电脑直接向所有已启用的通道发送 HTTP POST：不经过任何中转服务器，也没有额度限制。',
            'When a plan fires an Entry, Stop-Loss or Take-Profit signal, Orvex shows the desktop notification and sends direct HTTP POSTs from your computer to every enabled channel: no relay server and no quota.',
          ),
        )}
      </p>
      <h3>{pick(tx('推送链路一览', 'Delivery Flow'))}</h3>
      <div className="qx-pg-flow">
        {DELIVERY_FLOW.map((f) => (
          <div key={f.num}>
            <div className="qx-pg-flow-num">{f.num}</div>
            <h4>{pick(f.title)}</h4>
            <p>{pick(f.line)}</p>
          </div>
        ))}
      </div>
      <h3>{pick(tx('7 种通道对比（点击任意行查看详细步骤）', 'Compare All 7 Channels (Click Any Row for Setup Steps)'))}</h3>
      <table className="qx-pg-table">
        <thead>
          <tr>
            <th>{pick(tx('通道类型', 'Channel'))}</th>
            <th>{pick(tx('网络特性', 'Network'))}</th>
            <th>{pick(tx('鉴权 / 安全设置', 'Auth / Security'))}</th>
            <th>{pick(tx('推荐场景', 'Best For'))}</th>
            <th aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {CHANNEL_COMPARISON.map((row) => (
            <tr key={row.kind} data-kind={row.kind} {...rowOpener(() => onOpen(row.kind))}>
              <td>
                <strong>{pick(row.name)}</strong>
              </td>
              <td>{pick(row.network)}</td>
              <td>{pick(row.auth)}</td>
              <td>{pick(row.bestFor)}</td>
              <td className="qx-pg-arrow">→</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3>{pick(tx('使用前检查清单', 'Before You Start Checklist'))}</h3>
      <ul className="qx-pg-checklist">
        {CHECKLIST.map((c) => (
          <li key={c.lead.en}>
            <strong>{pick(c.lead)}</strong>
            {pick(c.text)}
          </li>
        ))}
      </ul>
    </>
  );
}

function ChannelSection({ kind, onSelectChannel }: { kind: PushChannelKind; onSelectChannel?: (kind: PushChannelKind) => void }) {
  const pick = useTx();
  const g = CHANNEL_GUIDES[kind];
  return (
    <>
      <Badges items={g.badges} />
      {onSelectChannel && (
        <button type="button" className="qx-pg-configure" onClick={() => onSelectChannel(kind)}>
          {pick(tx(`去配置「${g.nav.zh}」→`, `Configure ${g.nav.en} →`))}
        </button>
      )}
      <h2>{pick(g.title)}</h2>
      <p className="qx-pg-lead">{pick(g.summary)}</p>
      <div className="qx-pg-box">
        <div className="qx-pg-box-label">{pick(tx('目标地址示例', 'Endpoint format'))}</div>
        <code className="qx-pg-endpoint">{g.endpoint}</code>
      </div>
      <h3>{pick(tx('分步配置教程', 'Step-by-Step Setup'))}</h3>
      <div className="qx-pg-steps">
        {g.steps.map((s, i) => (
          <div key={s.title.en} className="qx-pg-step">
            <span className="qx-pg-step-num">{String(i + 1).padStart(2, '0')}</span>
            <div>
              <h4>{pick(s.title)}</h4>
              <p>{pick(s.body)}</p>
              {s.code && <CodeCard label={pick(s.code.label)} content={s.code.content} />}
            </div>
          </div>
        ))}
      </div>
      <h3>{pick(tx('注意事项与避坑提示', 'Important Notes & Gotchas'))}</h3>
      {g.callouts.map((c) => (
        <CalloutCard key={c.title.en} callout={c} />
      ))}
      <h3>{pick(tx('发送报文参考', 'Outbound Request Reference'))}</h3>
      <div className="qx-pg-code-card" data-payload={kind}>
        <div className="qx-pg-code-head">
          <span>{pick(g.payloadTitle)}</span>
          <CopyButton text={g.payload} />
        </div>
        <pre className="qx-pg-code">{g.payload}</pre>
      </div>
      {g.extraCode && (
        <>
          <h3>{pick(tx('开箱即用的本地接收示例代码', 'Ready-to-Run Receiver Examples'))}</h3>
          {g.extraCode.map((c, i) => (
            <div key={c.title.en} data-receiver={i === 0 ? 'python' : 'node'}>
              <CodeCard label={pick(c.title)} content={c.code} />
            </div>
          ))}
        </>
      )}
    </>
  );
}

function Troubleshooting() {
  const pick = useTx();
  return (
    <>
      <Badges items={[tx('排障手册', 'Diagnostics'), tx('HTTP 状态码与常见问题', 'Status Codes & Runtime')]} />
      <h2>{pick(tx('常见问题与故障排查', 'Troubleshooting & FAQ'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            '「测试」按钮会显示平台返回的状态或错误文字。下面按现象列出最常见的原因与处理方法。',
            'The Test button shows the status or error text that the platform answered. The most common causes and fixes follow, by symptom.',
          ),
        )}
      </p>
      {TROUBLESHOOTING.map((f) => (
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
      <Badges items={[tx('安全与合规边界', 'Security Boundaries')]} />
      <h2>{pick(tx('推送通道隐私与安全须知', 'Push & Webhook Privacy & Security'))}</h2>
      <p className="qx-pg-lead">
        {pick(
          tx(
            '以下说明推送凭证保存在哪里、请求发往何处，以及提醒的边界；完整内容请参阅本程序的《隐私政策》与《风险揭示》。',
            'Where push credentials are kept, where requests go and what alerts cannot do; the program\'s Privacy Policy and Risk Disclosure give the full terms.',
          ),
        )}
      </p>
      {SECURITY_NOTES.map((c) => (
        <CalloutCard key={c.title.en} callout={c} />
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
      pageLabel={tx('手机 / Webhook 推送配置教程', 'Push & Webhook Setup Guide')}
      heading={tx('手机 / Webhook 推送配置教程', 'Push & Webhook Setup Guide')}
      backLabel={tx('返回推送配置', 'Back to Push Settings')}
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
