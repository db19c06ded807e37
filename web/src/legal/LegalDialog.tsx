// The legal documents in one modal dialog, a page per document. At first start it is
// the gate in front of the application (no way out but accepting); from the settings
// it is a reader with a close button. Links inside the documents switch pages, open
// https and mail addresses outside, and do nothing else.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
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

const NAV: Readonly<Record<LegalPage, [string, string]>> = {
  overview: ['要点概览', 'Overview'],
  terms: ['使用条款', 'Terms'],
  risk: ['风险披露', 'Risk Disclosure'],
  privacy: ['隐私政策', 'Privacy Policy'],
  data: ['数据源与服务', 'Data & Services'],
  thirdParty: ['第三方许可', 'Third-Party'],
};

const DIRECTORY: readonly [Exclude<LegalPage, 'overview'>, [string, string], [string, string]][] = [
  ['terms', ['《使用条款与软件许可协议》', 'Terms of Use & Software License'], ['官方安装包免费使用许可、源码版权保留与责任边界', 'Free binary license, proprietary source terms & liability limits']],
  ['risk', ['《投资与交易提醒风险披露声明》', 'Investment & Alert Risk Disclosure'], ['非投资建议、提醒不执行下单、后台监控与推送可靠性风险', 'Non-advisory boundary, non-execution & alert delivery risks']],
  ['privacy', ['《隐私政策》', 'Privacy Policy'], ['本地存储明细、凭证安全边界、外部推送、备份及跨平台删除', 'Local storage, credential limits, push channels, backups & rights']],
  ['data', ['《行情数据与第三方服务说明》', 'Market Data & Third-Party Services'], ['兼容协议、授权合规义务、第三方推送与各服务商官方条款', 'Supported feeds, licensing rules, webhooks & provider terms']],
  ['thirdParty', ['《第三方软件许可声明》', 'Third-Party Software Notices'], ['内置开源及依赖组件的版权声明与完整许可文本检索', 'Searchable upstream copyright and license texts']],
];

