// The window until the workspace arrives: the top bar with the brand and the display
// preferences, over an empty workspace. It already knows which window it is.

import { useState } from 'react';
import { Icon } from '../icons';
import { usePreferences } from '../i18n/preferences';
import { ToolbarPopover } from '../toolbar_popover';
import { readWindowParams } from '../window_params';

export function AppShell({ firstRun }: { firstRun: boolean }) {
  const [params] = useState(readWindowParams);
  const { t, themeMode, setThemeMode, priceColors, setPriceColors, locale, setLocale } = usePreferences();
  // Each price-colour choice shows its own convention, whatever is chosen now.
  const option = (pressed: boolean, label: string, onSelect: () => void, swatch?: [string, string]) => (
    <button type="button" aria-pressed={pressed} onClick={onSelect}>
      <span style={{ width: 13, display: 'inline-flex' }}>{pressed && <Icon name="check" size={13} />}</span>
      {label}
      {swatch && (
        <span className="qx-mono" aria-hidden="true">
          <span style={{ color: swatch[0] }}>▲</span>
          <span style={{ color: swatch[1] }}>▼</span>
        </span>
      )}
    </button>
  );
  return (
    <div className="qx-shell" data-window-id={params.windowId} data-first-run={firstRun ? 'true' : 'false'}>
      <header className="qx-topbar">
        <img className="qx-brand-mark" src="/orvex-icon.png" alt="" />
        <span className="qx-brand-name" title={t(params.isDetached ? 'brand.detachedTitle' : 'brand.title')}>
          Orvex
        </span>
        {params.isDetached && <span className="qx-btn">{t('topbar.detachedBadge')}</span>}
        <span className="qx-topbar-spacer" />
        <ToolbarPopover label={t('topbar.settings')} icon={<Icon name="settings" />} closeOnSelect={false}>
          <div className="qx-toolbar-menu-label">{t('settings.appearance')}</div>
          {option(themeMode === 'dark', t('settings.themeDark'), () => setThemeMode('dark'))}
          {option(themeMode === 'light', t('settings.themeLight'), () => setThemeMode('light'))}
          <div className="qx-toolbar-menu-label">{t('settings.priceColors')}</div>
          {option(priceColors === 'greenUp', t('settings.greenUp'), () => setPriceColors('greenUp'), ['var(--orvex-up)', 'var(--orvex-down)'])}
          {option(priceColors === 'redUp', t('settings.redUp'), () => setPriceColors('redUp'), ['var(--orvex-down)', 'var(--orvex-up)'])}
          <div className="qx-toolbar-menu-label">{t('settings.language')}</div>
          {option(locale === 'zh', t('settings.langZh'), () => setLocale('zh'))}
          {option(locale === 'en', t('settings.langEn'), () => setLocale('en'))}
        </ToolbarPopover>
      </header>
      <main className="qx-workspace">
        <div className="qx-workspace-empty">
          <Icon name="candles" size={28} />
        </div>
      </main>
    </div>
  );
}
