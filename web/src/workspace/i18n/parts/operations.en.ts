// The English texts of the shell's workspace and watchlist operations; same keys, same
// order and same placeholders as the Chinese part.

import type { zhOperations } from './operations.zh';

export const enOperations: Readonly<Record<keyof typeof zhOperations, string>> = {
  'wlImport.newGroup': 'Imported {n} symbol(s) into "{name}"',
  'wlImport.merged': 'Added {n} symbol(s) to "{name}"',
  'customFormula.saved': 'Saved custom formula "{name}"',
  'customFormula.deleted': 'Deleted custom formula',
  'customFormula.copyName': '{name} Copy',
};
