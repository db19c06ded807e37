// Official pages leave the program only as https:// addresses: in the desktop shell
// through its URL opener (which checks its own allow-list), in a plain browser as a new
// tab that gets neither the opener nor a referrer.

export type LinkOutcome = 'ignored' | 'opened' | 'failed';

export interface LinkOpeners {
  desktop: boolean;
  openUrl: (url: string) => Promise<void>;
  openTab: (url: string) => void;
}

export function isHttpsLink(url: string): boolean {
  return /^https:\/\//i.test(url);
}

export async function openOfficialLink(url: string, openers: LinkOpeners): Promise<LinkOutcome> {
  if (!isHttpsLink(url)) return 'ignored';
  if (!openers.desktop) {
    openers.openTab(url);
    return 'opened';
  }
  try {
    await openers.openUrl(url);
    return 'opened';
  } catch {
    return 'failed';
  }
}
