// What the push-channel guide says: its sections, the channel comparison, one setup
// guide per channel kind with the exact request the core sends, the troubleshooting
// answers and the security notes. Fixed data, both languages side by side.

import { tx, type Callout, type CodeSnippet, type Txt } from './guide_frame';
import type { PushChannelKind } from './channel_kinds';
import { sampleRequestText } from './push_samples';
import { NODE_RECEIVER, PYTHON_RECEIVER } from './webhook_receivers';

export type PushGuideSection = 'OVERVIEW' | PushChannelKind | 'TROUBLESHOOTING' | 'SECURITY';

/** In page order. */
export const PUSH_GUIDE_CHANNELS: readonly PushChannelKind[] = ['FEISHU', 'DINGTALK', 'WECOM', 'BARK', 'TELEGRAM', 'DISCORD', 'WEBHOOK'];
export const PUSH_GUIDE_SECTIONS: readonly PushGuideSection[] = ['OVERVIEW', ...PUSH_GUIDE_CHANNELS, 'TROUBLESHOOTING', 'SECURITY'];

/** A section name from outside (an address, a caller): trimmed, upper-cased, else OVERVIEW. */
export function pushGuideSection(value: string | null | undefined): PushGuideSection {
  const v = (value ?? '').trim().toUpperCase();
  return (PUSH_GUIDE_SECTIONS as readonly string[]).includes(v) ? (v as PushGuideSection) : 'OVERVIEW';
}

export interface ChannelStep {
  title: Txt;
  body: Txt;
  code?: CodeSnippet;
}

export interface ChannelGuide {
  id: PushChannelKind;
  nav: Txt;
  title: Txt;
  summary: Txt;
  badges: readonly Txt[];
  endpoint: string;
  steps: readonly ChannelStep[];
  callouts: readonly Callout[];
  payloadTitle: Txt;
  payload: string;
  extraCode?: readonly { title: Txt; code: string }[];
}

export interface ComparisonRow {
  kind: PushChannelKind;
  name: Txt;
  network: Txt;
  auth: Txt;
  bestFor: Txt;
}

const SENT_BY_ORVEX = 'HTTP request sent by Orvex';
const KEYWORD: CodeSnippet = { label: tx('必须添加的自定义关键词', 'Required custom keyword'), content: 'Orvex' };

