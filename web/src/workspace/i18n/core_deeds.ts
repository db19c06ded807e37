// What the trader was doing when the core refused one of the page's calls, by the call:
// the refusals that name a command and its argument are worded by this instead ("The
// layout could not be saved: ..."), and a member of a record by what it holds ("The
// name"), so that no screen speaks of commands, arguments or member names.
//
//   deedKey('save_workspace_layout')   // 'deed.layout'
//   fieldKey('payloadJson')            // 'field.payloadJson'

/** The calls by the deed they serve; the first pattern that takes a command's name decides. */
const DEEDS: readonly (readonly [RegExp, string])[] = [
  [/^import_workspace_backup$/, 'deed.backupRead'],
  [/^export_workspace_backup$/, 'deed.backupWrite'],
  [/^save_workspace_layout$/, 'deed.layout'],
  [/^delete_workspace_layout$/, 'deed.layoutDelete'],
  [/workspace_layout/, 'deed.layouts'],
  [/^(fetch_bars|fetch_earlier_chart_page|snapshot_session_bars|subscribe_live_chart_stream|close_chart_session|get_adjustment_scale|fetch_bridge_studies)/, 'deed.chart'],
  [/indicator/, 'deed.indicators'],
  [/^list_trade_plans$|^get_trade_plan/, 'deed.plans'],
  [/trade_plan|plan_/, 'deed.plan'],
  [/watchlist_(group|flag|section)/, 'deed.watchlist'],
  [/journal/, 'deed.journal'],
  [/drawing/, 'deed.drawings'],
  [/notification|push/, 'deed.push'],
  [/provider|proxy|endpoint|bridge/, 'deed.sources'],
  [/quote|watchlist/, 'deed.quotes'],
];

/** The dictionary key of the deed a call served; a general one for a call not listed. */
export function deedKey(command: string): string {
  for (const [pattern, key] of DEEDS) if (pattern.test(command)) return key;
  return 'deed.request';
}

const FIELDS: ReadonlySet<string> = new Set(['name', 'id', 'symbols', 'payloadJson', 'shortName', 'description', 'thesis', 'tags', 'notes', 'note', 'configJson', 'text']);

/** The dictionary key of what a record's member holds, by the member's name. */
export function fieldKey(field: string): string {
  return FIELDS.has(field) ? `field.${field}` : 'field.other';
}
