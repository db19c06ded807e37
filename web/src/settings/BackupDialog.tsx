// The backup dialog: the core packs the user's research into one JSON file (never keys
// or push settings), the front end adds its three local entries, saves the file into
// Downloads and can show it in the file manager. A chosen file is checked before it
// goes anywhere, previewed, and merged only on confirmation.

import { useCallback, useEffect, useRef, useState, type ChangeEvent } from 'react';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { coreErrorText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  applyFrontendPrefs,
  backupFileName,
  collectFrontendPrefs,
  exportSummary,
  FRONTEND_PREFS_RESTORED_EVENT,
  listLength,
  parseBackupFile,
  restoreStatus,
  savedStatus,
  type BackupPayload,
} from './backup';
import { pageStorage } from '../platform/storage';
import './settings.css';

export interface BackupDialogProps {
  open: boolean;
  onClose: () => void;
  onRestored: () => void;
}

export function BackupDialog({ open, onClose, onRestored }: BackupDialogProps) {
  const { locale, t } = usePreferences();
  // Kept while the shell stays mounted, across openings of the dialog.
  const [includeSnapshots, setIncludeSnapshots] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [pending, setPending] = useState<{ payload: BackupPayload; name: string } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const localeRef = useRef(locale);
  localeRef.current = locale;
  // A refusal is worded in the language of the moment it arrives, as the statuses are.
  const words = useRef(t);
  words.current = t;
  const messageOf = (e: unknown) => coreErrorText(e, words.current);

  useEffect(() => {
    if (open) return;
    setError(null);
    setStatus(null);
    setSavedPath(null);
    setPending(null);
  }, [open]);

  const onExport = useCallback(async () => {
    setBusy(true);
    setError(null);
    setStatus(null);
    setSavedPath(null);
    try {
      const payload = await api.exportWorkspaceBackup(includeSnapshots);
      const file = { ...payload, frontendPrefs: collectFrontendPrefs(pageStorage()) };
      const saved = await api.saveTextDownload(backupFileName(Date.now()), JSON.stringify(file, null, 2));
      const path = typeof saved['path'] === 'string' ? saved['path'] : '';
      setSavedPath(path);
      setStatus(savedStatus(path, exportSummary(payload, localeRef.current), localeRef.current));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  }, [includeSnapshots]);

  const onChoose = (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    // Reset at once, so choosing the same file again is a change again.
    input.value = '';
    if (!file) return;
    setError(null);
    setStatus(null);
    file.text().then(
      (text) => {
        const parsed = parseBackupFile(text, localeRef.current);
        if (parsed.ok) {
          setPending({ payload: parsed.payload, name: file.name });
        } else {
          setPending(null);
          setError(parsed.error);
        }
      },
      (err: unknown) => {
        setPending(null);
        setError(messageOf(err));
      },
    );
  };

  const onConfirm = useCallback(async () => {
    if (!pending) return;
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      const summary = await api.importWorkspaceBackup(pending.payload);
      // Only a merge the core accepted may touch local storage.
      const written = applyFrontendPrefs(pageStorage(), pending.payload['frontendPrefs']);
      if (written.length > 0) window.dispatchEvent(new CustomEvent(FRONTEND_PREFS_RESTORED_EVENT, { detail: written }));
      setPending(null);
      setStatus(restoreStatus(summary, localeRef.current));
      onRestored();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  }, [pending, onRestored]);

  const onReveal = () => {
    if (!savedPath) return;
    api.revealSavedFile(savedPath).catch((e: unknown) => setError(messageOf(e)));
  };

  if (!open) return null;
  const counts: [string, string][] = [
    [t('backup.countWatchlists'), 'watchlists'],
    [t('backup.countDrawings'), 'drawings'],
    [t('backup.countPlans'), 'plans'],
    [t('backup.countJournal'), 'journalEntries'],
    [t('backup.countLayouts'), 'workspaceLayouts'],
  ];

  return (
    <Dialog
        onClose={onClose}
        className="qx-modal qx-backup-modal"
        label={t('backup.title')}
        onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <header className="qx-modal-head">
          <div>
            <h2>{t('backup.title')}</h2>
            <div className="qx-modal-sub">
              {t('backup.subtitle')}
            </div>
          </div>
          <button type="button" className="qx-btn qx-modal-esc" aria-label={t('backup.close')} onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="qx-modal-body">
          <div className="qx-backup-security-note">
            <span aria-hidden="true">🔒</span>{' '}
            {t('backup.privacy')}
          </div>
          <div className="qx-backup-grid">
            <section className="qx-backup-card" data-card="export">
              <h3>{t('backup.exportTitle')}</h3>
              <p className="qx-source-help">
                {t('backup.exportHelp')}
              </p>
              <label className="qx-backup-check">
                <input type="checkbox" checked={includeSnapshots} onChange={(e) => setIncludeSnapshots(e.target.checked)} />
                {t('backup.includeSnapshots')}
              </label>
              <div className="qx-backup-actions">
                <button type="button" className="qx-btn qx-btn-primary" disabled={busy} onClick={() => void onExport()}>
                  {busy ? t('backup.working') : t('backup.download')}
                </button>
              </div>
            </section>
            <section className="qx-backup-card" data-card="import">
              <h3>{t('backup.importTitle')}</h3>
              <p className="qx-source-help">
                {t('backup.importHelp')}
              </p>
              <input ref={fileInput} type="file" accept=".json,application/json" hidden onChange={onChoose} data-role="backup-file" />
              {pending ? (
                <div className="qx-backup-preview">
                  <div className="qx-backup-file qx-mono">{pending.name}</div>
                  <div className="qx-backup-counts">
                    {counts.map(([label, key]) => (
                      <span key={key} data-count={key}>{`${label}: ${listLength(pending.payload, key)}`}</span>
                    ))}
                  </div>
                  <div className="qx-backup-actions">
                    <button type="button" className="qx-btn qx-btn-primary" disabled={busy} onClick={() => void onConfirm()}>
                      {t('backup.confirm')}
                    </button>
                    <button type="button" className="qx-btn" disabled={busy} onClick={() => setPending(null)}>
                      {t('backup.cancel')}
                    </button>
                  </div>
                </div>
              ) : (
                <div className="qx-backup-actions">
                  <button type="button" className="qx-btn" disabled={busy} onClick={() => fileInput.current?.click()}>
                    {t('backup.choose')}
                  </button>
                </div>
              )}
            </section>
          </div>
          {error !== null && (
            <div className="qx-source-err" role="alert">
              {error}
            </div>
          )}
          {status !== null && (
            <div className="qx-backup-status qx-backup-status-row" role="status">
              <span>{status}</span>
              {savedPath && (
                <button type="button" className="qx-btn" onClick={onReveal}>
                  {t('backup.reveal')}
                </button>
              )}
            </div>
          )}
        </div>
    </Dialog>
  );
}
