// The updates dialog: which version runs on which system, the state of the last check
// (running, failed, newer release, up to date, nothing published), the release notes,
// and the preferences of the silent launch check. Nothing is downloaded here: every
// address opens in the user's browser, and only our own release pages may be opened.

import { useCallback, useState, type ReactNode } from 'react';
import { Dialog } from '../components/Dialog';
import { openExternal } from '../legal/external';
import { MarkdownText } from '../legal/MarkdownText';
import { usePreferences } from '../workspace/i18n/preferences';
import { fillNodes } from '../workspace/i18n/fill_nodes';
import { intlLocale } from '../workspace/i18n/translate';
import { RELEASES_PAGE_URL } from '../legal/project';
import { dialogFacts, formatAssetSize, formatReleaseDate, isAllowedReleaseUrl, platformLabel, type UpdatePrefs } from './update_prefs';
import { coreFailureText, type CoreFailure } from '../workspace/i18n/core_message';
import './settings.css';
import { type AppVersionInfo, type UpdateCheckResult } from '../model/app_version';

export interface UpdatesDialogProps {
  open: boolean;
  versionInfo: AppVersionInfo | null;
  result: UpdateCheckResult | null;
  checking: boolean;
  error: CoreFailure | null;
  prefs: UpdatePrefs;
  onClose: () => void;
  onCheckNow: () => void;
  onToggleAutoCheck: (enabled: boolean) => void;
  onSkipVersion: (version: string | null) => void;
  onOpenDataSources?: () => void;
  openAddress?: (url: string) => Promise<void>;
}

export function UpdatesDialog(props: UpdatesDialogProps) {
  if (!props.open) return null;
  return <UpdatesDialogBody {...props} />;
}

