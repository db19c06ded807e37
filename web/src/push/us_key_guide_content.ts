// What the US real-time key guide says: the four built-in US sources compared, a setup
// walk-through for the two keyed providers (Finnhub, Alpaca), proxy presets, the common
// questions and the privacy notes. Fixed data, both languages side by side.

import { tx, type Callout, type CodeSnippet, type Txt } from './guide_frame';

export type UsKeySection = 'OVERVIEW' | 'FINNHUB' | 'ALPACA' | 'PROXY_FAQ' | 'SECURITY';
export const US_KEY_SECTIONS: readonly UsKeySection[] = ['OVERVIEW', 'FINNHUB', 'ALPACA', 'PROXY_FAQ', 'SECURITY'];

export function usKeySection(value: string | null | undefined): UsKeySection {
  const v = (value ?? '').trim().toUpperCase();
  return (US_KEY_SECTIONS as readonly string[]).includes(v) ? (v as UsKeySection) : 'OVERVIEW';
}

export const US_SECTION_TITLES: Record<UsKeySection, Txt> = {
  OVERVIEW: tx('总览与四源对比', 'Overview & Comparison'),
  FINNHUB: tx('Finnhub 免费 Key', 'Finnhub Free Key'),
  ALPACA: tx('Alpaca 免费 Key', 'Alpaca Free Key'),
  PROXY_FAQ: tx('网络代理与常见问题', 'Proxy & Troubleshooting'),
  SECURITY: tx('隐私与密钥安全', 'Privacy & Key Safety'),
};

/** The providers' public pages the guide opens; each is an https address. */
export const OFFICIAL_LINKS = {
  finnhubSignup: 'https://finnhub.io/register',
  finnhubDashboard: 'https://finnhub.io/dashboard',
  alpacaSignup: 'https://app.alpaca.markets/signup',
  alpacaPaperDashboard: 'https://app.alpaca.markets/paper/dashboard/overview',
  alpacaMarketDataFaq: 'https://docs.alpaca.markets/docs/market-data-faq',
} as const;

export interface SourceRow {
  providerId: string;
  guideSection?: 'FINNHUB' | 'ALPACA';
  name: Txt;
  keyRequirement: Txt;
  speed: Txt;
  history: Txt;
  bestFor: Txt;
}

export const SOURCE_COMPARISON: readonly SourceRow[] = [
  {
    providerId: 'us-equities',
    name: tx('Yahoo Finance（默认免 Key）', 'Yahoo Finance (Default · No Key)'),
    keyRequirement: tx('无需注册 / 免 Key', 'No signup / No key'),
    speed: tx('实时 WS + 盘前盘后', 'Live WS + Pre/Post-Market'),
    history: tx('20 年 K 线 + 拆股/分红', '20y OHLCV + Splits/Dividends'),
    bestFor: tx('零配置默认源，含盘前盘后', 'Zero-setup default with extended hours'),
  },
  {
    providerId: 'us-eastmoney',
    name: tx('东方财富美股（国内高速直连）', 'EastMoney US (Fast CN Direct)'),
    keyRequirement: tx('无需注册 / 国内免代理', 'No signup / No proxy in CN'),
    speed: tx('国内直连 2 秒极速轮询', '2s fast HTTP polling in CN'),
    history: tx('分时与日线 + 中英文搜索', 'Intraday & daily + CN/EN search'),
    bestFor: tx('中国大陆无代理用户', 'Mainland-China users without a proxy'),
  },
  {
    providerId: 'us-finnhub',
    guideSection: 'FINNHUB',
    name: tx('Finnhub（官方实时 WS · 免费 Key）', 'Finnhub (Official Live WS · Free Key)'),
    keyRequirement: tx('免费注册（单串 API Key）', 'Free signup (single API token)'),
    speed: tx('官方亚秒级成交 WS（50 个标的）', 'Official sub-second trade WS (50 symbols)'),
    history: tx('自动搭配 Yahoo 历史 K 线', 'Auto-pairs with Yahoo historical OHLCV'),
    bestFor: tx('最快开通官方实时成交推送', 'Fastest setup for official real-time trade ticks'),
  },
  {
    providerId: 'us-alpaca',
    guideSection: 'ALPACA',
    name: tx('Alpaca（官方 IEX 实时 WS · 免费 Key）', 'Alpaca (Official IEX WS · Free Key)'),
    keyRequirement: tx('免费 Paper 账号（KEY_ID:SECRET）', 'Free Paper account (KEY_ID:SECRET)'),
    speed: tx('官方 IEX 成交 WS + 批量快照', 'Official IEX trade WS + batch snapshots'),
    history: tx('完整官方 IEX 历史 K 线（200 次/分）', 'Native IEX historical bars (200 req/min)'),
    bestFor: tx('全链路官方 K 线与 WebSocket，不依赖 Yahoo', 'End-to-end official bars and WebSocket without Yahoo'),
  },
];

