// The indicators modal's own state: the tab, the search, the stored indicator templates
// with the save and delete that change them, and the custom formula being deleted. Everything else the modal shows
// is the shell's, handed in as props.

import { useEffect, useRef, useState } from 'react';
import type { IndicatorMeta } from '../model/indicator_catalog';
import * as api from '../commands';
import type { CustomIndicatorRecord } from '../state/workspace_ops';
import type { IndicatorInstance, IndicatorTemplate } from '../model/records';
import { coreFailure, type CoreFailure } from '../workspace/i18n/core_message';
import { isCustomKind, searchCatalog, templateDraft } from './indicator_ops';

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

export type IndicatorsTab = 'INDICATORS' | 'CUSTOM' | 'TEMPLATES';

export function useIndicatorsModal({ open, onClose, catalog, activeIndicators, onApplyTemplate }: IndicatorsModalProps) {
  const [tab, setTab] = useState<IndicatorsTab>('INDICATORS');
  const [search, setSearch] = useState('');
  const [stored, setStored] = useState<IndicatorTemplate[]>([]);
  const [tplName, setTplName] = useState('');
  const [saving, setSaving] = useState(false);
  // Enter and the button may both fire before `saving` renders: one save at a time.
  const savingGuard = useRef(false);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [error, setError] = useState<CoreFailure | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  // Each opening: a clean search and error line, the focus in the search field, the
  // stored templates read again (an answer after closing is dropped).
  useEffect(() => {
    if (!open) return undefined;
    setSearch('');
    setError(null);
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

  const saveTemplate = async () => {
    const name = tplName.trim();
    if (name === '' || savingGuard.current) return;
    savingGuard.current = true;
    setSaving(true);
    setError(null);
    const draft = templateDraft(activeIndicators);
    try {
      const saved = await api.saveIndicatorTemplate(draft.id, name, draft.items);
      const row: IndicatorTemplate = { id: saved.id, name: saved.name, updatedAtMs: saved.updatedAtMs, items: draft.items };
      setStored((list) => [row, ...list.filter((t) => t.id !== row.id)]);
      setTplName('');
    } catch (e) {
      setError(coreFailure(e));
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
      setError(coreFailure(e));
    }
  };

  /** A custom formula's delete, its button off until the shell answers. */
  const deleteCustom = (id: string, remove: (id: string) => Promise<void>) => {
    setDeletingId(id);
    void remove(id)
      .catch(() => undefined)
      .finally(() => setDeletingId((d) => (d === id ? null : d)));
  };

  const byKind = new Map<string, IndicatorMeta>();
  for (const e of catalog) byKind.set(e.kind, e);
  const countOf = (kind: string) => activeIndicators.filter((i) => i.kind === kind).length;
  const builtIns = catalog.filter((e) => !isCustomKind(e.kind));
  const applyTemplate = (items: IndicatorInstance[]) => {
    onApplyTemplate(items);
    onClose();
  };
  /** A step that opens another dialog: this one closes first. */
  const handOver = (fn: () => void) => {
    onClose();
    fn();
  };

  return {
    byKind,
    countOf,
    builtIns,
    ...searchCatalog(catalog, search),
    applyTemplate,
    handOver,
    tab,
    setTab,
    search,
    setSearch,
    searchRef,
    stored,
    tplName,
    setTplName,
    saving,
    error,
    saveTemplate,
    deleteTemplate,
    deletingId,
    deleteCustom,
  };
}

export type IndicatorsModalState = ReturnType<typeof useIndicatorsModal>;
