// The active pane's chart display settings in the top bar: candle style, volume,
// price-only scaling and overlay labels change that one pane; the price-colour
// convention is the application-wide preference and changes every pane and window.

import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import type { CandleStyle, PaneConfig } from '../state/workspace_model';
import type { PanePatch } from '../state/workspace_ops';
import './settings.css';

export interface CandleSettingsPopoverProps {
  pane: PaneConfig;
  onChange: (patch: PanePatch) => void;
}

export function CandleSettingsPopover({ pane, onChange }: CandleSettingsPopoverProps) {
  const { t, locale, priceColors, setPriceColors } = usePreferences();
  const zh = locale === 'zh';
  const styles: readonly [CandleStyle, string][] = [
    ['SOLID', t('settings.candleSolid')],
    ['HOLLOW', t('settings.candleHollow')],
    ['HEIKIN_ASHI', zh ? '平均K线 HA' : 'Heikin Ashi'],
    ['LINE', zh ? '折线' : 'Line'],
    ['AREA', zh ? '面积' : 'Area'],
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
    <ToolbarPopover label={zh ? 'K 线设置' : 'Candlestick settings'} icon={<Icon name="candles" />} closeOnSelect={false} className="qx-icon-button qx-candle-settings-btn">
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
          zh ? '仅缩放价格图表 (K 线优先)' : 'Scale price chart only',
          zh ? '开启后主图纵轴仅按 K 线自动缩放，避免 PDH/PDL、均线等指标压扁 K 线' : 'Auto-scale main Y-axis to candlesticks only so overlay indicators never crush candles',
          { scalePriceOnly: !pane.scalePriceOnly },
        )}
        {toggle(
          'overlay-labels',
          pane.showOverlayLabels,
          zh ? '显示图上标签名称 (FVG / AVWAP)' : 'Show chart overlay labels',
          zh ? '控制图上 FVG、OB、BOS/CHoCH、AVWAP、POC 等指标与画线的名称标签显示' : 'Show or hide on-chart overlay name tags (FVG, OB, BOS/CHoCH, AVWAP, POC, markers)',
          { showOverlayLabels: !pane.showOverlayLabels },
        )}
      </div>
    </ToolbarPopover>
  );
}