const SUMMARY: readonly [[string, string], [string, string]][] = [
  [
    ['非投资建议 · 独立自主决策', 'Not Investment Advice'],
    [
      '图表、指标与信号仅供分析参考，不保证任何收益；行情可能延迟或与其他来源不一致。',
      'Charts, indicators and signals are for analysis only and promise no return; data may be delayed or differ from other sources.',
    ],
  ],
  [
    ['条件提醒 · 绝不代为下单', 'Alerts Never Execute Orders'],
    [
      '提醒只在本机评估条件，从不下单、改单或撤单；通知与推送可能失败。',
      'Alerts evaluate conditions locally and never place, change or cancel orders; delivery can fail.',
    ],
  ],
  [
    ['本地优先 · 零账号零遥测', 'Local-First · Zero Telemetry'],
    [
      '无账号、无中转、无统计、无崩溃上传；更新检查只读取公开发布信息且可关闭；备份不含密钥与令牌，其余为明文。',
      'No account, relay, analytics or crash upload; the update check reads only public release metadata and can be switched off; backups exclude keys and tokens but are otherwise plain text.',
    ],
  ],
  [
    ['直连外部服务 · 凭证安全提示', 'Direct Connections & Key Safety'],
    [
      '行情与推送直接连接各服务商；本程序不加密保存的密钥，请只填写只读行情密钥。',
      'Data feeds and push channels connect directly; stored keys are not encrypted by the application, so only read-only market keys belong there.',
    ],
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
  const { locale, setLocale } = usePreferences();
  const zh = locale === 'zh';
  const tx = (pair: readonly [string, string]) => (zh ? pair[0] : pair[1]);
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
            {firstRun ? (zh ? '欢迎使用 Orvex · 法律声明与隐私政策' : 'Welcome to Orvex · Legal & Privacy') : zh ? '法律声明与隐私政策' : 'Legal & Privacy'}
          </h2>
          <div className="qx-legal-meta">
            <span>{`${zh ? '版本' : 'Version'} ${LEGAL_META.version}`}</span>
            <span aria-hidden="true">·</span>
            <span>{`${zh ? '生效日期' : 'Effective'} ${LEGAL_META.effectiveDate}`}</span>
          </div>
        </div>
        <div className="qx-legal-header-actions">
          <div className="qx-sp-quick-seg" role="group" aria-label={zh ? '文档语言' : 'Document language'}>
            <button type="button" className={`qx-sp-qbtn${zh ? ' active' : ''}`} aria-pressed={zh} onClick={() => setLocale('zh')}>
              中文
            </button>
            <button type="button" className={`qx-sp-qbtn${!zh ? ' active' : ''}`} aria-pressed={!zh} onClick={() => setLocale('en')}>
              EN
            </button>
          </div>
          {!firstRun && (
            <button type="button" className="qx-legal-close" aria-label={zh ? '关闭法律声明与隐私政策' : 'Close legal & privacy'} onClick={() => onClose?.()}>
              ✕
            </button>
          )}
        </div>
      </header>
      <nav className="qx-legal-nav" aria-label={zh ? '法律文档导航' : 'Legal documents'}>
        {LEGAL_PAGES.map((p) => (
          <button key={p} type="button" aria-current={p === page ? 'page' : undefined} className={p === page ? 'active' : ''} onClick={() => setPage(p)}>
            {tx(NAV[p])}
          </button>
        ))}
      </nav>
      <div ref={content} className="qx-legal-content" tabIndex={0} role="region" aria-label={tx(NAV[page])} data-page={page}>
        {page === 'overview' ? (
          <div className="qx-legal-overview">
            <p className="qx-legal-intro">
              {zh
                ? 'Orvex 是一款本地优先的桌面工具，用于图表分析、复盘日志与条件提醒监控。使用前请阅读以下核心条款。'
                : 'Orvex is a local-first desktop tool for charts, a trading journal and alert monitoring. Please read the core terms below before use.'}
            </p>
            <div className="qx-legal-summary">
              {SUMMARY.map(([head, body]) => (
                <section key={head[1]}>
                  <h3>{tx(head)}</h3>
                  <p>{tx(body)}</p>
                </section>
              ))}
            </div>
            <div className="qx-legal-directory">
              <div className="qx-legal-section-title">{zh ? '查阅完整离线文档' : 'Read Full Offline Documents'}</div>
              <div className="qx-legal-doc-list">
                {DIRECTORY.map(([p, head, sub]) => (
                  <button key={p} type="button" className="qx-legal-doc-row" onClick={() => setPage(p)}>
                    <strong>{tx(head)}</strong>
                    <span>{tx(sub)}</span>
                  </button>
                ))}
              </div>
            </div>
            <p className="qx-legal-publisher qx-legal-contact">
              {zh ? '发布者及隐私联系人：' : 'Publisher & Privacy Contact: '}
              {`${PROJECT.publisher} · ${PROJECT.country} · `}
              <a href={`mailto:${PROJECT.email}`} onClick={onLinkClick(`mailto:${PROJECT.email}`)}>
                {PROJECT.email}
              </a>
            </p>
          </div>
        ) : page === 'thirdParty' ? (
          <ThirdPartyPage zh={zh} />
        ) : (
          <MarkdownText className="qx-legal-prose" text={legalDocument(page as LegalDocument, locale)} onLink={follow} />
        )}
      </div>
      {failedAddress !== null && (
        <div className="qx-legal-message" role="alert">
          {zh ? '未能打开外部应用，请复制此地址：' : 'Could not open the external app. Copy this address: '}
          <code>{failedAddress}</code>
        </div>
      )}
      <footer className="qx-legal-footer">
        {firstRun ? (
          <>
            <p className="qx-legal-acceptance">
              {zh ? '继续即表示您已阅读并同意' : 'By continuing, you accept the '}
              {pageButton('terms', zh ? '《使用条款》' : 'Terms of Use')}
              {zh ? '，并知悉' : ', and acknowledge the '}
              {pageButton('risk', zh ? '《风险披露》' : 'Risk Disclosure')}
              {zh ? '、' : ', '}
              {pageButton('privacy', zh ? '《隐私政策》' : 'Privacy Policy')}
              {zh ? '及' : ', and '}
              {pageButton('data', zh ? '《数据源与服务说明》' : 'Market Data Notice')}
              {zh ? '。本确认仅在本机保存版本号与时间，不授权额外数据收集。' : '. Only the version and timestamp are stored locally; no additional data collection is authorized.'}
            </p>
            {storageUnavailable && (
              <p className="qx-legal-message" role="alert">
                {zh
                  ? '本机存储不可用，无法记住这次确认。你可以继续本次使用，下次启动会再次提示。'
                  : 'Local storage is unavailable, so this acknowledgement could not be saved. You can continue for this session; the notice will appear again next launch.'}
              </p>
            )}
            <button type="button" className="qx-legal-primary" onClick={() => onContinue?.()}>
              {storageUnavailable ? (zh ? '继续本次使用' : 'Continue this session') : zh ? '同意条款并继续' : 'Accept & Continue'}
            </button>
          </>
        ) : (
          <>
            <a className="qx-legal-license-note" href={LEGAL_DOCS_URL} onClick={onLinkClick(LEGAL_DOCS_URL)}>
              {zh ? '在 GitHub 查看完整文档' : 'View documents on GitHub'}
            </a>
            <button type="button" className="qx-legal-primary" onClick={() => onClose?.()}>
              {zh ? '完成' : 'Done'}
            </button>
          </>
        )}
      </footer>
    </Dialog>
  );
}
