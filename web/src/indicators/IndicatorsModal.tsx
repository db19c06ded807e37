// The indicators modal: built-in entries with search, the custom formulas, and indicator
// templates, for the pane it was opened on. Every change is handed to the shell at once;
// the modal keeps only its tab, the search, the template list and one error line.

import { useEffect, useRef, useState } from 'react';
import { indicatorTitle, type CustomIndicatorDefinition, type IndicatorParams } from '../../chart-engine/spec_key';
import type { IndicatorMeta } from '../chart-pane/indicator_catalog';
import { builtInIndicatorTemplates } from '../chart-pane/indicator_catalog';
import type { CustomIndicatorRecord } from '../state/workspace_ops';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { IndicatorInstance, IndicatorTemplate } from '../workspace/types';
import { customEntryFor, isCustomKind, scaleChoice, searchCatalog, templateDraft } from './indicator_ops';
import { indicatorName } from './indicator_labels';
import './indicators.css';

export interface IndicatorsModalProps {
  open: boolean;
  onClose: () => void;
  /** The core's catalog; empty until it answers. */
  catalog: readonly IndicatorMeta[];
  /** The last catalog load failed; with nothing loaded the list offers a retry. */
  catalogFailed?: boolean;
  onRetryCatalog?: () => void;
  customIndicators: readonly CustomIndicatorRecord[];
  activeIndicators: readonly IndicatorInstance[];
  onAddIndicator: (entry: IndicatorMeta) => void;
  onApplyTemplate: (items: IndicatorInstance[]) => void;
  onEditIndicator?: (instanceId: string) => void;
  onToggleIndicatorVisibility?: (instanceId: string) => void;
  onRemoveIndicator?: (instanceId: string) => void;
  onCreateCustomFormula?: () => void;
  onEditCustomFormula?: (record: CustomIndicatorRecord) => void;
  onDuplicateCustomFormula?: (record: CustomIndicatorRecord) => void;
  onDeleteCustomFormula?: (id: string) => Promise<void>;
  onOpenPythonBridge?: () => void;
}

type Tab = 'INDICATORS' | 'CUSTOM' | 'TEMPLATES';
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