export interface ProviderLink {
  label: Txt;
  url: string;
  primary?: boolean;
}

export interface ProviderStep {
  title: Txt;
  body: Txt;
  link?: ProviderLink;
  code?: CodeSnippet;
}

export interface ProviderGuide {
  id: 'FINNHUB' | 'ALPACA';
  adapterId: 'us-finnhub' | 'us-alpaca';
  nav: Txt;
  navBadge: string;
  title: Txt;
  summary: Txt;
  badges: readonly Txt[];
  keyFormatLabel: Txt;
  keyFormatExample: string;
  links: readonly ProviderLink[];
  steps: readonly ProviderStep[];
  callouts: readonly Callout[];
  protocolTitle: Txt;
  protocol: string;
}

const FINNHUB_PROTOCOL = `# 1. 实时成交 WebSocket（Key 放在查询参数 token 中）
wss://ws.finnhub.io?token=<YOUR_FINNHUB_KEY>
→ {"type":"subscribe","symbol":"NVDA"}

# 2. 实时报价（Key 放在请求头 X-Finnhub-Token 中）
GET https://finnhub.io/api/v1/quote?symbol=AAPL
X-Finnhub-Token: <YOUR_FINNHUB_KEY>

# 3. 历史 K 线：付费 Key 使用 /stock/candle，免费 Key 自动改用 Yahoo 历史
GET https://finnhub.io/api/v1/stock/candle?symbol=AAPL&resolution=15&from=<UNIX>&to=<UNIX>`;

const ALPACA_PROTOCOL = `# 1. IEX real-time trades over WebSocket
wss://stream.data.alpaca.markets/v2/iex
→ {"action":"auth","key":"<KEY_ID>","secret":"<SECRET_KEY>"}
→ {"action":"subscribe","trades":["NVDA","AAPL"]}

# 2. Historical bars & batch snapshots (credentials in headers)
GET https://data.alpaca.markets/v2/stocks/NVDA/bars?timeframe=15Min&feed=iex
GET https://data.alpaca.markets/v2/stocks/snapshots?symbols=NVDA,AAPL&feed=iex
APCA-API-KEY-ID: <KEY_ID>
APCA-API-SECRET-KEY: <SECRET_KEY>`;

