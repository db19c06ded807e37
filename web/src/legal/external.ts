// Opening an address outside the program: the desktop shell's URL opener, or a new
// browser tab when the page runs without the shell (the browser preview).

import { isDesktopShell, isOpenableUrl, openUrl } from '../platform';

export async function openExternal(url: string): Promise<void> {
  if (!isOpenableUrl(url)) throw new Error('only https:// and mailto: addresses can be opened');
  if (isDesktopShell()) {
    await openUrl(url);
    return;
  }
  // With "noopener" the browser answers null even when the tab opened.
  window.open(url, '_blank', 'noopener,noreferrer');
}
