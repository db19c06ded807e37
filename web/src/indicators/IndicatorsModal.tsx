// The indicators modal: built-in entries with search, the custom formulas, and indicator
// templates, for the pane it was opened on. Every change is handed to the shell at once;
// the modal keeps only its tab, the search, the template list and one error line
// (use_indicators_modal), and shows one tab at a time.

import { builtInIndicatorTemplates } from '../model/indicator_catalog';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import { BuiltInTab } from './BuiltInTab';
import { CustomTab } from './CustomTab';
import { TemplatesTab } from './TemplatesTab';
import { useIndicatorsModal, type IndicatorsModalProps, type IndicatorsTab } from './use_indicators_modal';
import './indicators.css';

export type { IndicatorsModalProps } from './use_indicators_modal';
export { instanceSwatch, instanceTitle } from './BuiltInTab';

export function IndicatorsModal(props: IndicatorsModalProps) {
  const { open, onClose } = props;
  const { locale, t } = usePreferences();
  const m = useIndicatorsModal(props);
  if (!open) return null;

  const tabButton = (id: IndicatorsTab, label: string) => (
    <button type="button" role="tab" aria-selected={m.tab === id} className={`qx-ind-tab${m.tab === id ? ' active' : ''}`} onClick={() => m.setTab(id)}>
      {label}
    </button>
  );

  return (
    <Dialog onClose={onClose} escapeAfterContent className="qx-ind-modal" label={t('indicators.title')} onMouseDown={(e) => e.stopPropagation()}>
      <div className="qx-ind-head">
        <strong>{t('indicators.title')}</strong>
        <button type="button" className="qx-kbd qx-ind-esc" onClick={onClose}>
          ESC
        </button>
      </div>
      <div className="qx-ind-tabs" role="tablist">
        {tabButton('INDICATORS', t('indicators.tabBuiltIn', { n: m.builtIns.length }))}
        {tabButton('CUSTOM', t('indicators.tabCustom', { n: props.customIndicators.length }))}
        {tabButton('TEMPLATES', t('indicators.tabTemplates', { n: builtInIndicatorTemplates.length + m.stored.length }))}
      </div>
      {m.tab === 'INDICATORS' ? (
        <BuiltInTab props={props} m={m} t={t} locale={locale} />
      ) : m.tab === 'CUSTOM' ? (
        <CustomTab props={props} m={m} t={t} />
      ) : (
        <TemplatesTab m={m} t={t} />
      )}
    </Dialog>
  );
}
