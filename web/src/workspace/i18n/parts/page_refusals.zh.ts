// The Chinese texts of the page's own refusals, which the core never sends: the bridge's
// (the core is gone, the page runs outside the shell, a call cannot go) and what a screen
// says of a failure it has no text for. Same keys, same order and same placeholders as
// the English part.

export const zhPageRefusals = {
  'coreError.connectionClosed': '与核心的连接已断开',
  'coreError.notInShell': '未在桌面外壳中运行',
  'coreError.callNotSent': '无法发送对命令 {command} 的调用',
  'coreError.callTooLarge': '对命令 {command} 的调用超过 100 MiB 上限，未发送',

  'coreError.unknown': '操作未能完成（代码：{code}）',
  'coreError.unknownText': '操作未能完成',
} as const;