export const PROVIDER_GUIDES: Record<'FINNHUB' | 'ALPACA', ProviderGuide> = {
  FINNHUB: {
    id: 'FINNHUB',
    adapterId: 'us-finnhub',
    nav: US_SECTION_TITLES.FINNHUB,
    navBadge: 'Token',
    title: tx('Finnhub 免费 API Key 申请与开启教程', 'Finnhub Free API Key Setup Guide'),
    summary: tx(
      'Finnhub 免费提供官方实时成交 WebSocket，无需绑定信用卡；注册约 30 秒即可得到一串 API Key。使用免费 Key 时，Orvex 会把实时成交与 Yahoo 的历史 K 线和复权数据自动搭配。',
      'Finnhub offers a free official real-time trade WebSocket without a credit card; signing up takes about 30 seconds and gives you a single API token. With a free key, Orvex pairs the live ticks with Yahoo history and corporate actions.',
    ),
    badges: [tx('30 秒注册 · 免绑卡', '30s Free Signup'), tx('单串 API Key', 'Single API Token'), tx('官方实时 WS + Yahoo 历史互补', 'Official WS + Yahoo History')],
    keyFormatLabel: tx('Orvex 填写格式（直接粘贴单串 Key，无需前缀）', 'Format in Orvex (paste the single token directly)'),
    keyFormatExample: 'c' + 'x'.repeat(19),
    links: [
      { label: tx('1. 打开 Finnhub 免费注册页', '1. Open Finnhub Free Sign Up'), url: OFFICIAL_LINKS.finnhubSignup, primary: true },
      { label: tx('2. 打开 Finnhub Dashboard 复制 Key', '2. Open Finnhub Dashboard'), url: OFFICIAL_LINKS.finnhubDashboard },
    ],
    steps: [
      {
        title: tx('免费注册 Finnhub 账号（无需绑卡）', 'Create a free Finnhub account (no credit card)'),
        body: tx('使用邮箱或第三方账号注册，并完成邮箱验证。', 'Register with an e-mail address or a social login and verify the e-mail.'),
        link: { label: tx('打开注册页', 'Open sign-up page'), url: OFFICIAL_LINKS.finnhubSignup, primary: true },
      },
      {
        title: tx('在控制台首页复制你的 API Key', 'Copy your API Key from the Dashboard'),
        body: tx('控制台顶部的「API Key」一栏（约 20 位字母与数字）即是，不要复制 Sandbox Token。', 'The "API Key" field near the top of the dashboard (about 20 letters and digits) is the one; not the sandbox token.'),
        link: { label: tx('打开 Dashboard', 'Open Dashboard'), url: OFFICIAL_LINKS.finnhubDashboard },
      },
      {
        title: tx('在 Orvex「美股」数据源中填入并启用', 'Paste & enable Finnhub in Orvex US Data Sources'),
        body: tx('设置 → 数据源 → 美股，打开 Finnhub 一行的开关，在弹出的输入框中粘贴 Key，点击「保存并启用」。', 'Settings → Data Sources → US, switch on the Finnhub row, paste the key into the inline prompt and press "Save & Enable".'),
        code: { label: tx('Orvex 自动预设的接口地址（无需手动修改）', 'Built-in endpoint preset (pre-configured automatically)'), content: 'https://finnhub.io/api/v1' },
      },
      {
        title: tx('点击「设为首选」并确认 WS 绿灯连接', 'Click "Prefer" and verify healthy WS status'),
        body: tx('若同时启用了 Yahoo 或东方财富美股，请在 Finnhub 一行点击「设为首选」；出现带延迟的绿点即表示连接成功。', 'When Yahoo or EastMoney US is also on, press "Prefer" on the Finnhub row; a green dot with a latency confirms the connection.'),
      },
    ],
    callouts: [
      {
        tone: 'tip',
        title: tx('为什么免费 Key 也能完整加载 20 年历史 K 线与复权？', 'How free keys still get 20-year history & adjustments'),
        body: tx(
          '免费套餐对历史 K 线接口 /api/v1/stock/candle 返回 HTTP 403；此时历史与复权数据来自 Yahoo，而最新 K 线和自选价格来自 Finnhub WebSocket。',
          'The free tier refuses the candle history path /api/v1/stock/candle with HTTP 403; history and corporate actions then come from Yahoo while the live bar and watchlist prices come from the Finnhub WebSocket.',
        ),
      },
      {
        tone: 'info',
        title: tx('免费额度边界（50 并发标的 / 60 次每分钟）', 'Free tier limits (50 WS symbols / 60 REST req/min)'),
        body: tx('Orvex 只用一条多路复用的 WebSocket，并以每秒 1 次的令牌桶请求 REST，保持在额度以内。', 'Orvex uses one multiplexed WebSocket and a token bucket of 1 request per second for REST, which keeps within the quota.'),
      },
      {
        tone: 'warn',
        title: tx('中国大陆直连超时？搭配应用内代理即可秒连', 'Slow or timing out from mainland China?'),
        body: tx('在「美股网络代理」卡片填写本机 HTTP 代理（如 Clash 的 7890 端口），点击「应用并测试」。', 'Enter a local HTTP proxy (such as Clash\'s port 7890) in the US Network Proxy card and press "Apply & Test".'),
      },
    ],
    protocolTitle: tx('Orvex 实际连接的 Finnhub 官方接口与鉴权方式', 'Official Finnhub endpoints & auth used by Orvex'),
    protocol: FINNHUB_PROTOCOL,
  },
  ALPACA: {
    id: 'ALPACA',
    adapterId: 'us-alpaca',
    nav: US_SECTION_TITLES.ALPACA,
    navBadge: 'KEY:SEC',
    title: tx('Alpaca 免费 Market Data (IEX) Key 申请与开启教程', 'Alpaca Free Market Data (IEX) Key Setup Guide'),
    summary: tx(
      '每个免费 Paper Trading 账号都包含官方 IEX 实时成交 WebSocket 与历史 K 线（每分钟 200 次请求），无需入金或绑卡。在 Orvex 中把 Key ID 与 Secret 用冒号连接，填写为 KEY_ID:SECRET_KEY。',
      'Every free Paper Trading account includes the official IEX real-time trade WebSocket and historical bars (200 requests per minute) without funding or a card. In Orvex the key id and secret are entered joined as KEY_ID:SECRET_KEY.',
    ),
    badges: [tx('免费 Paper 账号 · 免入金', 'Free Paper Account'), tx('完整官方历史 K 线 + IEX WS', 'Native Bars + IEX WS'), tx('200 次/分钟额度', '200 req/min Quota')],
    keyFormatLabel: tx('Orvex 填写格式（必须用英文冒号 : 连接两段密钥）', 'Format in Orvex (join Key ID and Secret Key with a colon :)'),
    keyFormatExample: 'PK' + 'X'.repeat(18) + ':' + 'y'.repeat(40),
    links: [
      { label: tx('1. 注册免费 Alpaca 账号', '1. Sign Up for Free Alpaca'), url: OFFICIAL_LINKS.alpacaSignup, primary: true },
      { label: tx('2. 打开 Paper Trading 控制台', '2. Open Paper Trading Dashboard'), url: OFFICIAL_LINKS.alpacaPaperDashboard },
      { label: tx('3. 查看 Market Data 免费额度说明', '3. Market Data FAQ'), url: OFFICIAL_LINKS.alpacaMarketDataFaq },
    ],
    steps: [
      {
        title: tx('注册免费 Alpaca 账号（无需开实盘、无需入金）', 'Create a free Alpaca account (no funding needed)'),
        body: tx('用邮箱注册即可，账号自带一个 Paper 模拟盘环境。', 'Sign up with an e-mail address; a paper environment comes with the account.'),
        link: { label: tx('打开注册页', 'Open sign-up page'), url: OFFICIAL_LINKS.alpacaSignup, primary: true },
      },
      {
        title: tx('确认切换到「Paper Trading」模拟盘视图', 'Ensure you are in the Paper Trading dashboard'),
        body: tx('左上角的账户选择器必须显示 Paper Trading，而不是实盘账户。', 'The workspace selector must show Paper Trading, not the live account.'),
        link: { label: tx('直达 Paper Trading 控制台', 'Open Paper Dashboard'), url: OFFICIAL_LINKS.alpacaPaperDashboard },
      },
      {
        title: tx('生成 API Key ID 与 Secret Key（Secret 仅显示一次！）', 'Generate API Key ID & Secret Key (shown once!)'),
        body: tx('在「API Keys」卡片中点击生成（或重新生成），一次复制两段密钥；Paper 账号的 Key ID 通常以 PK 开头。', 'Generate (or regenerate) in the "API Keys" card and copy both at once; a paper account\'s key id usually starts with PK.'),
      },
      {
        title: tx('使用下方小工具拼接为 KEY_ID:SECRET_KEY', 'Combine into KEY_ID:SECRET_KEY with the helper below'),
        body: tx('一个输入框同时接收两段密钥，用英文冒号连接；逗号或空格也能被识别，但推荐使用冒号。', 'One field takes both, joined by an ASCII colon; commas or spaces are accepted too, but the colon is recommended.'),
        code: { label: tx('正确拼接示例（注意中间是英文半角冒号，两端无多余空格）', 'Expected format (ASCII colon separator, no extra spaces)'), content: 'PKABCDEFGH12345678:your-secret-key-goes-here00' },
      },
      {
        title: tx('在 Orvex 美股数据源启用并「设为首选」', 'Enable Alpaca in Orvex & set as Preferred'),
        body: tx('打开 Alpaca 一行的开关，粘贴拼接好的文本，点击「保存并启用」，再点「设为首选」；Orvex 会检查 REST 与 WebSocket 鉴权。', 'Switch the Alpaca row on, paste the joined text, press "Save & Enable", then "Prefer"; Orvex checks REST and WebSocket authentication.'),
      },
    ],
    callouts: [
      {
        tone: 'warn',
        title: tx('最常见错误：漏填冒号或只粘贴了 API Key ID', 'Most common mistake: missing colon or Secret Key'),
        body: tx('只填 Key ID 会立即无法通过鉴权检查；Secret 丢失后只能重新生成一对密钥。', 'The key id alone fails the credential check at once; a lost secret means regenerating the pair.'),
      },
      {
        tone: 'info',
        title: tx('免费 IEX 数据源 vs 付费 SIP 全市场合并盘口', 'Free IEX feed vs paid consolidated SIP tape'),
        body: tx('免费数据为 feed=iex 与 /v2/iex WebSocket；冷门股票的成交量可能与全市场合并数据不同。', 'The free feed is feed=iex and the /v2/iex WebSocket; thin names may show different volume from the consolidated tape.'),
      },
      {
        tone: 'warn',
        title: tx('免费账号同时仅允许 1 个活跃 WebSocket 连接', 'Free tier allows 1 concurrent WebSocket connection'),
        body: tx('同一对密钥在别处也连接时，会收到 "connection limit exceeded"。', 'A second user of the same key pair gets "connection limit exceeded".'),
      },
    ],
    protocolTitle: tx('Orvex 实际连接的 Alpaca 官方接口与鉴权方式', 'Official Alpaca Market Data endpoints & auth used by Orvex'),
    protocol: ALPACA_PROTOCOL,
  },
};

