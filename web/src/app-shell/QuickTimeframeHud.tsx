// The quick-timeframe display: what has been typed so far and what Enter would apply.

import { usePreferences } from '../workspace/i18n/preferences';
import { quickTimeframeHud } from './key_maps';
import './keyboard.css';

export function QuickTimeframeHud({ buffer }: { buffer: string }) {
  const { t } = usePreferences();
  const hud = quickTimeframeHud(buffer);
  if (!hud) return null;
  return (
    <div className="qx-quick-tf" role="status" aria-live="polite" data-valid={hud.preview !== null ? 'true' : 'false'}>
      <span className="qx-quick-tf-label">{t('quickTf.label')}</span>
      <span className="qx-quick-tf-buffer">{hud.buffer}</span>
      <span className="qx-quick-tf-preview">{hud.preview ?? t('quickTf.hint')}</span>
    </div>
  );
}