export function IndicatorsModal(props: IndicatorsModalProps) {
  const { open, onClose, catalog, customIndicators, activeIndicators } = props;
  const { locale, t } = usePreferences();
  const [tab, setTab] = useState<Tab>('INDICATORS');
  const [search, setSearch] = useState('');
  const [stored, setStored] = useState<IndicatorTemplate[]>([]);
  const [tplName, setTplName] = useState('');
  const [saving, setSaving] = useState(false);
  const savingGuard = useRef(false);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [error, setError] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);

  // Each opening: a clean search and error line, the focus in the search field, the
  // stored templates read again (an answer after closing is dropped).
  useEffect(() => {
    if (!open) return undefined;
    setSearch('');
    setError('');
    let live = true;
    const focus = window.setTimeout(() => searchRef.current?.focus(), 0);
    api
      .listIndicatorTemplates()
      .then((list) => {
        if (live) setStored(list);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      window.clearTimeout(focus);
    };
  }, [open]);

  if (!open) return null;

  const byKind = new Map<string, IndicatorMeta>();
  for (const e of catalog) byKind.set(e.kind, e);
  const countOf = (kind: string) => activeIndicators.filter((i) => i.kind === kind).length;
  const builtIns = catalog.filter((e) => !isCustomKind(e.kind));
  const { main, sub } = searchCatalog(catalog, search);

  const saveTemplate = async () => {
    const name = tplName.trim();
    if (name === '' || savingGuard.current) return;
    savingGuard.current = true;
    setSaving(true);
    setError('');
    const draft = templateDraft(activeIndicators);
    try {
      const saved = await api.saveIndicatorTemplate(draft.id, name, draft.items);
      const row: IndicatorTemplate = { id: saved.id, name: saved.name, updatedAtMs: saved.updatedAtMs, items: draft.items };
      setStored((list) => [row, ...list.filter((t) => t.id !== row.id)]);
      setTplName('');
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      savingGuard.current = false;
      setSaving(false);
    }
  };
  const deleteTemplate = async (id: string) => {
    try {
      await api.deleteIndicatorTemplate(id);
      setStored((list) => list.filter((t) => t.id !== id));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const applyTemplate = (items: IndicatorInstance[]) => {
    props.onApplyTemplate(items);
    onClose();
  };
  const handOver = (fn: () => void) => {
    onClose();
    fn();
  };

  const entryRow = (entry: IndicatorMeta) => {
    const n = countOf(entry.kind);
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

  const activeSection = props.onEditIndicator && search.trim() === '' && activeIndicators.length > 0 && (
    <section className="qx-ind-section qx-ind-active" aria-label="active">
      <h4>{t('indicators.activeSection', { n: activeIndicators.length })}</h4>
      {activeIndicators.map((inst) => {
        const entry = byKind.get(inst.kind);
        const scale = scaleChoice(inst);
        const hidden = inst.visible === false;
        return (
          <div
            key={inst.instanceId}
            className={`qx-ind-active-row${hidden ? ' dimmed' : ''}`}
            data-instance={inst.instanceId}
            role="button"
            tabIndex={0}
            onClick={() => handOver(() => props.onEditIndicator?.(inst.instanceId))}>
            <span className="qx-ind-swatch" style={{ background: instanceSwatch(inst, entry) }} />
            <span className="qx-ind-title">{instanceTitle(inst, entry)}</span>
            <span className="qx-tag">{entry?.placement === 'MAIN' ? t('indicators.tagMain') : t('indicators.tagSub')}</span>
            {scale === 'OWN_SCALE' && <span className="qx-tag">{t('indicators.tagOwn')}</span>}
            {scale === 'NO_SCALE' && <span className="qx-tag">{t('indicators.tagNoScale')}</span>}
            <span className="qx-ind-actions" onClick={(e) => e.stopPropagation()}>
              <button type="button" className="qx-btn" onClick={() => handOver(() => props.onEditIndicator?.(inst.instanceId))}>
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

  const builtInTab = (
    <div className="qx-ind-body">
      <input
        ref={searchRef}
        className="qx-input qx-ind-search"
        type="search"
        value={search}
        placeholder={t('indicators.searchPlaceholder')}
        aria-label={t('indicators.searchPlaceholder')}
        onChange={(e) => setSearch(e.target.value)}
      />
      {activeSection}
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

  const customTab = (
    <div className="qx-ind-body">
      <div className="qx-ind-card">
        <div className="qx-ind-card-head">
          <strong>{t('indicators.customHeading')}</strong>
          {/* The pill reads the same in both languages. */}
          <span className="qx-ind-pill">O(1) 流式</span>
          {props.onCreateCustomFormula && (
            <button type="button" className="qx-btn active qx-ind-new" onClick={() => handOver(() => props.onCreateCustomFormula?.())}>
              {t('indicators.newFormula')}
            </button>
          )}
        </div>
        <p>{t('indicators.customAbout')}</p>
      </div>
      {customIndicators.length === 0 && <div className="qx-ind-empty">{t('indicators.customEmpty')}</div>}
      {customIndicators.map((record) => {
        const entry = customEntryFor(catalog, record.id);
        const n = entry ? countOf(entry.kind) : 0;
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
                <button type="button" className="qx-btn" onClick={() => handOver(() => props.onEditCustomFormula?.(record))}>
                  {t('indicators.customEdit')}
                </button>
              )}
              {props.onDuplicateCustomFormula && (
                <button type="button" className="qx-btn" title={t('indicators.customCopyTip')} onClick={() => handOver(() => props.onDuplicateCustomFormula?.(record))}>
                  {t('indicators.customCopy')}
                </button>
              )}
              {props.onDeleteCustomFormula && (
                <button
                  type="button"
                  className="qx-btn qx-btn-danger"
                  title={t('indicators.customDeleteTip')}
                  aria-label={t('indicators.customDeleteTip')}
                  disabled={deletingId === record.id}
                  onClick={() => {
                    setDeletingId(record.id);
                    void props
                      .onDeleteCustomFormula?.(record.id)
                      .catch(() => undefined)
                      .finally(() => setDeletingId((d) => (d === record.id ? null : d)));
                  }}>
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
            <button type="button" className="qx-btn" onClick={() => handOver(() => props.onOpenPythonBridge?.())}>
              {t('indicators.bridgeConfigure')}
            </button>
          )}
          <button type="button" className="qx-btn" onClick={() => setTab('TEMPLATES')}>
            {t('indicators.saveCurrentAsTpl')}
          </button>
        </div>
      </div>
    </div>
  );

  const templateRow = (tpl: IndicatorTemplate, deletable: boolean) => (
    <div key={tpl.id} className="qx-ind-tpl-row" data-template={tpl.id} role="button" tabIndex={0} onClick={() => applyTemplate(tpl.items)}>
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
            void deleteTemplate(tpl.id);
          }}>
          🗑
        </button>
      )}
    </div>
  );

  const templatesTab = (
    <div className="qx-ind-body">
      <div className="qx-ind-savebar">
        <input
          className="qx-input"
          value={tplName}
          placeholder={t('indicators.saveTplPlaceholder')}
          aria-label={t('indicators.saveTplPlaceholder')}
          disabled={saving}
          onChange={(e) => setTplName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !saving) void saveTemplate();
          }}
        />
        <button type="button" className="qx-btn active" disabled={saving || tplName.trim() === ''} onClick={() => void saveTemplate()}>
          {saving ? t('indicators.saving') : t('indicators.saveTpl')}
        </button>
      </div>
      {error !== '' && (
        <div className="qx-ind-error" role="alert">
          {error}
        </div>
      )}
      {stored.length > 0 && (
        <section className="qx-ind-section" data-section="saved">
          <h4>{t('indicators.secSavedTpl')}</h4>
          {stored.map((tpl) => templateRow(tpl, true))}
        </section>
      )}
      <section className="qx-ind-section" data-section="preset">
        <h4>{t('indicators.secPresetTpl')}</h4>
        {builtInIndicatorTemplates.map((tpl) => templateRow(tpl, false))}
      </section>
    </div>
  );

  const tabButton = (id: Tab, label: string) => (
    <button type="button" role="tab" aria-selected={tab === id} className={`qx-ind-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)}>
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
          {tabButton('INDICATORS', t('indicators.tabBuiltIn', { n: builtIns.length }))}
          {tabButton('CUSTOM', t('indicators.tabCustom', { n: customIndicators.length }))}
          {tabButton('TEMPLATES', t('indicators.tabTemplates', { n: builtInIndicatorTemplates.length + stored.length }))}
        </div>
        {tab === 'INDICATORS' ? builtInTab : tab === 'CUSTOM' ? customTab : templatesTab}
    </Dialog>
  );
}