function UpdatesDialogBody({
  versionInfo,
  result,
  checking,
  error,
  prefs,
  onClose,
  onCheckNow,
  onToggleAutoCheck,
  onSkipVersion,
  onOpenDataSources,
  openAddress = openExternal,
}: UpdatesDialogProps) {
  const { locale, t } = usePreferences();
  const [failedAddress, setFailedAddress] = useState<string | null>(null);
  const openReleaseUrl = useCallback(
    (address: string) => {
      if (!isAllowedReleaseUrl(address)) return;
      setFailedAddress(null);
      openAddress(address).catch(() => setFailedAddress(address));
    },
    [openAddress],
  );

  const facts = dialogFacts(versionInfo, result, prefs);
  const current = facts.currentVersion;
  const latest = result?.latestVersion ?? null;
  const date = formatReleaseDate(result?.publishedAt, locale);
  const button = (label: string, onClick: () => void, primary = false) => (
    <button type="button" className={`qx-btn${primary ? ' qx-btn-primary' : ''}`} onClick={onClick}>
      {label}
    </button>
  );

  let card: ReactNode = null;
  if (checking) {
    card = (
      <div className="qx-update-card qx-update-card-neutral" role="status">
        <div className="qx-update-hero">{t('updates.checkingHero')}</div>
        <div className="qx-source-help">
          {t('updates.proxyNote')}
        </div>
      </div>
    );
  } else if (error) {
    card = (
      <div className="qx-update-card qx-update-card-err" role="alert">
        <div className="qx-update-hero">{t('updates.failed')}</div>
        <div className="qx-source-err">{coreFailureText(error, t)}</div>
        <div className="qx-update-actions">
          {button(t('updates.retry'), onCheckNow, true)}
          {button(t('updates.openReleasesBrowser'), () => openReleaseUrl(RELEASES_PAGE_URL))}
          {onOpenDataSources &&
            button(t('updates.configureProxy'), () => {
              onClose();
              onOpenDataSources();
            })}
        </div>
      </div>
    );
  } else if (result?.status === 'update_available') {
    const asset = facts.asset;
    const size = formatAssetSize(asset?.size);
    const downloadLabel = asset
      ? t(size ? 'updates.downloadAssetSized' : 'updates.downloadAsset', { name: asset.name, size })
      : t('updates.downloadUpdate');
    const notes = result.releaseNotes ?? '';
    card = (
      <div className="qx-update-card qx-update-card-available">
        <div className="qx-update-ver-row">
          <span className="qx-tag">{`v${current}`}</span>
          <span className="qx-update-arrow">→</span>
          <span className="qx-update-new-pill">{`v${latest ?? ''}`}</span>
          {date && <span className="qx-update-date">{t('updates.released', { date })}</span>}
        </div>
        <div className="qx-update-rel-title">{result.releaseName || `Orvex v${latest ?? ''}`}</div>
        {notes.trim() !== '' && (
          <div className="qx-update-notes">
            <div className="qx-update-notes-hdr">{t('updates.notes')}</div>
            <MarkdownText className="qx-update-notes-body qx-legal-prose" text={notes} isLink={isAllowedReleaseUrl} onLink={openReleaseUrl} />
          </div>
        )}
        <div className="qx-update-actions">
          {button(downloadLabel, () => openReleaseUrl(asset ? asset.downloadUrl : facts.releaseUrl), true)}
          {button(t('updates.allDownloads'), () => openReleaseUrl(facts.releaseUrl))}
          {latest &&
            (facts.skipped
              ? button(t('updates.unskip'), () => onSkipVersion(null))
              : button(t('updates.skip'), () => onSkipVersion(latest)))}
        </div>
      </div>
    );
  } else if (result?.status === 'up_to_date') {
    const at = typeof result.checkedAtMs === 'number' && result.checkedAtMs > 0 ? new Date(result.checkedAtMs).toLocaleTimeString(intlLocale(locale)) : '';
    card = (
      <div className="qx-update-card qx-update-card-ok" role="status">
        <div className="qx-update-hero">{t('updates.upToDate', { version: current })}</div>
        <div className="qx-source-help">{t('updates.lastChecked', { at })}</div>
        <div className="qx-update-actions">
          {button(t('updates.checkAgain'), onCheckNow, true)}
          {button(t('updates.viewReleases'), () => openReleaseUrl(facts.releaseUrl))}
        </div>
      </div>
    );
  } else if (result?.status === 'no_releases') {
    card = (
      <div className="qx-update-card qx-update-card-neutral" role="status">
        <div className="qx-update-hero">{t('updates.running', { version: current })}</div>
        <div className="qx-source-help">
          {t('updates.noReleases')}
        </div>
        <div className="qx-update-actions">
          {button(t('updates.checkAgain'), onCheckNow, true)}
          {button(t('updates.openReleases'), () => openReleaseUrl(RELEASES_PAGE_URL))}
        </div>
      </div>
    );
  }

  return (
    <Dialog
        onClose={onClose}
        className="qx-modal qx-update-modal"
        label={t('updates.dialog')}
        onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <header className="qx-modal-head">
          <div>
            <h2>{t('updates.title')}</h2>
            <div className="qx-modal-sub">{`Orvex v${current} · ${platformLabel(facts.os, facts.arch)}`}</div>
          </div>
          <button type="button" className="qx-btn qx-modal-esc" onClick={onClose}>
            ESC
          </button>
        </header>
        <div className="qx-update-body">
          {card}
          {failedAddress !== null && (
            <div className="qx-source-err" role="alert">
              {fillNodes(t('updates.openFailed'), { address: <code>{failedAddress}</code> })}
            </div>
          )}
        </div>
        <footer className="qx-update-footer">
          <div className="qx-update-footer-left">
            <label className="qx-backup-check">
              <input type="checkbox" checked={prefs.autoCheckEnabled} onChange={(e) => onToggleAutoCheck(e.target.checked)} />
              {t('updates.autoCheck')}
            </label>
            <div className="qx-update-privacy-note">
              {t('updates.privacy')}
            </div>
          </div>
          <button type="button" className="qx-btn qx-btn-primary" disabled={checking} onClick={onCheckNow}>
            {checking ? t('updates.checking') : t('updates.checkNow')}
          </button>
        </footer>
    </Dialog>
  );
}
