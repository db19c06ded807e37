// The indicators modal's custom tab: the formula indicators the user wrote (add, edit,
// copy, delete) and the way to a Python bridge, whose studies arrive the same way.

import type { Translate } from '../workspace/i18n/translate';
import { customEntryFor } from './indicator_ops';
import type { IndicatorsModalProps, IndicatorsModalState } from './use_indicators_modal';

export function CustomTab({ props, m, t }: { props: IndicatorsModalProps; m: IndicatorsModalState; t: Translate }) {
  const onDelete = props.onDeleteCustomFormula;
  return (
    <div className="qx-ind-body">
      <div className="qx-ind-card">
        <div className="qx-ind-card-head">
          <strong>{t('indicators.customHeading')}</strong>
          {/* The pill reads the same in both languages. */}
          <span className="qx-ind-pill">O(1) 流式</span>
          {props.onCreateCustomFormula && (
            <button type="button" className="qx-btn active qx-ind-new" onClick={() => m.handOver(() => props.onCreateCustomFormula?.())}>
              {t('indicators.newFormula')}
            </button>
          )}
        </div>
        <p>{t('indicators.customAbout')}</p>
      </div>
      {props.customIndicators.length === 0 && <div className="qx-ind-empty">{t('indicators.customEmpty')}</div>}
      {props.customIndicators.map((record) => {
        const entry = customEntryFor(props.catalog, record.id);
        const n = entry ? m.countOf(entry.kind) : 0;
        const description = typeof record['description'] === 'string' && record['description'] !== '' ? record['description'] : record.name;
        return (
          <div
            key={record.id}
            className={`qx-ind-custom-row${entry ? '' : ' disabled'}`}
            data-record={record.id}
            title={description}
            role="button"
            aria-disabled={!entry}
            tabIndex={0}
            onClick={() => entry && props.onAddIndicator(entry)}>
            <span className="qx-ind-swatch" style={{ background: entry?.outputs[0]?.defaultColor ?? '#38bdf8' }} />
            <span className="qx-ind-short">{String(record['shortName'] ?? '')}</span>
            <span className="qx-ind-name">{record.name}</span>
            <span className="qx-tag">{record['placement'] === 'SUB_PANE' ? t('indicators.tagSub') : t('indicators.tagMain')}</span>
            {n > 0 && <span className="qx-ind-count">{t('indicators.activeCount', { n })}</span>}
            <span className="qx-ind-actions" onClick={(e) => e.stopPropagation()}>
              {entry && (
                <button type="button" className="qx-btn" onClick={() => props.onAddIndicator(entry)}>
                  {t('indicators.add')}
                </button>
              )}
              {props.onEditCustomFormula && (
                <button type="button" className="qx-btn" onClick={() => m.handOver(() => props.onEditCustomFormula?.(record))}>
                  {t('indicators.customEdit')}
                </button>
              )}
              {props.onDuplicateCustomFormula && (
                <button type="button" className="qx-btn" title={t('indicators.customCopyTip')} onClick={() => m.handOver(() => props.onDuplicateCustomFormula?.(record))}>
                  {t('indicators.customCopy')}
                </button>
              )}
              {onDelete && (
                <button
                  type="button"
                  className="qx-btn qx-btn-danger"
                  title={t('indicators.customDeleteTip')}
                  aria-label={t('indicators.customDeleteTip')}
                  disabled={m.deletingId === record.id}
                  onClick={() => m.deleteCustom(record.id, onDelete)}>
                  ×
                </button>
              )}
            </span>
          </div>
        );
      })}
      <div className="qx-ind-card">
        <div className="qx-ind-card-head">
          <strong>{t('indicators.bridgeHeading')}</strong>
          <span className="qx-ind-pill">Python / NumPy / TA-Lib</span>
        </div>
        <p>{t('indicators.bridgeAbout')}</p>
        <div className="qx-ind-card-actions">
          {props.onOpenPythonBridge && (
            <button type="button" className="qx-btn" onClick={() => m.handOver(() => props.onOpenPythonBridge?.())}>
              {t('indicators.bridgeConfigure')}
            </button>
          )}
          <button type="button" className="qx-btn" onClick={() => m.setTab('TEMPLATES')}>
            {t('indicators.saveCurrentAsTpl')}
          </button>
        </div>
      </div>
    </div>
  );
}
