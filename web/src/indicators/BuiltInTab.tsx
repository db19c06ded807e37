// The indicators modal's first tab: the search, the pane's own indicators (edit, hide,
// remove), and the core's built-in entries split into overlays and oscillators, with the
// catalog's loading and failure notes.

import { indicatorTitle, type CustomIndicatorDefinition, type IndicatorParams } from '../../chart-engine/spec_key';
import type { IndicatorMeta } from '../model/indicator_catalog';
import type { Locale } from '../model/locale';
import type { Translate } from '../workspace/i18n/translate';
import type { IndicatorInstance } from '../model/records';
import { isCustomKind, scaleChoice } from './indicator_ops';
import { indicatorName } from './indicator_labels';
import type { IndicatorsModalProps, IndicatorsModalState } from './use_indicators_modal';

const NO_ENTRY_COLOR = '#94a3b8';

/** The title a pane's legend would show for an instance. */
export function instanceTitle(instance: IndicatorInstance, entry: IndicatorMeta | undefined): string {
  const params = (instance.params ?? {}) as IndicatorParams;
  if (!entry || !isCustomKind(instance.kind)) return indicatorTitle(instance.kind, params);
  const definition: CustomIndicatorDefinition = {
    formulaHash: entry.formulaHash ?? null,
    params: entry.params.map((p) => ({ key: p.key, paramType: p.paramType, defaultValue: p.defaultValue, min: p.min ?? null, max: p.max ?? null })),
    shortName: entry.shortName,
    name: entry.name,
  };
  return indicatorTitle(instance.kind, params, definition);
}

export function instanceSwatch(instance: IndicatorInstance, entry: IndicatorMeta | undefined): string {
  const first = entry?.outputs[0];
  if (!first) return NO_ENTRY_COLOR;
  const c = (instance['colors'] as Record<string, unknown> | undefined)?.[first.key];
  return typeof c === 'string' && c.length > 0 ? c : first.defaultColor;
}

interface TabProps {
  props: IndicatorsModalProps;
  m: IndicatorsModalState;
  t: Translate;
  locale: Locale;
}

function ActiveSection({ props, m, t }: TabProps) {
  const { activeIndicators } = props;
  return (
    <section className="qx-ind-section qx-ind-active" aria-label="active">
      <h4>{t('indicators.activeSection', { n: activeIndicators.length })}</h4>
      {activeIndicators.map((inst) => {
        const entry = m.byKind.get(inst.kind);
        const scale = scaleChoice(inst);
        const hidden = inst.visible === false;
        const edit = () => m.handOver(() => props.onEditIndicator?.(inst.instanceId));
        return (
          <div key={inst.instanceId} className={`qx-ind-active-row${hidden ? ' dimmed' : ''}`} data-instance={inst.instanceId} role="button" tabIndex={0} onClick={edit}>
            <span className="qx-ind-swatch" style={{ background: instanceSwatch(inst, entry) }} />
            <span className="qx-ind-title">{instanceTitle(inst, entry)}</span>
            <span className="qx-tag">{entry?.placement === 'MAIN' ? t('indicators.tagMain') : t('indicators.tagSub')}</span>
            {scale === 'OWN_SCALE' && <span className="qx-tag">{t('indicators.tagOwn')}</span>}
            {scale === 'NO_SCALE' && <span className="qx-tag">{t('indicators.tagNoScale')}</span>}
            <span className="qx-ind-actions" onClick={(e) => e.stopPropagation()}>
              <button type="button" className="qx-btn" onClick={edit}>
                {t('indicators.edit')}
              </button>
              {props.onToggleIndicatorVisibility && (
                <button
                  type="button"
                  className="qx-btn"
                  title={hidden ? t('indicators.legendShow') : t('indicators.legendHide')}
                  onClick={() => props.onToggleIndicatorVisibility?.(inst.instanceId)}>
                  {hidden ? t('indicators.show') : t('indicators.hide')}
                </button>
              )}
              {props.onRemoveIndicator && (
                <button type="button" className="qx-btn" title={t('indicators.legendRemove')} aria-label={t('indicators.legendRemove')} onClick={() => props.onRemoveIndicator?.(inst.instanceId)}>
                  ×
                </button>
              )}
            </span>
          </div>
        );
      })}
    </section>
  );
}

export function BuiltInTab(tab: TabProps) {
  const { props, m, t, locale } = tab;
  const { main, sub, builtIns } = m;
  const entryRow = (entry: IndicatorMeta) => {
    const n = m.countOf(entry.kind);
    const name = indicatorName(entry, locale);
    return (
      <button
        key={entry.kind}
        type="button"
        className="qx-ind-row"
        data-kind={entry.kind}
        title={`${entry.category} · ${name}`}
        aria-label={`${t('indicators.add')} ${name}`}
        onClick={() => props.onAddIndicator(entry)}>
        <span className="qx-ind-short">{entry.shortName}</span>
        <span className="qx-ind-name">{name}</span>
        {n > 0 && <span className="qx-ind-count">{t('indicators.activeCount', { n })}</span>}
        <span className="qx-ind-plus" aria-hidden="true">
          +
        </span>
      </button>
    );
  };
  return (
    <div className="qx-ind-body">
      <input
        ref={m.searchRef}
        className="qx-input qx-ind-search"
        type="search"
        value={m.search}
        placeholder={t('indicators.searchPlaceholder')}
        aria-label={t('indicators.searchPlaceholder')}
        onChange={(e) => m.setSearch(e.target.value)}
      />
      {props.onEditIndicator && m.search.trim() === '' && props.activeIndicators.length > 0 && <ActiveSection {...tab} />}
      {main.length > 0 && (
        <section className="qx-ind-section" data-section="MAIN">
          <h4>{t('indicators.secOverlay', { n: main.length })}</h4>
          {main.map(entryRow)}
        </section>
      )}
      {sub.length > 0 && (
        <section className="qx-ind-section" data-section="SUB_PANE">
          <h4>{t('indicators.secOscillator', { n: sub.length })}</h4>
          {sub.map(entryRow)}
        </section>
      )}
      {main.length + sub.length === 0 && builtIns.length > 0 && <div className="qx-ind-empty">{t('indicators.empty')}</div>}
      {builtIns.length === 0 && !props.catalogFailed && <div className="qx-ind-empty">{t('indicators.catalogLoading')}</div>}
      {builtIns.length === 0 && props.catalogFailed && (
        <div className="qx-ind-empty qx-ind-catalog-failed" role="alert">
          <span>{t('indicators.catalogFailed')}</span>
          {props.onRetryCatalog && (
            <button type="button" className="qx-btn" onClick={props.onRetryCatalog}>
              {t('indicators.catalogRetry')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
