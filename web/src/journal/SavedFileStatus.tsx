// The status line under the journal's export buttons: what the last copy or save did and,
// after a save, the way to the file. Both dialogs show it; each keeps its own class prefix.

import { coreErrorText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import { revealSavedFile } from './review_files';

export interface SavedFileStatusProps {
  /** Class prefix of the dialog ("airev", "jdm"). */
  prefix: string;
  message: string | null;
  savedPath: string | null;
  onMessage: (text: string) => void;
}

export function SavedFileStatus({ prefix, message, savedPath, onMessage }: SavedFileStatusProps) {
  const { t } = usePreferences();
  if (!message) return null;
  return (
    <div className={`${prefix}-status-bar`} role="status">
      <span className={`${prefix}-status-text`}>{message}</span>
      {savedPath && (
        <button type="button" className={`qx-btn ${prefix}-reveal`} onClick={() => void revealSavedFile(savedPath).catch((e: unknown) => onMessage(coreErrorText(e, t)))}>
          {t('journal.showInFolder')}
        </button>
      )}
    </div>
  );
}
