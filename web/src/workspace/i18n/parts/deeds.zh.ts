// The Chinese texts of what the trader was doing when the core refused a call, and the
// page's own wording of the refusals whose English names the call and its arguments: a
// refusal speaks of the layout, the backup file or the chart, never of commands. Same
// keys, same order and same placeholders as the English part.

export const zhDeeds = {
  'deed.chart': '图表未能载入',
  'deed.layout': '布局未能保存',
  'deed.layoutDelete': '布局未能删除',
  'deed.layouts': '布局未能读取',
  'deed.backupRead': '备份文件无法读取',
  'deed.backupWrite': '备份未能生成',
  'deed.plans': '交易计划未能读取',
  'deed.plan': '交易计划未能保存',
  'deed.watchlist': '自选列表未能更新',
  'deed.journal': '交易日志未能更新',
  'deed.drawings': '画线未能保存',
  'deed.indicators': '指标未能计算',
  'deed.push': '推送渠道未能更新',
  'deed.sources': '数据源设置未能更新',
  'deed.quotes': '报价未能更新',
  'deed.request': '请求未能执行',

  'field.name': '名称',
  'field.id': '标识',
  'field.symbols': '标的列表',
  'field.payloadJson': '布局内容',
  'field.shortName': '简称',
  'field.description': '说明',
  'field.thesis': '交易理由',
  'field.tags': '标签',
  'field.notes': '备注',
  'field.note': '备注',
  'field.configJson': '渠道设置',
  'field.text': '文字',
  'field.other': '一项内容',

  // The refusals that name the call, worded by the deed.
  'deedRefusal.invalidArgs': '{deed}：{detail}',
  'deedRefusal.invalidCallArgs': '{deed}：{detail}',
  'deedRefusal.commandFailed': '{deed}：{detail}',
  'deedRefusal.commandNotAvailable': '{deed}：程序尚在启动，请稍后再试',
  'deedRefusal.tooManyUnanswered': '{deed}：本窗口仍有 {limit} 个请求在等待应答，请等它们应答后再试',
  'deedRefusal.tooManyUnansweredInAll': '{deed}：所有窗口共有 {limit} 个请求在等待应答，请等它们应答后再试',
  'deedRefusal.laneFull': '{deed}：本窗口同类的 {limit} 个请求仍在排队，请等它们应答后再试',
  'deedRefusal.memberNameTooLong': '{field}超过 {limit} 字节，名称最多 {limit} 字节',
  'deedRefusal.memberTextTooLong': '{field}超过 {limit} 字节，文字最多 {limit} 字节',
  'deedRefusal.layoutTooLarge': '{field}超过 {limit} 字节，工作区布局最多 {limit} 字节',
  'deedRefusal.channelSettingsTooLarge': '{field}超过 {limit} 字节，通知渠道设置最多 {limit} 字节',
  // Words of a library or of the system, which the page cannot put in its language.
  'deedRefusal.words': '操作未能完成：{words}',
} as const;
