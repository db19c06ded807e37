// The legal documents as the program carries them offline, one Markdown text per
// document and language. Links between them are relative file names, which the dialog
// turns into its own pages; the publisher's name and addresses come from one place.

import { PROJECT, REPOSITORY_URL } from './project';
import { LEGAL_META } from './legal_state';

export type LegalDocument = 'terms' | 'risk' | 'privacy' | 'data';

const V = LEGAL_META.version;
const D = LEGAL_META.effectiveDate;
const P = PROJECT.publisher;
const MAIL = PROJECT.email;

const termsEn = `# Terms of Use & Software License

Version ${V} · Effective ${D}

## 1. Parties and the software
These terms are between you and ${P} (${PROJECT.country}), the publisher of Orvex. Orvex is a desktop program that runs on your own computer: it draws charts, keeps watchlists, a trading journal and trade plans, and watches conditions you define. It is not a broker, an exchange or an advisory service, and it cannot place orders.

## 2. License
The official binaries are licensed to you free of charge for personal and professional use, without a right to resell them. The source code remains the copyright of the publisher unless a file says otherwise; the open-source components inside the program keep their own licenses (see [Third-Party Notices](THIRD_PARTY_NOTICES.md)).

## 3. Your duties
You choose the data sources, API keys, local bridges and push channels you connect, and you are responsible for having the right to use them under their providers' terms (see [Market Data & Third-Party Services](DATA_SOURCES.md)). Do not use the program to break the law or another service's rules.

## 4. Privacy in brief
There is no account and no telemetry. Everything you create stays on this computer, and the program connects only to the services you configure and to the public release page for the update check. Details: [Privacy Policy](PRIVACY.md).

## 5. Availability, updates and support
The program is provided as it is. Updates are published on the [repository's releases page](${REPOSITORY_URL}/releases) and are never installed automatically. Support is given on a best-effort basis.

## 6. No warranty, limited liability
To the extent the law allows, the program comes without any warranty of accuracy, availability or fitness for a purpose, and the publisher is not liable for trading losses, missed alerts, lost data or costs of outside services. Read the [Risk Disclosure](RISK.md) before relying on any signal.

## 7. Severability, disputes and contact
If a clause is invalid the rest stays in force. Mandatory consumer rights of your country are not limited by these terms. Questions: [${MAIL}](mailto:${MAIL}).
`;

const termsZh = `# 使用条款与软件许可协议

版本 ${V} · 生效日期 ${D}

## 一、双方与软件
本条款是您与 Orvex 发布者 ${P}（${PROJECT.country}）之间的约定。Orvex 是运行在您本机上的桌面程序：绘制图表、管理自选、复盘日志与交易计划，并监控您设定的条件。它不是券商、交易所或投资顾问，也无法下单。

## 二、许可
官方安装包免费授权您个人及职业使用，但不得转售。除文件另有声明外，源代码版权归发布者所有；程序内的开源组件适用其各自的许可（见[第三方许可声明](THIRD_PARTY_NOTICES.md)）。

## 三、您的义务
您自行选择接入的数据源、API 密钥、本地桥接与推送通道，并负责确认您有权按各服务商条款使用它们（见[行情数据与第三方服务说明](DATA_SOURCES.zh-CN.md)）。不得利用本程序违反法律或他方服务规则。

## 四、隐私摘要
无需账号，没有遥测。您创建的一切都保存在本机；程序只连接您配置的服务，以及用于检查更新的公开发布页面。详见[隐私政策](PRIVACY.zh-CN.md)。

## 五、可用性、更新与支持
本程序按现状提供。新版本发布在[代码仓库的 Releases 页面](${REPOSITORY_URL}/releases)，绝不会自动安装。支持服务尽力而为。

## 六、免责与责任限制
在法律允许的范围内，本程序不对准确性、可用性或特定用途作任何保证；发布者不对交易亏损、漏报提醒、数据丢失或外部服务费用承担责任。依赖任何信号之前，请阅读[风险披露](RISK.zh-CN.md)。

## 七、可分割性、争议与联系
任一条款无效不影响其余条款。本条款不限制您所在国家的强制性消费者权利。联系：[${MAIL}](mailto:${MAIL})。
`;

