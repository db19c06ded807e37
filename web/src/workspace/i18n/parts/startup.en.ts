// The English texts of the startup pages; same keys, same order and same placeholders
// as the Chinese part.

import type { zhStartup } from './startup.zh';

export const enStartup: Readonly<Record<keyof typeof zhStartup, string>> = {
  'startup.errorTitle': 'Something went wrong in the interface',
  'startup.errorBody': 'Your local database, watchlists, drawings, and trade plans remain safely stored. Reload the interface to continue.',
  'startup.errorReload': 'Reload App',
  'startup.errorCopy': 'Copy Error Details',
  'startup.errorCopied': '✓ Copied details',
  'startup.errorDetails': 'Technical details',
  'startup.storageTitle': 'Local database could not be opened',
  'startup.storageBody': 'Check file permissions and available disk space, then reopen Orvex.',
  'startup.dismissNotice': 'Dismiss notification',
  'startup.coreLostTitle': 'Orvex stopped or restarted',
  'startup.coreLostBody': 'This page can no longer reach Orvex. Open the address that Orvex printed in its terminal when it started (the line beginning "[Orvex] open http://127.0.0.1:") again in your browser. Your workspace is saved; nothing is lost.',
};
