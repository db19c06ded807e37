// The English texts of the watchlist panel, its import dialog and the search's
// comparison marks; same keys, same order and same placeholders as the Chinese part.

import type { zhWatchlist } from './watchlist.zh';

export const enWatchlist: Readonly<Record<keyof typeof zhWatchlist, string>> = {
  'watchlist.defaultCryptoCore': 'Crypto Majors',
  'watchlist.defaultUsTech': 'US Tech',
  'watchlist.defaultCnCore': 'China A-Share Core',

  'watchlist.flagRed': 'Red flag',
  'watchlist.flagYellow': 'Yellow flag',
  'watchlist.flagGreen': 'Green flag',
  'watchlist.flagBlue': 'Blue flag',
  'watchlist.flagCycle': '{flag} (click to cycle)',
  'watchlist.flagAdd': 'Click to flag',
  'watchlist.flagAria': 'Flag symbol',
  'watchlist.activePlans': '{n} active trade plan(s)',
  'watchlist.flagFilter': 'Filter by flag',
  'watchlist.flagAll': 'All ({n})',
  'watchlist.sortDescending': 'descending',
  'watchlist.sortAscending': 'ascending',
  'watchlist.importTooltip': 'Import TradingView Watchlist',
  'watchlist.sectionPlaceholder': 'Section title (empty to clear)',
  'watchlist.changeMetric': 'Change metric',
  'watchlist.ranked': 'Ranked {n}/{total}',
  'watchlist.editSection': 'Edit section header',
  'watchlist.addSection': 'Add section header',
  'watchlist.noQuote': 'No quote',
  'watchlist.closeShort': 'Cls {price}',
  'watchlist.feedFailed': 'ERR',
  'watchlist.feedStale': 'Stale',

  'watchlist.searchMain': 'Main',
  'watchlist.searchCompared': '✓ Compared · Remove',
  'watchlist.comparedList': 'Compared ({n}/{max})',
  'watchlist.removeComparisonAria': 'Remove comparison {code}',
  'watchlist.removeComparison': 'Remove {code}',
  'watchlist.clearComparisons': 'Clear all',

  'watchlistImport.title': 'Import TradingView Watchlist',
  'watchlistImport.help':
    'Upload a TradingView .txt/.csv export or paste comma/newline-separated tickers (recognizes BINANCE:BTCUSDT, .P perpetuals, NASDAQ:NVDA, SSE:600519, and ###Section headers).',
  'watchlistImport.chooseFile': 'Choose .txt / .csv file',
  'watchlistImport.sampleCrypto': 'Crypto Core',
  'watchlistImport.sampleUs': 'US Tech',
  'watchlistImport.sampleCn': 'CN',
  'watchlistImport.defaultGroupName': 'TradingView Import',
  'watchlistImport.fallbackGroupName': 'Imported',
  'watchlistImport.asNewGroup': 'Create new group',
  'watchlistImport.newGroupPlaceholder': 'New group name',
  'watchlistImport.appendTo': 'Append to "{name}"',
  'watchlistImport.cancel': 'Cancel',
  'watchlistImport.confirm': 'Import {n} symbol(s)',
  'watchlistImport.emptyPreview': 'Paste tickers below for live preview',
  'watchlistImport.parsed': 'Parsed {n} symbol(s)',
  'watchlistImport.sections': '{n} section(s)',
  'watchlistImport.skipped': '{n} skipped',
};
