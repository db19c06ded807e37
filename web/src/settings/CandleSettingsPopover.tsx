// The active pane's chart display settings in the top bar: candle style, volume,
// price-only scaling and overlay labels change that one pane; the price-colour
// convention is the application-wide preference and changes every pane and window.

import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import type { PaneConfig } from '../model/pane';
import type { PanePatch } from '../state/workspace_ops';
import './settings.css';
import type { CandleStyle } from '../../chart-engine/render_input';

export interface CandleSettingsPopoverProps {
  pane: PaneConfig;
  onChange: (patch: PanePatch) => void;
  /** Held by the top bar, which opens the panel from its "more" menu as well. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** What the panel hangs from while the button has no room in the bar. */
  fallbackAnchor?: () => Element | null;
}

export function CandleSettingsPopover({ pane, onChange, open, onOpenChange, fallbackAnchor }: CandleSettingsPopoverProps) {
  const { t, priceColors, setPriceColors } = usePreferences();
  const styles: readonly [CandleStyle, string][] = [
    ['SOLID', t('settings.candleSolid')],
    ['HOLLOW', t('settings.candleHollow')],
    ['HEIKIN_ASHI', t('settings.candleHeikinAshi')],
    ['LINE', t('settings.candleLine')],
    ['AREA', t('settings.candleArea')],
  ];
  const toggle = (name: string, pressed: boolean, label: string, hint: string | null, patch: PanePatch) => (
    <button type="button" className="qx-cs-toggle" data-setting={name} aria-pressed={pressed} onClick={() => onChange(patch)}>
      <span className="qx-cs-toggle-text">
        <span>{label}</span>
        {hint && <span className="qx-cs-hint">{hint}</span>}
      </span>
      {pressed && <Icon name="check" size={13} />}
    </button>
  );
  return (
    <ToolbarPopover
      label={t('settings.candleAria')}
      icon={<Icon name="candles" />}
      closeOnSelect={false}
      className="qx-icon-button qx-candle-settings-btn"
      open={open}
      onOpenChange={onOpenChange}
      fallbackAnchor={fallbackAnchor}>
      <div className="qx-cs-panel">
        <div role="group" aria-label={t('settings.candleStyle')}>
          <div className="qx-toolbar-menu-label">{t('settings.candleStyle')}</div>
          <div className="qx-cs-grid">
            {styles.map(([value, label]) => (
              <button key={value} type="button" className="qx-cs-choice" data-value={value} aria-pressed={pane.candleStyle === value} onClick={() => onChange({ candleStyle: value })}>
                {label}
              </button>
            ))}
          </div>
        </div>
        <div role="group" aria-label={t('settings.priceColors')}>
          <div className="qx-toolbar-menu-label">{t('settings.priceColors')}</div>
          <div className="qx-cs-grid qx-cs-grid-2">
            {(['greenUp', 'redUp'] as const).map((value) => (
              <button key={value} type="button" className="qx-cs-choice" data-value={value} aria-pressed={priceColors === value} onClick={() => setPriceColors(value)}>
                {t(value === 'greenUp' ? 'settings.greenUp' : 'settings.redUp')}
              </button>
            ))}
          </div>
        </div>
        {toggle('volume', pane.showVolume, t('settings.showVolume'), null, { showVolume: !pane.showVolume })}
        {toggle(
          'scale-price-only',
          pane.scalePriceOnly,
          t('settings.scalePriceOnly'),
          t('settings.scalePriceOnlyHint'),
          { scalePriceOnly: !pane.scalePriceOnly },
        )}
        {toggle(
          'overlay-labels',
          pane.showOverlayLabels,
          t('settings.overlayLabels'),
          t('settings.overlayLabelsHint'),
          { showOverlayLabels: !pane.showOverlayLabels },
        )}
      </div>
    </ToolbarPopover>
  );
}
