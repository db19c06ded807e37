// The settings popover of the top bar: the performance-monitor switch, the entries that
// open the installation's dialogs, and a quick bar for theme and language. It holds no
// state: the shell owns the open flag and the monitor switch, the preferences own theme
// and language (and carry them to every window).

import type { ReactNode } from 'react';
import { Popover } from '../components/Popover';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { settingsButtonTitle } from './update_prefs';
import './settings.css';

export interface SettingsPopoverProps {
  open: boolean;
  showHud: boolean;
  appVersion?: string;
  updateAvailableVersion?: string;
  onClose: () => void;
  onToggleHud: () => void;
  onOpenDataSources: () => void;
  onOpenPushChannels?: () => void;
  onOpenBackup?: () => void;
  onOpenUpdates?: () => void;
  onOpenShortcuts: () => void;
  onOpenLegal: () => void;
}

const Moon = () => (
  <svg width="14" height="14" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
    <path d="M14.5 11.2A6 6 0 0 1 6.8 3.5a6 6 0 1 0 7.7 7.7z" />
  </svg>
);
const Sun = () => (
  <svg width="14" height="14" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
    <circle cx="9" cy="9" r="3.2" />
    <path d="M9 1.5v2M9 14.5v2M1.5 9h2M14.5 9h2M3.7 3.7l1.4 1.4M12.9 12.9l1.4 1.4M3.7 14.3l1.4-1.4M12.9 5.1l1.4-1.4" />
  </svg>
);

export function SettingsPopover(props: SettingsPopoverProps) {
  const { open, showHud, appVersion, updateAvailableVersion, onClose } = props;
  const { t, locale, themeMode, setThemeMode, setLocale } = usePreferences();
  if (!open) return null;
  const opener = (action: () => void) => () => {
    onClose();
    action();
  };
  const entry = (name: string, label: string, action: () => void, tail?: ReactNode) => (
    <button type="button" className="qx-sp-item" data-entry={name} onClick={opener(action)}>
      <span className="qx-sp-item-label">{label}</span>
      {tail}
    </button>
  );
  let updateTail: ReactNode = null;
  if (updateAvailableVersion) {
    updateTail = (
      <span className="qx-sp-update-pill">
        <span className="qx-sp-update-dot" />
        {`v${updateAvailableVersion}`}
      </span>
    );
  } else if (appVersion) {
    updateTail = <span className="qx-tag qx-sp-version">{`v${appVersion}`}</span>;
  }

  return (
    // Escape reaches the frame after the shell's key handler, which closes what lies in
    // front of the popover first.
    <Popover
      className="qx-settings-popover qx-settings-compact"
      label={t('settings.dialogAria')}
      anchor={() => document.querySelector('.qx-settings-anchor')}
      escapeAfterContent
      onClose={onClose}
      onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-sp-body">
        <button type="button" className="qx-sp-item" data-entry="hud" aria-pressed={showHud} onClick={props.onToggleHud}>
          <span className="qx-sp-item-label">{t('settings.showHud')}</span>
          <span className={`qx-sp-switch${showHud ? ' on' : ''}`} aria-hidden="true">
            <span />
          </span>
        </button>
        {entry('data-sources', t('settings.dataSources'), props.onOpenDataSources)}
        {props.onOpenPushChannels && entry('push', t('settings.pushEntry'), props.onOpenPushChannels)}
        {props.onOpenBackup && entry('backup', t('settings.backupEntry'), props.onOpenBackup)}
        {props.onOpenUpdates && entry('updates', t('settings.updatesEntry'), props.onOpenUpdates, updateTail)}
        {entry('shortcuts', t('settings.shortcuts'), props.onOpenShortcuts, <span className="qx-kbd">?</span>)}
        {entry('legal', t('settings.legalEntry'), props.onOpenLegal)}
      </div>
      <div className="qx-sp-quick">
        <div className="qx-sp-quick-seg" role="group" aria-label={t('settings.appearance')}>
          {(['dark', 'light'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              className={`qx-sp-qbtn${themeMode === mode ? ' active' : ''}`}
              aria-pressed={themeMode === mode}
              title={t(mode === 'dark' ? 'settings.themeDark' : 'settings.themeLight')}
              onClick={() => setThemeMode(mode)}>
              {mode === 'dark' ? <Moon /> : <Sun />}
              <span>{t(mode === 'dark' ? 'settings.themeDark' : 'settings.themeLight')}</span>
            </button>
          ))}
        </div>
        <div className="qx-sp-quick-seg" role="group" aria-label={t('settings.language')}>
          {(['zh', 'en'] as const).map((l) => (
            <button key={l} type="button" className={`qx-sp-qbtn${locale === l ? ' active' : ''}`} aria-pressed={locale === l} onClick={() => setLocale(l)}>
              {/* Each language is named in its own words. */}
              {l === 'zh' ? '中文' : 'EN'}
            </button>
          ))}
        </div>
      </div>
    </Popover>
  );
}

export interface SettingsTriggerProps {
  open: boolean;
  updateVersion: string | null;
  onToggle: () => void;
  children?: ReactNode;
}

/** The top bar's settings pill, with the anchor its popover hangs from. */
export function SettingsTrigger({ open, updateVersion, onToggle, children }: SettingsTriggerProps) {
  const { t, locale } = usePreferences();
  const label = t('topbar.settings');
  const title = settingsButtonTitle(label, updateVersion, locale);
  return (
    <span className="qx-settings-anchor">
      <button
        type="button"
        className={`qx-topbar-pill qx-settings-btn${open ? ' active' : ''}`}
        aria-label={label}
        aria-expanded={open}
        title={title}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={onToggle}>
        <Icon name="settings" size={16} />
        {updateVersion && <span className="qx-topbar-update-dot" aria-hidden="true" />}
      </button>
      {children}
    </span>
  );
}