export const US_FAQ: readonly { q: Txt; a: Txt }[] = [
  {
    q: tx('Finnhub / Alpaca 已经显示绿灯，为什么图表仍在使用 Yahoo？', 'My Finnhub / Alpaca key shows green, why is the chart still using Yahoo?'),
    a: tx('同时启用多个美股数据源时，图表使用带「图表默认」标记的那个；在想用的一行点击「设为首选」。', 'With several US sources on, charts use the one with the "Chart default" badge; press "Prefer" on the row you want.'),
  },
  {
    q: tx('为什么出现 HTTP 401 / 403 或 "Alpaca WS authentication rejected"？', 'Why am I getting HTTP 401 / 403 or "Alpaca WS authentication rejected"?'),
    a: tx(
      '检查 Finnhub Key 是否完整（不是 Sandbox，无空格）；Alpaca Key ID 与 Secret 之间是否为英文冒号（不是全角冒号）；在 Alpaca 重新生成后旧密钥已失效。',
      'Check that the Finnhub key is complete (not the sandbox one, no spaces), that an ASCII colon (not a full-width one) joins the Alpaca key id and secret, and that an Alpaca regenerate has revoked the old pair.',
    ),
  },
  {
    q: tx('从中国大陆连接 Finnhub、Alpaca 或 Yahoo 超时？', 'Connections to Finnhub, Alpaca, or Yahoo time out from mainland China?'),
    a: tx(
      '在「美股网络代理」卡片填写本机 HTTP 代理（Clash 7890、Surge 6152、v2rayN 10809）并点击「应用并测试」；或启用东方财富美股并设为首选。',
      'Either enter a local HTTP proxy (Clash port 7890, Surge port 6152, v2rayN port 10809) in the US Network Proxy card and press "Apply & Test", or enable EastMoney US and prefer it.',
    ),
  },
  {
    q: tx('数据源是绿灯，为什么价格现在不跳动？', 'The source is green/healthy, why is the price not ticking right now?'),
    a: tx(
      '美股常规交易时段为美东 09:30–16:00（北京时间夏令时 21:30–04:00，冬令时 22:30–05:00），周末与美国假日休市；非交易时段或冷门股票时绿灯但无成交是正常的。',
      'Regular US hours are 09:30–16:00 ET, closed on weekends and US holidays; a quiet feed with a green dot is normal outside trading or for illiquid stocks.',
    ),
  },
  {
    q: tx('免费的 Finnhub 或 Alpaca Key 会产生意外扣费吗？', 'Can free Finnhub or Alpaca keys incur surprise charges?'),
    a: tx('不会。两者都无需绑卡；超出额度只会暂时返回 HTTP 429，Orvex 为每个提供方保留令牌桶限速。', 'No. Neither needs a card; exceeding the quota only gives a temporary HTTP 429, and Orvex keeps a token bucket per provider.'),
  },
  {
    q: tx('只启用一个，还是 Finnhub 和 Alpaca 都启用？', 'Should I enable only one or can I enable both Finnhub and Alpaca?'),
    a: tx('两者都可以保存，用「设为首选」切换；推荐一个主数据源，外加一个可选的备用源。', 'Both can be saved and switched with "Prefer"; one primary feed plus an optional fallback is recommended.'),
  },
];

