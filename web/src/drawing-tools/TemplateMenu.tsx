// The settings dialog's template menu: save the working copy under a name or as the
// kind's default, restore the default, and apply or delete a named template.

import type { DrawingSettings } from './use_drawing_settings';

export function TemplateMenu({ s }: { s: DrawingSettings }) {
  const { t } = s;
  return (
    <div className="ds-templates">
      <button type="button" className="qx-btn" aria-expanded={s.menuOpen} onClick={s.toggleMenu}>
        {`${t('drawSettings.templates')} ▾`}
      </button>
      {s.menuOpen && (
        <div className="ds-template-menu" role="menu">
          <input type="text" aria-label={t('drawSettings.templateName')} placeholder={t('drawSettings.templateName')} value={s.templateName} onChange={(e) => s.setTemplateName(e.target.value)} />
          <button type="button" className="qx-btn" disabled={s.templateName.trim() === ''} onClick={() => s.saveTemplate(s.templateName.trim())}>
            {t('drawSettings.saveTemplate')}
          </button>
          <button type="button" className="qx-btn" onClick={() => s.saveTemplate(undefined)}>
            {t('drawSettings.useAsDefault')}
          </button>
          <button type="button" className="qx-btn" onClick={() => s.dropTemplate(undefined)}>
            {t('drawSettings.restoreDefault')}
          </button>
          {s.names.map((n) => (
            <div key={n} className="ds-template-row">
              <button type="button" className="qx-btn" onClick={() => s.applyNamedTemplate(n)}>
                {n}
              </button>
              <button type="button" className="qx-icon-button" aria-label={t('drawSettings.deleteTemplate', { name: n })} onClick={() => s.dropTemplate(n)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
