// The indicators modal's templates tab: saving the pane's indicators under a name, the
// stored templates (applied with a click, deleted with the bin) and the shipped ones.

import { builtInIndicatorTemplates } from '../model/indicator_catalog';
import { coreFailureText } from '../workspace/i18n/core_message';
import type { Translate } from '../workspace/i18n/translate';
import type { IndicatorTemplate } from '../model/records';
import type { IndicatorsModalState } from './use_indicators_modal';

export function TemplatesTab({ m, t }: { m: IndicatorsModalState; t: Translate }) {
  const templateRow = (tpl: IndicatorTemplate, deletable: boolean) => (
    <div key={tpl.id} className="qx-ind-tpl-row" data-template={tpl.id} role="button" tabIndex={0} onClick={() => m.applyTemplate(tpl.items)}>
      <span className="qx-ind-name">{tpl.name}</span>
      <span className="qx-ind-count">{t('indicators.indCount', { n: tpl.items.length })}</span>
      {deletable && (
        <button
          type="button"
          className="qx-btn qx-btn-danger"
          title={t('indicators.deleteTpl')}
          aria-label={t('indicators.deleteTpl')}
          onClick={(e) => {
            e.stopPropagation();
            void m.deleteTemplate(tpl.id);
          }}>
          🗑
        </button>
      )}
    </div>
  );

  return (
    <div className="qx-ind-body">
      <div className="qx-ind-savebar">
        <input
          className="qx-input"
          value={m.tplName}
          placeholder={t('indicators.saveTplPlaceholder')}
          aria-label={t('indicators.saveTplPlaceholder')}
          disabled={m.saving}
          onChange={(e) => m.setTplName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !m.saving) void m.saveTemplate();
          }}
        />
        <button type="button" className="qx-btn active" disabled={m.saving || m.tplName.trim() === ''} onClick={() => void m.saveTemplate()}>
          {m.saving ? t('indicators.saving') : t('indicators.saveTpl')}
        </button>
      </div>
      {m.error && (
        <div className="qx-ind-error" role="alert">
          {coreFailureText(m.error, t)}
        </div>
      )}
      {m.stored.length > 0 && (
        <section className="qx-ind-section" data-section="saved">
          <h4>{t('indicators.secSavedTpl')}</h4>
          {m.stored.map((tpl) => templateRow(tpl, true))}
        </section>
      )}
      <section className="qx-ind-section" data-section="preset">
        <h4>{t('indicators.secPresetTpl')}</h4>
        {builtInIndicatorTemplates.map((tpl) => templateRow(tpl, false))}
      </section>
    </div>
  );
}