export const CHANNEL_GUIDES: Record<PushChannelKind, ChannelGuide> = {
  FEISHU: {
    id: 'FEISHU',
    nav: tx('飞书机器人', 'Feishu / Lark'),
    title: tx('飞书 / Lark 机器人 Webhook 配置教程', 'Feishu / Lark Bot Webhook Setup'),
    summary: tx(
      '在飞书群里添加一个自定义机器人，把它的 Webhook 地址填入 Orvex，计划触发时消息会直接出现在群里和手机上。建议建一个只有你自己的群，当作私人提醒频道。',
      'Add a custom bot to a Feishu / Lark group and paste its webhook address into Orvex; plan alerts then land in the group and on your phone. A private one-person group makes a good personal alert channel.',
    ),
    badges: [tx('国内直连', 'Direct'), tx('免费', 'Free'), tx('必看：关键词设为 Orvex', 'Keyword: Orvex')],
    endpoint: 'https://open.feishu.cn/open-apis/bot/v2/hook/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    steps: [
      {
        title: tx('创建用于接收提醒的飞书群', 'Create a Feishu / Lark group for alerts'),
        body: tx('在飞书中新建一个群（可以只有你自己），专门用来接收交易计划提醒。', 'Create a new group (it may hold only you) that is used just for trade-plan alerts.'),
      },
      {
        title: tx('在群设置中添加「自定义机器人」', 'Add a Custom Bot in Group Settings'),
        body: tx('打开群设置 → 群机器人 → 添加机器人 → 自定义机器人，起一个名字（例如 Orvex 提醒）。', 'Open group settings → Bots → Add Bot → Custom Bot and give it a name (for example "Orvex alerts").'),
      },
      {
        title: tx('复制 Webhook 地址并设置安全关键词', 'Copy Webhook URL & configure security keyword'),
        body: tx(
          '复制机器人的 Webhook 地址；在安全设置中勾选「自定义关键词」并填写 Orvex（区分大小写）。不要开启「签名校验」。',
          'Copy the bot\'s webhook address; under security settings choose "Custom keywords" and enter Orvex (case-sensitive). Never enable signature verification.',
        ),
        code: { label: tx('必须添加的自定义关键词（Orvex 每条消息均以 [Orvex] 开头）', 'Required custom keyword (every Orvex message starts with [Orvex])'), content: 'Orvex' },
      },
      {
        title: tx('在 Orvex 中保存并测试推送', 'Save in Orvex and send a test alert'),
        body: tx('在推送通道中选择「飞书机器人 Webhook」，粘贴地址，添加后点「测试」，群里应收到一条测试消息。', 'In Push Channels choose "Feishu / Lark Webhook", paste the address, add it and press Test; the group should get a test message.'),
      },
    ],
    callouts: [
      {
        tone: 'warn',
        title: tx('切勿勾选「签名校验」', 'Do not enable Signature Verification'),
        body: tx(
          'Orvex 不发送 HMAC 时间戳或 sign 字段。开启签名后飞书会拒收消息，但仍可能返回 HTTP 200。',
          'Orvex sends no HMAC timestamp or sign fields. With signing on, Feishu rejects the message while it may still answer HTTP 200.',
        ),
      },
      {
        tone: 'tip',
        title: tx('国际版 Lark 地址说明', 'Lark international endpoint'),
        body: tx(
          '国际版 Lark 的机器人地址位于 open.larksuite.com 的 /open-apis/bot/v2/hook/ 下，填写方式完全相同。',
          'Lark (international) bot addresses live under /open-apis/bot/v2/hook/ on open.larksuite.com and work exactly the same way.',
        ),
      },
    ],
    payloadTitle: tx('Orvex 发送的飞书请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('FEISHU'),
  },
  DINGTALK: {
    id: 'DINGTALK',
    nav: tx('钉钉机器人', 'DingTalk'),
    title: tx('钉钉群自定义机器人 Webhook 配置教程', 'DingTalk Custom Robot Webhook Setup'),
    summary: tx(
      '在钉钉群中添加自定义机器人，用关键词 Orvex 作为安全设置，计划提醒会直接推送到群聊。',
      'Add a custom robot to a DingTalk group with the keyword Orvex as its security setting; plan alerts are posted straight into the chat.',
    ),
    badges: [tx('国内直连', 'Direct in CN'), tx('免费', 'Free'), tx('关键词：Orvex', 'Keyword: Orvex')],
    endpoint: 'https://oapi.dingtalk.com/robot/send?access_token=YOUR_ACCESS_TOKEN',
    steps: [
      { title: tx('打开或新建钉钉群', 'Open or create a DingTalk group'), body: tx('可以是只有你自己的群，也可以是团队群。', 'A group with only you in it works, as does a team room.') },
      { title: tx('添加「自定义」群机器人', 'Add a Custom Robot'), body: tx('群设置 → 智能群助手 → 添加机器人 → 自定义。', 'Group settings → Group assistant → Add robot → Custom.') },
      {
        title: tx('配置安全设置并复制 Webhook', 'Configure Security Settings & copy Webhook URL'),
        body: tx('安全设置选择「自定义关键词」并填写 Orvex，不要勾选「加签」；完成后复制 Webhook 地址。', 'Choose "Custom keywords" with Orvex as the security setting, leave "Signing" off, then copy the webhook address.'),
        code: KEYWORD,
      },
      { title: tx('在 Orvex 中配置并测试', 'Add to Orvex and test'), body: tx('选择「钉钉机器人 Webhook」，粘贴地址，添加后点「测试」。', 'Choose "DingTalk Webhook", paste the address, add it and press Test.') },
    ],
    callouts: [
      {
        tone: 'warn',
        title: tx('必须使用「自定义关键词：Orvex」，不要开启「加签」', 'Use Custom Keyword "Orvex" — do not enable Signing'),
        body: tx(
          'Orvex 不会附加 timestamp 或 sign 参数。关键词不符或开启加签时，钉钉返回 HTTP 200 和 errcode 310000，消息不会出现。',
          'Orvex appends no timestamp or sign parameters. With a wrong keyword or signing on, DingTalk answers HTTP 200 with errcode 310000 and no message appears.',
        ),
      },
      {
        tone: 'info',
        title: tx('钉钉频率限制说明', 'DingTalk rate limit'),
        body: tx(
          '每个机器人每分钟最多 20 条消息，超出后会被限流 10 分钟。请使用计划冷却或收盘确认来减少消息数量。',
          'Each robot takes at most 20 messages per minute and is throttled for 10 minutes beyond that. Use plan cooldowns or bar-close evaluation to keep the count down.',
        ),
      },
    ],
    payloadTitle: tx('Orvex 发送的钉钉请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('DINGTALK'),
  },
  WECOM: {
    id: 'WECOM',
    nav: tx('企业微信机器人', 'WeCom'),
    title: tx('企业微信群机器人 Webhook 配置教程', 'WeCom Group Bot Webhook Setup'),
    summary: tx(
      '企业微信群机器人无需关键词，地址中的 key 即是凭证；开启微信插件后，个人微信也能收到提醒。',
      'WeCom group bots need no keyword: the key in the address is the credential. With the WeChat plugin, alerts reach your personal WeChat too.',
    ),
    badges: [tx('国内直连', 'Direct in CN'), tx('无需关键词', 'No Keyword Needed'), tx('兼容微信插件', 'WeChat Plugin Compatible')],
    endpoint: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=YOUR_WEBHOOK_KEY',
    steps: [
      { title: tx('在企业微信打开一个「内部群」', 'Open an internal group in WeCom'), body: tx('外部群不能添加机器人，请使用内部群。', 'External groups cannot have bots; use an internal group.') },
      { title: tx('新建群机器人并复制 Webhook 地址', 'Create a group bot & copy Webhook URL'), body: tx('群设置 → 群机器人 → 添加 → 新创建一个机器人，复制其 Webhook 地址。', 'Group settings → Group bots → Add → create a new bot and copy its webhook address.') },
      { title: tx('（可选）开启个人微信同步接收', '(Optional) Forward to personal WeChat'), body: tx('在企业微信管理后台开启「微信插件」，用个人微信关注后即可在微信中收到群消息。', 'Enable the WeChat plugin in the WeCom admin console and follow it from personal WeChat to receive the group\'s messages there.') },
      { title: tx('在 Orvex 中添加并测试', 'Save in Orvex & test'), body: tx('选择「企业微信机器人 Webhook」，粘贴地址，添加后点「测试」。', 'Choose "WeCom Webhook", paste the address, add it and press Test.') },
    ],
    callouts: [
      {
        tone: 'info',
        title: tx('发送频率限制', 'Rate limit notice'),
        body: tx(
          '每个机器人每分钟最多 20 条消息。地址中的 key 可让任何人向群里发消息，请妥善保管。',
          'Each bot takes at most 20 messages per minute. The key in the address lets anyone post to the group, so keep it private.',
        ),
      },
    ],
    payloadTitle: tx('Orvex 发送的企业微信请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('WECOM'),
  },
  BARK: {
    id: 'BARK',
    nav: tx('Bark (iOS)', 'Bark (iOS)'),
    title: tx('Bark（iPhone / iPad 原生推送）配置教程', 'Bark (Native iOS Push) Setup'),
    summary: tx(
      'Bark 通过苹果 APNs 直接向 iPhone / iPad 推送通知，无需注册账号，也可以自建服务器。',
      'Bark delivers native notifications to iPhone and iPad through Apple\'s APNs, needs no account and can be self-hosted.',
    ),
    badges: [tx('原生 iOS APNs', 'Native iOS APNs'), tx('无需账号', 'No Account'), tx('可自建', 'Self-Hostable')],
    endpoint: 'https://api.day.app/YOUR_DEVICE_KEY/',
    steps: [
      { title: tx('在 App Store 安装 Bark 并允许通知', 'Install Bark from the App Store & allow notifications'), body: tx('首次打开时允许通知权限。', 'Allow notifications when it first opens.') },
      {
        title: tx('提取你的专属推送根地址', 'Copy your device push base URL'),
        body: tx('在 Bark 首页复制示例地址中到设备密钥为止的部分，不要带示例标题或正文。', 'From Bark\'s home screen copy the sample address only up to your device key, without the sample title or body.'),
        code: { label: tx('Bark 推送 URL 格式（将 YOUR_DEVICE_KEY 替换为你的密钥）', 'Bark push URL format (replace YOUR_DEVICE_KEY)'), content: 'https://api.day.app/YOUR_DEVICE_KEY/' },
      },
      { title: tx('在 Orvex 中添加并测试', 'Add to Orvex & test'), body: tx('选择「Bark (iOS 推送)」，粘贴地址并测试；手机上的通知归在「Orvex」分组下。', 'Choose "Bark (iOS Push)", paste the address and test; the phone groups the notification under "Orvex".') },
    ],
    callouts: [
      {
        tone: 'warn',
        title: tx('不要在 URL 后面附带标题文本，且务必使用 https://', 'Use https:// without trailing title/body path segments'),
        body: tx(
          '标题、正文和分组都通过 JSON POST 发送；Orvex 不跟随重定向，请填写最终的 https:// 地址。',
          'Title, body and group travel in a JSON POST; Orvex follows no redirects, so enter the final https:// address.',
        ),
      },
    ],
    payloadTitle: tx('Orvex 发送的 Bark 请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('BARK'),
  },
  TELEGRAM: {
    id: 'TELEGRAM',
    nav: tx('Telegram Bot', 'Telegram Bot'),
    title: tx('Telegram Bot 实时推送配置教程', 'Telegram Bot Alert Setup'),
    summary: tx(
      '创建一个 Telegram 机器人，用它的 Bot Token 和你的 Chat ID 接收提醒，可发到私聊、群组或频道。',
      'Create a Telegram bot and receive alerts through its bot token and your chat id, in a private chat, a group or a channel.',
    ),
    badges: [tx('全球可用', 'Global'), tx('私聊 / 群组 / 频道', 'DM / Group / Channel'), tx('Bot Token + Chat ID', 'Bot Token + Chat ID')],
    endpoint: 'https://api.telegram.org/bot<BOT_TOKEN>/sendMessage',
    steps: [
      {
        title: tx('通过 @BotFather 创建机器人并获取 Bot Token', 'Create a bot via @BotFather to get Bot Token'),
        body: tx(
          '向 @BotFather 发送 /newbot，选择一个以 bot 结尾的用户名，复制它给出的 HTTP API Token（数字、冒号和字母，例如 123456789:AAE…）。',
          'Send /newbot to @BotFather, choose a user name ending in "bot" and copy the HTTP API token it gives (a number, a colon and letters, such as 123456789:AAE…).',
        ),
      },
      {
        title: tx('【必做】激活与机器人的对话', 'Required: Start a chat with your new bot'),
        body: tx('打开与机器人的对话并点击「Start」，否则机器人无法给你发消息。发到群组时请把机器人加入群并允许发言。', 'Open the chat with your bot and press Start, or it cannot message you. For a group, add the bot and let it post.'),
      },
      {
        title: tx('查询你的 Chat ID', 'Find your Chat ID'),
        body: tx(
          '给机器人发一条消息后，在浏览器打开下面的 getUpdates 地址，找到 "chat":{"id": ...}。私聊是正整数，超级群组和频道以 -100 开头。',
          'After sending the bot a message, open the getUpdates address below in a browser and read "chat":{"id": ...}. Private chats are positive integers; supergroups and channels begin with -100.',
        ),
        code: { label: tx('获取 Chat ID 的官方接口地址（替换 Token 后在浏览器打开）', 'Official Telegram getUpdates URL (replace token & open in browser)'), content: 'https://api.telegram.org/bot<BOT_TOKEN>/getUpdates' },
      },
      { title: tx('在 Orvex 中填写 Token 与 Chat ID 并测试', 'Enter Token & Chat ID in Orvex and test'), body: tx('选择「Telegram Bot」，填写 Bot Token 与 Chat ID，添加后点「测试」。', 'Choose "Telegram Bot", enter the bot token and chat id, add the channel and press Test.') },
    ],
    callouts: [
      {
        tone: 'warn',
        title: tx('常见失败原因：未点 Start 或网络不可达', 'Common failures: missing /start or network reachability'),
        body: tx(
          '机器人在你点 Start 之前不能发起私聊，会得到 HTTP 400/403；getUpdates 结果为空时再给机器人发一条消息；Bot API 主机必须在 8 秒超时内应答。',
          'A bot cannot open a private chat before you press Start (HTTP 400/403); an empty getUpdates result needs another message to the bot; the Bot API host must answer within the 8-second timeout.',
        ),
      },
    ],
    payloadTitle: tx('Orvex 发送的 Telegram 请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('TELEGRAM'),
  },
  DISCORD: {
    id: 'DISCORD',
    nav: tx('Discord Webhook', 'Discord Webhook'),
    title: tx('Discord 频道 Webhook 配置教程', 'Discord Channel Webhook Setup'),
    summary: tx('在 Discord 文字频道创建 Webhook，一步即可接收提醒；不同品种可以用不同频道。', 'Create a webhook in a Discord text channel and alerts arrive in one step; different symbols can use different channels.'),
    badges: [tx('全球可用', 'Global'), tx('一步配置', 'One-Step Setup'), tx('多频道', 'Multi-Channel')],
    endpoint: 'https://discord.com/api/webhooks/123456789012345678/YOUR_WEBHOOK_TOKEN',
    steps: [
      { title: tx('选择或创建一个 Discord 服务器与文字频道', 'Choose or create a Discord server & text channel'), body: tx('例如新建频道 #orvex-alerts。', 'For example a new channel #orvex-alerts.') },
      { title: tx('创建 Webhook 并复制链接', 'Create a Webhook and copy its URL'), body: tx('频道设置 → 整合 → Webhook → 新建 Webhook → 复制 Webhook URL。', 'Channel settings → Integrations → Webhooks → New Webhook → Copy Webhook URL.') },
      { title: tx('在 Orvex 中添加并开启手机端频道通知', 'Add to Orvex & enable mobile notifications'), body: tx('粘贴地址并测试；在手机 Discord 中把该频道的通知设为「所有消息」。', 'Paste the address and test; in Discord on your phone set the channel\'s notifications to "All messages".') },
    ],
    callouts: [
      {
        tone: 'tip',
        title: tx('Discord 返回 HTTP 204 即为成功', 'HTTP 204 means success'),
        body: tx('204 No Content 表示已送达。Webhook 地址本身就是凭证，请勿公开。', '204 No Content counts as delivered. The webhook address itself is the credential; keep it private.'),
      },
    ],
    payloadTitle: tx('Orvex 发送的 Discord 请求格式', SENT_BY_ORVEX),
    payload: sampleRequestText('DISCORD'),
  },
  WEBHOOK: {
    id: 'WEBHOOK',
    nav: tx('自定义 JSON Webhook', 'Custom JSON Webhook'),
    title: tx('自定义 JSON Webhook 接入与开发指南', 'Custom JSON Webhook Developer Guide'),
    summary: tx(
      '把结构化的信号 JSON 发到你自己的端点：脚本、n8n、Zapier、Home Assistant 或你的机器人都可以接收。',
      'Send the structured signal JSON to your own endpoint: scripts, n8n, Zapier, Home Assistant or your own bots can take it from there.',
    ),
    badges: [tx('结构化信号 JSON', 'Structured Signal JSON'), tx('Bearer 鉴权', 'Bearer Auth'), tx('自动化就绪', 'Automation Ready')],
    endpoint: 'https://example.com/orvex-alert\nhttp://127.0.0.1:9000/orvex-alert',
    steps: [
      {
        title: tx('准备一个可接收 HTTP POST JSON 的端点', 'Prepare an HTTP POST JSON endpoint'),
        body: tx('端点需在 8 秒内返回任意 2xx 状态码；Orvex 不跟随重定向。', 'The endpoint must answer any 2xx status within 8 seconds; Orvex follows no redirects.'),
      },
      {
        title: tx('（推荐）配置 Bearer 密钥进行来源鉴权', '(Recommended) Set a Bearer secret for authentication'),
        body: tx('填写 Bearer 密钥后，每个 POST 都带有 "Authorization: Bearer <密钥>"，你的端点据此拒绝陌生请求。', 'With a Bearer secret, every POST carries "Authorization: Bearer <secret>", so your endpoint can refuse strangers.'),
      },
      {
        title: tx('解析结构化 signal 字段与测试推送', 'Parse the structured signal payload & test pings'),
        body: tx('真实触发时 "signal" 字段包含完整的信号记录；「测试」按钮发送的 "signal" 为 null。', 'A real trigger fills "signal" with the full signal record; the Test button sends "signal": null.'),
      },
      {
        title: tx('本地 30 秒快速联调', '30-second local verification'),
        body: tx(
          '运行下方任一接收示例，在 Orvex 中填写 http://127.0.0.1:9000/orvex-alert 与相同的密钥，点击「测试」即可在终端看到推送。',
          'Run one of the receivers below, enter http://127.0.0.1:9000/orvex-alert and the same secret in Orvex, press Test and watch the push arrive in your terminal.',
        ),
      },
    ],
    callouts: [
      {
        tone: 'tip',
        title: tx('幂等去重与字段枚举说明', 'Idempotency & enum values'),
        body: tx(
          'signal.signal.kind 取值 ENTRY、STOP_LOSS、TAKE_PROFIT 或 EXIT_INDETERMINATE；side 为 LONG 或 SHORT；请按 signal.id 去重。',
          'signal.signal.kind is ENTRY, STOP_LOSS, TAKE_PROFIT or EXIT_INDETERMINATE; side is LONG or SHORT; deduplicate by signal.id.',
        ),
      },
      {
        tone: 'warn',
        title: tx('公网地址请务必使用 HTTPS，且不要直接用于无人值守实盘下单', 'Always use HTTPS over public networks & handle execution safely'),
        body: tx(
          '公网传输请使用 HTTPS 保护密钥；提醒可能延迟或丢失，自动下单前请加入你自己的风控与人工确认。',
          'Use HTTPS on public networks to protect the secret; alerts can be late or lost, so add your own risk checks and confirmation before any automated order.',
        ),
      },
    ],
    payloadTitle: tx('真实触发时的 HTTP 请求与完整 JSON 结构', 'Full HTTP request & JSON payload on live trigger'),
    payload: sampleRequestText('WEBHOOK'),
    extraCode: [
      { title: tx('Python 3 零依赖接收测试服务（保存为 webhook_demo.py 运行）', 'Zero-dependency Python 3 test receiver (webhook_demo.py)'), code: PYTHON_RECEIVER },
      { title: tx('Node.js 零依赖接收测试服务（保存为 webhook_demo.mjs 运行）', 'Zero-dependency Node.js test receiver (webhook_demo.mjs)'), code: NODE_RECEIVER },
    ],
  },
};

export const KEYWORD_AUTH = tx('需设关键词 Orvex（勿开加签）', 'Keyword "Orvex", no signing');

export const CHANNEL_COMPARISON: readonly ComparisonRow[] = [
  { kind: 'FEISHU', name: tx('飞书机器人', 'Feishu / Lark'), network: tx('国内外均快', 'Fast in CN & Global'), auth: KEYWORD_AUTH, bestFor: tx('单人私密群，手机秒收提醒', 'Fast mobile alerts via a private 1-person group') },
  { kind: 'DINGTALK', name: tx('钉钉机器人', 'DingTalk'), network: tx('国内极速', 'Fast in China'), auth: KEYWORD_AUTH, bestFor: tx('日常使用钉钉的用户与团队群', 'Daily DingTalk users and team rooms') },
  { kind: 'WECOM', name: tx('企业微信机器人', 'WeCom'), network: tx('国内极速', 'Fast in China'), auth: tx('URL 自带 key，无需额外关键词', 'Key embedded in URL'), bestFor: tx('通过微信插件在微信里收提醒', 'Receive alerts inside WeChat via WeCom plugin') },
  { kind: 'BARK', name: tx('Bark (iOS)', 'Bark (iOS Push)'), network: tx('直连 / 可自建', 'Direct / Self-hostable'), auth: tx('Device Key 嵌入地址', 'Device Key in URL'), bestFor: tx('极简原生 iOS APNs 推送', 'Minimalist native iOS APNs push notifications') },
  { kind: 'TELEGRAM', name: tx('Telegram Bot', 'Telegram Bot'), network: tx('全球（需能访问 Bot API）', 'Global (Bot API must be reachable)'), auth: tx('Bot Token + Chat ID', 'Bot Token + Chat ID'), bestFor: tx('机器人私聊或频道广播，适合加密货币', 'Private bot DM or channel broadcast for crypto') },
  { kind: 'DISCORD', name: tx('Discord Webhook', 'Discord Webhook'), network: tx('全球（需能访问 Discord）', 'Global (Discord must be reachable)'), auth: tx('Webhook URL 内含令牌', 'Webhook URL token'), bestFor: tx('按品种分频道或社区提醒房间', 'Per-symbol channels or community alert rooms') },
  { kind: 'WEBHOOK', name: tx('自定义 JSON Webhook', 'Custom JSON Webhook'), network: tx('本机 / 局域网 / HTTPS', 'Local / LAN / HTTPS'), auth: tx('可选 Authorization: Bearer', 'Optional Bearer token'), bestFor: tx('脚本、n8n、Zapier、Home Assistant 与机器人', 'Scripts, n8n, Zapier, Home Assistant & bots') },
];

export const DELIVERY_FLOW: readonly { num: string; title: Txt; line: Txt }[] = [
  { num: '01', title: tx('本机行情监控', 'Local Market Feed'), line: tx('Orvex 在你的电脑上接收实时行情并评估计划。', 'Orvex takes live market data on your computer and evaluates your plans.') },
  { num: '02', title: tx('触发交易计划', 'Plan Signal Fires'), line: tx('入场、止损或止盈条件满足，生成一条信号。', 'An entry, stop-loss or take-profit condition is met and a signal is recorded.') },
  { num: '03', title: tx('异步直连派发', 'Direct HTTP POST'), line: tx('向每个已启用通道直接发送 HTTP POST（8 秒超时，不跟随重定向）。', 'A direct HTTP POST goes to every enabled channel (8s timeout, no redirects).') },
  { num: '04', title: tx('手机 / 脚本秒收', 'Mobile & Automation'), line: tx('手机、群聊或你的脚本几乎同时收到提醒。', 'Your phone, chat group or script gets the alert moments later.') },
];

export const CHECKLIST: readonly { lead: Txt; text: Txt }[] = [
  { lead: tx('1. 使用 Orvex 桌面端：', '1. Run the Orvex Desktop App: '), text: tx('推送由桌面程序发出，浏览器预览中不可用。', 'pushes are sent by the desktop program, not from a browser preview.') },
  { lead: tx('2. 添加通道并点「测试」：', '2. Add a Channel & Click Test: '), text: tx('确认手机或脚本能收到测试推送。', 'make sure your phone or script receives the test push.') },
  { lead: tx('3. 创建并启用交易计划：', '3. Enable at Least One Trade Plan: '), text: tx('只有启用中的计划会触发推送。', 'only enabled plans send alerts.') },
  { lead: tx('4. 保持应用驻留托盘：', '4. Keep Orvex Running in Tray: '), text: tx('关闭主窗口后 Orvex 会在托盘中继续监控。', 'after the main window closes Orvex keeps monitoring from the tray.') },
];

export const TROUBLESHOOTING: readonly { q: Txt; a: Txt }[] = [
  {
    q: tx('测试显示已发送，但飞书或钉钉里没有消息？', 'Test says sent, but no message appears in Feishu or DingTalk?'),
    a: tx(
      '机器人的安全设置拒收了消息：请把自定义关键词精确设为 Orvex 并关闭签名 / 加签。两个平台经常以 HTTP 200 加 JSON 错误码的方式拒收。',
      'The bot\'s security rule rejected the text: set the custom keyword to exactly Orvex and turn signing off. Both platforms often answer HTTP 200 with an error code in the JSON.',
    ),
  },
  {
    q: tx('Telegram 为什么返回 HTTP 400 或 HTTP 403？', 'Why does Telegram fail with HTTP 400 or HTTP 403?'),
    a: tx(
      '先点 Start 并给机器人发一条消息；群组中确保机器人仍在群内且有发言权限；群组 Chat ID 需保留负号和 -100 前缀；去掉 Token 中的空格。',
      'Press Start and message the bot first; keep the bot in the group with posting rights; keep the minus sign and -100 prefix of group chat ids; trim spaces in the token.',
    ),
  },
  {
    q: tx('为什么出现 HTTP 301 / 302 / 307 / 308？', 'Why am I getting HTTP 301 / 302 / 307 / 308?'),
    a: tx('为保护凭证，Orvex 不自动跟随重定向。请填写最终地址（https://，不要用短链接）。', 'Automatic redirects are disabled for credential safety. Enter the final address (https://, no short links).'),
  },
  {
    q: tx('推送提示超时或网络错误？', 'Push fails with timeout or network error?'),
    a: tx('每次推送 8 秒超时。请检查目标是否可达、防火墙、监听端口与证书。', 'Each delivery times out after 8 seconds. Check reachability, the firewall, the listening port and certificates.'),
  },
  {
    q: tx('关闭 Orvex 主窗口后还会推送吗？', 'Do alerts keep firing after I close the main Orvex window?'),
    a: tx(
      '会。只要有启用中的计划，窗口会隐藏到托盘继续监控；退出程序、睡眠、关机或断网会停止监控。',
      'Yes, while active plans exist the window hides to the tray and monitoring goes on; quitting, sleep, shutdown or losing the network stop it.',
    ),
  },
  {
    q: tx('可以同时启用多个通道吗？', 'Can I enable multiple channels at once?'),
    a: tx(
      '可以，任意组合。提醒会异步发往每个已启用通道，一个通道失败不会影响桌面通知和其他通道。',
      'Yes, any combination. Alerts go asynchronously to every enabled channel, and one failure blocks neither the desktop notification nor the other channels.',
    ),
  },
  {
    q: tx('为什么提示推送通道仅在桌面端生效？', 'Why does it say push channels require the desktop app?'),
    a: tx(
      '推送由桌面程序的本机进程发出，不受浏览器跨域限制，并能在托盘中持续监控。请运行桌面应用，而不是浏览器预览。',
      'Outbound pushes are sent by the desktop program\'s native process, free of the browser\'s cross-origin limits and able to monitor from the tray. Run the desktop app instead of a browser preview.',
    ),
  },
];

export const SECURITY_NOTES: readonly Callout[] = [
  {
    tone: 'info',
    title: tx('100% 本机直连，零中转服务器', '100% direct from your device — zero relay server'),
    body: tx('每个请求都从你的电脑直接发往平台，User-Agent 为 "Orvex-Alerts/0.1"。', 'Every request goes from your computer straight to the platform, with the user agent "Orvex-Alerts/0.1".'),
  },
  {
    tone: 'warn',
    title: tx('本地明文存储边界与凭证保护', 'Local plaintext storage & credential hygiene'),
    body: tx(
      'Bot Token、内含密钥的 Webhook 地址和 Bearer 密钥保存在本机 SQLite 数据库中，没有应用层加密或系统钥匙串保护。请开启登录保护与磁盘加密，勿分享含密钥的截图。',
      'Bot tokens, webhook addresses with embedded keys and Bearer secrets are stored in the local SQLite database without application-level encryption or keychain. Use login protection and disk encryption and do not share screenshots that show them.',
    ),
  },
  {
    tone: 'tip',
    title: tx('本地备份自动排除全部推送凭证', 'Workspace backups automatically exclude all push secrets'),
    body: tx('工作区备份不包含任何推送通道及其凭证，迁移后需要重新添加。', 'Workspace backups carry no push channels or their credentials; add them again after moving.'),
  },
  {
    tone: 'warn',
    title: tx('提醒不等于下单，且无法保证 100% 送达', 'Alerts never execute orders and are best-effort'),
    body: tx('Orvex 只发送提醒，从不代你下单；网络或平台故障可能导致延迟或丢失。', 'Orvex only sends alerts and never places orders; network or platform trouble can delay or lose them.'),
  },
];

export const SECTION_TITLES: Record<'OVERVIEW' | 'TROUBLESHOOTING' | 'SECURITY', Txt> = {
  OVERVIEW: tx('总览与工作原理', 'Overview & Architecture'),
  TROUBLESHOOTING: tx('常见问题与排障', 'Troubleshooting & FAQ'),
  SECURITY: tx('隐私与安全须知', 'Privacy & Security'),
};

export function pushSectionTitle(section: PushGuideSection): Txt {
  if (section === 'OVERVIEW' || section === 'TROUBLESHOOTING' || section === 'SECURITY') return SECTION_TITLES[section];
  return CHANNEL_GUIDES[section].nav;
}
