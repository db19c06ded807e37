// Copying and saving review documents. Inside the desktop shell a file goes to the
// user's download folder through the core, which answers where it landed; a plain
// browser preview gets an ordinary browser download and no path.

import * as api from '../commands';
import { isDesktopShell } from '../platform';

/** Saves the text; answers the saved path in the shell, null for a browser download. */
export async function saveReviewFile(filename: string, contents: string): Promise<string | null> {
  if (isDesktopShell()) {
    const saved = await api.saveTextDownload(filename, contents);
    return typeof saved['path'] === 'string' ? saved['path'] : null;
  }
  const url = URL.createObjectURL(new Blob([contents], { type: 'application/json' }));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = filename;
    a.click();
  } finally {
    // The click has handed the blob to the download; the address is no longer needed.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return null;
}

export async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('clipboard is not available');
  await navigator.clipboard.writeText(text);
}

export const revealSavedFile = (path: string): Promise<void> => api.revealSavedFile(path);