const riskEn = `# Investment & Alert Risk Disclosure

Version ${V} · Effective ${D}

## Not investment advice
Charts, indicators, plans and signals are tools for your own analysis. Nothing in the program is a recommendation to buy or sell, and no result is guaranteed.

## Alerts never execute orders
Trade plans are evaluated on this computer and end in a notification at most. Orvex never places, changes or cancels an order with any broker or exchange.

## Local monitoring and push delivery
Monitoring runs only while the program runs, the computer is awake and the network works. Desktop notifications, push services and webhooks are run by others and can be late, throttled or lost. Never rely on one alert alone.

## Data accuracy
Prices come directly from the providers you connect and may be delayed, incomplete or revised. Adjusted prices for splits and dividends depend on the provider's corporate-action data; studies from a local bridge are computed by the bridge, not by Orvex.

## Your data and keys
Data and API keys are stored unencrypted in a local database. Anyone with access to your user account can read them: use read-only market-data keys only, never keys that can trade or withdraw.

## Your rights and contact
Mandatory rights under the law of your country remain. Questions: [${MAIL}](mailto:${MAIL}). See also the [Terms](TERMS.md).
`;

const riskZh = `# 投资与交易提醒风险披露声明

版本 ${V} · 生效日期 ${D}

## 非投资建议
图表、指标、计划与信号都是供您独立分析的工具。程序中的任何内容都不构成买卖建议，也不保证任何收益。

## 提醒绝不代为下单
交易计划在本机评估，最多以通知结束。Orvex 从不在任何券商或交易所下单、改单或撤单。

## 后台监控与推送风险
只有在程序运行、电脑未休眠且网络正常时监控才会进行。系统通知、推送服务与 Webhook 由第三方运营，可能延迟、限流或丢失。请勿只依赖单一提醒。

## 数据准确性
价格直接来自您接入的服务商，可能延迟、缺失或被修订。拆股与分红的复权价格取决于服务商的公司行动数据；本地桥接提供的研究指标由桥接方计算，而非 Orvex。

## 本地数据与凭证安全
数据与 API 密钥以未加密形式保存在本地数据库中，任何能登录您用户账户的人都能读取。请只使用只读行情密钥，切勿使用可交易或可提现的密钥。

## 法定权利与联系
您所在国家法律规定的强制性权利不受影响。联系：[${MAIL}](mailto:${MAIL})。另见[使用条款](TERMS.zh-CN.md)。
`;

const privacyEn = `# Privacy Policy

Version ${V} · Effective ${D}

## Scope
This policy covers the Orvex desktop program. The publisher runs no server for it: there is no account, no relay, no analytics and no crash upload.

## What is stored on this computer
- market-data caches (bars, quotes, symbol lists);
- your research: watchlists, drawings, templates, layouts, custom indicators, trade plans and the journal with its chart pictures;
- interface preferences (language, theme, colours, tabs) and the version and time of your acceptance of these documents;
- data-source settings, the network proxy, API keys and push-channel addresses and tokens, **unencrypted**;
- backup files you export (they leave out keys and tokens but are otherwise plain text).

## Direct outbound connections
The program connects directly, never through the publisher, to: the market-data providers and local bridges you enable; the push and webhook channels you configure, when a plan sends an alert; your desktop's notification service; the public release information of the [repository](${REPOSITORY_URL}) for the update check (a plain HTTPS GET, which you can switch off); and addresses you choose to open in your browser. Diagnostics are written to the local console only.

## Correspondence
If you write to us, we use your message and address only to answer you.

## International transfers
Connections to providers may cross borders; their own policies apply to what they receive.

## Retention and deletion
Data stays until you delete it. Removing the program's data folder deletes everything; backup files are yours to delete.

## Your choices and rights
You decide which services to connect and can disconnect them at any time. Because we hold no data about you, requests for access or deletion concern only correspondence with us.

## Minors
The program is not directed at children.

## Changes and contact
A new version of this policy changes its version number, and the program asks for your acceptance again. Contact: [${MAIL}](mailto:${MAIL}).
`;

