// The updates dialog: which version runs on which system, the state of the last check
// (running, failed, newer release, up to date, nothing published), the release notes,
// and the preferences of the silent launch check. Nothing is downloaded here: every
// address opens in the user's browser, and only our own release pages may be opened.

import { useCallback, useState, type ReactNode } from 'react';
import { Dialog } from '../components/Dialog';
import { openExternal } from '../legal/external';
import { MarkdownText } from '../legal/MarkdownText';
import { usePreferences } from '../workspace/i18n/preferences';
import { RELEASES_PAGE_URL } from '../legal/project';
import {
  dialogFacts,
  formatAssetSize,
  formatReleaseDate,
  isAllowedReleaseUrl,
  platformLabel,
  type AppVersionInfo,
  type UpdateCheckResult,
  type UpdatePrefs,
} from './update_prefs';
import './settings.css';

export interface UpdatesDialogProps {
  open: boolean;
  versionInfo: AppVersionInfo | null;
  result: UpdateCheckResult | null;
  checking: boolean;
  error: string | null;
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
  const { locale } = usePreferences();
  const zh = locale === 'zh';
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
        <div className="qx-update-hero">{zh ? '正在连接 GitHub Releases 检查最新版本…' : 'Checking GitHub Releases for updates…'}</div>
        <div className="qx-source-help">
          {zh ? '若已配置应用内 HTTP 代理，更新检测将自动通过代理发起请求。' : 'Automatically uses your configured in-app HTTP proxy when enabled.'}
        </div>
      </div>
    );
  } else if (error) {
    card = (
      <div className="qx-update-card qx-update-card-err" role="alert">
        <div className="qx-update-hero">{zh ? '检查更新失败' : 'Update check failed'}</div>
        <div className="qx-source-err">{error}</div>
        <div className="qx-update-actions">
          {button(zh ? '重试' : 'Retry', onCheckNow, true)}
          {button(zh ? '在浏览器查看 Releases' : 'Open GitHub Releases', () => openReleaseUrl(RELEASES_PAGE_URL))}
          {onOpenDataSources &&
            button(zh ? '配置网络代理' : 'Configure Proxy', () => {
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
      ? zh
        ? `下载安装包 (${asset.name}${size ? ` · ${size}` : ''})`
        : `Download ${asset.name}${size ? ` (${size})` : ''}`
      : zh
        ? '前往下载新版本'
        : 'Download Update';
    const notes = result.releaseNotes ?? '';
    card = (
      <div className="qx-update-card qx-update-card-available">
        <div className="qx-update-ver-row">
          <span className="qx-tag">{`v${current}`}</span>
          <span className="qx-update-arrow">→</span>
          <span className="qx-update-new-pill">{`v${latest ?? ''}`}</span>
          {date && <span className="qx-update-date">{zh ? `发布于 ${date}` : `Released ${date}`}</span>}
        </div>
        <div className="qx-update-rel-title">{result.releaseName || `Orvex v${latest ?? ''}`}</div>
        {notes.trim() !== '' && (
          <div className="qx-update-notes">
            <div className="qx-update-notes-hdr">{zh ? '更新日志' : 'Release Notes'}</div>
            <MarkdownText className="qx-update-notes-body qx-legal-prose" text={notes} isLink={isAllowedReleaseUrl} onLink={openReleaseUrl} />
          </div>
        )}
        <div className="qx-update-actions">
          {button(downloadLabel, () => openReleaseUrl(asset ? asset.downloadUrl : facts.releaseUrl), true)}
          {button(zh ? '查看全部安装包' : 'All Downloads', () => openReleaseUrl(facts.releaseUrl))}
          {latest &&
            (facts.skipped
              ? button(zh ? '取消跳过此版本' : 'Unskip Version', () => onSkipVersion(null))
              : button(zh ? '跳过此版本' : 'Skip This Version', () => onSkipVersion(latest)))}
        </div>
      </div>
    );
  } else if (result?.status === 'up_to_date') {
    const at = typeof result.checkedAtMs === 'number' && result.checkedAtMs > 0 ? new Date(result.checkedAtMs).toLocaleTimeString(zh ? 'zh-CN' : 'en-US') : '';
    card = (
      <div className="qx-update-card qx-update-card-ok" role="status">
        <div className="qx-update-hero">{zh ? `当前已是最新版本 (v${current})` : `Orvex v${current} is up to date`}</div>
        <div className="qx-source-help">{zh ? `最近检查：${at}` : `Last checked: ${at}`}</div>
        <div className="qx-update-actions">
          {button(zh ? '重新检查' : 'Check Again', onCheckNow, true)}
          {button(zh ? '查看历史版本' : 'View Releases', () => openReleaseUrl(facts.releaseUrl))}
        </div>
      </div>
    );
  } else if (result?.status === 'no_releases') {
    card = (
      <div className="qx-update-card qx-update-card-neutral" role="status">
        <div className="qx-update-hero">{zh ? `当前运行版本 v${current}` : `Running Orvex v${current}`}</div>
        <div className="qx-source-help">
          {zh
            ? '官方 GitHub Releases 暂未发布新版本，发布正式包后这里会自动检测并提示升级。'
            : 'No public release is published on GitHub Releases yet. Future releases will be detected here automatically.'}
        </div>
        <div className="qx-update-actions">
          {button(zh ? '重新检查' : 'Check Again', onCheckNow, true)}
          {button(zh ? '打开 GitHub Releases' : 'Open GitHub Releases', () => openReleaseUrl(RELEASES_PAGE_URL))}
        </div>
      </div>
    );
  }

  return (
    <Dialog
        onClose={onClose}
        className="qx-modal qx-update-modal"
        label={zh ? '软件更新' : 'Software Updates'}
        onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <header className="qx-modal-head">
          <div>
            <h2>{zh ? '检查更新' : 'Software Updates'}</h2>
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
              {zh ? '未能自动打开浏览器，请手动访问：' : 'Could not open browser. Visit: '}
              <code>{failedAddress}</code>
            </div>
          )}
        </div>
        <footer className="qx-update-footer">
          <div className="qx-update-footer-left">
            <label className="qx-backup-check">
              <input type="checkbox" checked={prefs.autoCheckEnabled} onChange={(e) => onToggleAutoCheck(e.target.checked)} />
              {zh ? '启动时静默检查更新（每 24 小时最多一次）' : 'Check silently on launch (at most once every 24h)'}
            </label>
            <div className="qx-update-privacy-note">
              {zh
                ? '仅发起标准 HTTPS GET 获取 GitHub Releases 公开版本号，不上传账号、设备标识或任何本地数据。'
                : 'Sends only a standard HTTPS GET for public GitHub Releases metadata—no account, device ID, or user data.'}
            </div>
          </div>
          <button type="button" className="qx-btn qx-btn-primary" disabled={checking} onClick={onCheckNow}>
            {checking ? (zh ? '检查中…' : 'Checking…') : zh ? '立即检查' : 'Check Now'}
          </button>
        </footer>
    </Dialog>
  );
}
