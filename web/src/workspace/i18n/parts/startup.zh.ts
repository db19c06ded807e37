// The Chinese texts of the pages shown around the workspace: the error view, the
// storage-error page, the page notices and the notice of a lost connection.

export const zhStartup = {
  'startup.errorTitle': '界面遇到意外错误',
  'startup.errorBody': '你的本地数据库、自选列表、画线与交易计划不会因此丢失。可以立即重新加载界面恢复使用。',
  'startup.errorReload': '重新加载应用',
  'startup.errorCopy': '复制错误详情',
  'startup.errorCopied': '✓ 已复制错误信息',
  'startup.errorDetails': '技术详情（提交反馈前请勿包含个人密钥）',
  'startup.storageTitle': '无法打开本地数据库',
  'startup.storageBody': '请检查文件权限与可用空间，然后重新打开 Orvex。',
  'startup.dismissNotice': '关闭通知',
  'startup.coreLostTitle': 'Orvex 已停止或已重新启动',
  'startup.coreLostBody': '此页面已无法连接 Orvex。请在浏览器中重新打开 Orvex 启动时在终端打印的地址（以“[Orvex] open http://127.0.0.1:”开头的那一行）。工作区已保存，不会丢失。',
} as const;