export const PROXY_PRESETS: readonly { name: string; port: number; note: Txt }[] = [
  { name: 'Clash / Mihomo', port: 7890, note: tx('混合端口默认 7890', 'Default mixed port 7890') },
  { name: 'Surge', port: 6152, note: tx('macOS HTTP 代理默认 6152', 'macOS HTTP proxy default 6152') },
  { name: 'v2rayN', port: 10809, note: tx('Windows HTTP 端口默认 10809', 'Windows HTTP port default 10809') },
];

export const US_SECURITY_NOTES: readonly Callout[] = [
  {
    tone: 'info',
    title: tx('100% 本机直连上游接口，无 Orvex 中转服务器', '100% direct from your device — zero Orvex relay'),
    body: tx('密钥只会从你的电脑发往 Finnhub 与 Alpaca 两个提供方。', 'Keys go only from your computer to the two providers.'),
  },
  {
    tone: 'warn',
    title: tx('本地存储边界与系统安全建议', 'Local storage boundaries & device hygiene'),
    body: tx(
      '已保存的数据源密钥存放在本机 SQLite 数据库中，没有系统钥匙串加密；请开启登录保护与磁盘加密，勿分享含密钥的截图。',
      'Saved data-source keys sit in the local SQLite database without operating-system keychain encryption; use login protection and disk encryption, and do not share screenshots that show keys.',
    ),
  },
  {
    tone: 'tip',
    title: tx('工作区备份自动剔除所有 API Key，放心迁移', 'Workspace backups automatically strip all API keys'),
    body: tx('导出的 JSON 备份不含任何数据源密钥与推送凭证。', 'Exported JSON backups omit every data-source key and push token.'),
  },
  {
    tone: 'tip',
    title: tx('只读行情权限，Paper Key 无法动用实盘资金', 'Read-only market data — Paper keys cannot touch live funds'),
    body: tx('Orvex 只读取行情；Paper 账号的密钥无法操作真实资金。', 'Orvex only reads market data; paper-account keys cannot move real money.'),
  },
];