const privacyZh = `# 隐私政策

版本 ${V} · 生效日期 ${D}

## 适用范围
本政策适用于 Orvex 桌面程序。发布者不为其运营任何服务器：没有账号、没有中转、没有统计分析，也不上传崩溃报告。

## 本机保存的内容
- 行情缓存（K 线、报价、标的列表）；
- 您的研究资产：自选、画线、模板、布局、自编指标、交易计划与带图表截图的复盘日志；
- 界面偏好（语言、主题、配色、标签页）以及您确认本文档的版本号与时间；
- 数据源设置、网络代理、API 密钥以及推送通道地址与令牌，**未加密保存**；
- 您导出的备份文件（不含密钥与令牌，但其余内容为明文）。

## 直接对外连接
程序直接连接（从不经过发布者）：您启用的行情服务商与本地桥接；计划发出提醒时您配置的推送与 Webhook 通道；系统通知服务；用于检查更新的[代码仓库](${REPOSITORY_URL})公开发布信息（一次普通 HTTPS GET，可关闭）；以及您选择在浏览器中打开的地址。诊断信息只写入本地控制台。

## 与发布者的通信
如您来信，我们只用您的来信与地址回复您。

## 跨境传输
与服务商的连接可能跨境，其接收的数据适用各自的政策。

## 保存与删除
数据保留至您删除为止。删除程序的数据文件夹即删除全部数据；备份文件由您自行删除。

## 您的选择与权利
您决定接入哪些服务，并可随时断开。由于我们不持有关于您的数据，查询或删除请求仅涉及您与我们的通信。

## 未成年人
本程序不面向儿童。

## 政策更新与联系
政策更新时版本号会改变，程序会再次请您确认。联系：[${MAIL}](mailto:${MAIL})。
`;

const dataEn = `# Market Data & Third-Party Services

Version ${V} · Effective ${D}

## Supported sources and direct connections
Orvex speaks the public interfaces of several crypto exchanges, equity data services and local bridges that you run yourself. It connects to them directly from this computer with the settings and keys you enter.

## Presets, authorisation and local rules
Some sources are preset for convenience. Enabling one does not give you a licence to its data: you must follow each provider's terms, subscription rules and the law of your location, including any geographic restrictions.

## Push services run by others
Feishu, DingTalk, WeCom, Bark, Telegram, Discord and custom webhooks are operated by third parties; messages you send through them are subject to their terms and may be stored by them.

## Data quality and latency
Free and delayed feeds can lag, skip bars or change history. Orvex marks cached and delayed data where it can, but cannot guarantee what a provider sends.

## Trademarks and no endorsement
Names of exchanges and services belong to their owners. Their mention does not mean that they endorse Orvex or that the publisher is affiliated with them.

## Reporting concerns
If you believe the program misuses a service, write to [${MAIL}](mailto:${MAIL}). See also the [Privacy Policy](PRIVACY.md).
`;

const dataZh = `# 行情数据与第三方服务说明

版本 ${V} · 生效日期 ${D}

## 兼容的数据源与直连
Orvex 兼容多家加密货币交易所、股票数据服务的公开接口，以及您自行运行的本地桥接，并以您填写的设置与密钥从本机直接连接。

## 预设、授权与合规
部分数据源为方便起见预先配置。启用某个数据源并不授予您其数据的使用许可：您须遵守各服务商的条款、订阅规则及所在地法律，包括地域限制。

## 第三方推送服务
飞书、钉钉、企业微信、Bark、Telegram、Discord 以及自定义 Webhook 均由第三方运营；经由它们发送的消息适用其条款，并可能被其保存。

## 数据质量与延迟
免费或延迟行情可能滞后、缺失 K 线或修订历史。Orvex 会尽可能标注缓存与延迟数据，但无法保证服务商提供的内容。

## 商标与无背书
交易所与服务的名称归其所有者。提及它们并不代表其为 Orvex 背书，也不代表发布者与其存在关联。

## 问题反馈
如您认为本程序不当使用了某项服务，请来信 [${MAIL}](mailto:${MAIL})。另见[隐私政策](PRIVACY.zh-CN.md)。
`;

const DOCUMENTS: Readonly<Record<LegalDocument, { zh: string; en: string }>> = {
  terms: { zh: termsZh, en: termsEn },
  risk: { zh: riskZh, en: riskEn },
  privacy: { zh: privacyZh, en: privacyEn },
  data: { zh: dataZh, en: dataEn },
};

export function legalDocument(page: LegalDocument, locale: string): string {
  return locale === 'zh' ? DOCUMENTS[page].zh : DOCUMENTS[page].en;
}
