// Above the workbench's cards: the quick/advanced switch, the templates toggle of a new
// plan with its drawer of templates, and the link to a stored plan's chart.

import type { Translate } from '../workspace/i18n/translate';
import { PLAN_TEMPLATES, templateDescription, templateName, type PlanTemplate } from './plan_templates';
import type { WorkbenchMode } from './workbench_logic';

export interface WorkbenchModeBarProps {
  t: Translate;
  mode: WorkbenchMode;
  /** Templates are offered to a new plan only. */
  showTemplates: boolean;
  templatesOpen: boolean;
  onMode(mode: WorkbenchMode): void;
  onToggleTemplates(): void;
  onTemplate(template: PlanTemplate): void;
  /** Shows the stored plan's chart; absent while the plan is not stored. */
  onViewChart?: () => void;
}

export function WorkbenchModeBar({ t, mode, showTemplates, templatesOpen, onMode, onToggleTemplates, onTemplate, onViewChart }: WorkbenchModeBarProps) {
  return (
    <>
      <div className="pw-mode-bar">
        <div className="pw-segmented pw-mode-toggle" role="group">
          {(['quick', 'advanced'] as const).map((m) => (
            <button key={m} type="button" className={mode === m ? 'active' : ''} aria-pressed={mode === m} onClick={() => onMode(m)}>
              {m === 'quick' ? t('planWorkbench.modeQuick') : t('planWorkbench.modeAdvanced')}
            </button>
          ))}
        </div>
        <div className="pw-mode-actions">
          {showTemplates && (
            <button type="button" className="pw-btn-ghost pw-templates-toggle" aria-expanded={templatesOpen} onClick={onToggleTemplates}>
              {t('planWorkbench.templates')}
            </button>
          )}
          {onViewChart && (
            <button type="button" className="pw-btn-ghost pw-view-chart" onClick={onViewChart}>
              {t('planWorkbench.viewChart')}
            </button>
          )}
        </div>
      </div>
      {showTemplates && templatesOpen && (
        <div className="pw-templates-drawer">
          {PLAN_TEMPLATES.map((tpl) => (
            <button key={tpl.id} type="button" className="pw-template-chip" title={templateDescription(tpl, t)} onClick={() => onTemplate(tpl)}>
              <strong>{templateName(tpl, t)}</strong>
              <span>{templateDescription(tpl, t)}</span>
            </button>
          ))}
        </div>
      )}
    </>
  );
}
