// The Chinese texts the shell's workspace and watchlist operations hand back: the toasts
// after an import or a formula change, and the name a duplicated formula starts with.

export const zhOperations = {
  'wlImport.newGroup': '已导入 {n} 个标的到「{name}」',
  'wlImport.merged': '已向「{name}」新增 {n} 个标的',
  'customFormula.saved': '自编指标「{name}」已保存',
  'customFormula.deleted': '已删除自编指标',
  'customFormula.copyName': '{name} 副本',
} as const;
