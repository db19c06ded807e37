// The state of one drawing's settings dialog: the opening snapshot, the working copy the
// chart previews, the tab, the template menu, the image upload and the one error line.
// "Done" commits the whole copy as one update on the revision the dialog opened with, so
// an edit made on an older drawing is never applied.

import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import {
  ensureDrawingTemplates,
  getDrawingTemplate,
  listNamedTemplates,
  putDrawingTemplate,
  subscribeDrawingTemplates,
  templatePayloadOf,
} from '../chart-pane/drawing_templates';
import { storeDrawingImage } from '../chart-pane/drawing_images';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { settingsLayout, type SettingsLayout } from './settings_families';
import { applyTemplate, commitPatch, commitRefusal, firstTab, MSG_STALE, type SettingsTab } from './settings_logic';
import type { DrawingPatch, UpdateOptions } from './FloatingDrawingToolbar';
import type { AnnotationStyle, DrawingObject, DrawingStyle, RectangleStyle } from '../../chart-engine/drawing_model';

/** What the dialog needs of the pane's chart engine. */
export interface SettingsEngine {
  setDrawingSettingsPreview(preview: DrawingObject | null): void;
  getDrawings(): readonly DrawingObject[];
  getDrawingScreenContext(): { tickSize?: number };
}

export interface DrawingSettingsDialogProps {
  drawing: DrawingObject;
  engine: SettingsEngine | null;
  onUpdate: (id: string, patch: DrawingPatch, options?: UpdateOptions) => void;
  onClose: () => void;
  onDelete: (id: string) => void;
}

/** What the dialog's parts read and call; each part takes it as `s`. */
export type DrawingSettings = ReturnType<typeof useDrawingSettings>;

export function useDrawingSettings({ drawing, engine, onUpdate, onClose, onDelete }: DrawingSettingsDialogProps) {
  const { t, locale } = usePreferences();
  const [opening] = useState(drawing);
  const [working, setWorking] = useState(drawing);
  const kind = opening.kind;
  const [layout] = useState<SettingsLayout>(() => settingsLayout(kind));
  const [tab, setTab] = useState<SettingsTab>(() => firstTab(kind));
  const [renaming, setRenaming] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [templateName, setTemplateName] = useState('');
  const [names, setNames] = useState<string[]>([]);
  const [fillOpen, setFillOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stale = drawing.revision !== opening.revision;
  const nameRef = useRef<HTMLInputElement | null>(null);

  // ---- preview -----------------------------------------------------------------------
  useEffect(() => {
    if (!engine) return;
    engine.setDrawingSettingsPreview(null);
    if (!stale && working !== opening) engine.setDrawingSettingsPreview(working);
  }, [engine, working, opening, stale]);
  useEffect(() => () => engine?.setDrawingSettingsPreview(null), [engine]);

  // ---- templates -----------------------------------------------------------------------
  const readNames = useCallback(() => setNames(listNamedTemplates(kind)), [kind]);
  useEffect(() => {
    let alive = true;
    void ensureDrawingTemplates()
      .catch(() => undefined)
      .then(() => {
        if (alive) readNames();
      });
    const off = subscribeDrawingTemplates(() => readNames());
    return () => {
      alive = false;
      off();
    };
  }, [readNames]);
  const templateAction = (fn: () => void) => {
    try {
      fn();
      readNames();
      setError(null);
    } catch {
      setError(t('drawSettings.templateSaveFailed'));
    }
  };

  useEffect(() => {
    if (renaming) nameRef.current?.focus();
  }, [renaming]);

  // Every input writes a changed copy of the working copy.
  const edit = (change: (w: DrawingObject) => DrawingObject) => setWorking(change);
  const setStyle = (patch: Partial<DrawingStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, ...patch } }));
  const setAnnotation = (patch: Partial<AnnotationStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, annotation: { ...(w.style.annotation ?? {}), ...patch } } }));
  const setRect = (patch: Partial<RectangleStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, rectangle: { ...(w.style.rectangle ?? {}), ...patch } } }));

  return {
    t,
    kind,
    kindName: drawingKindLabel(kind, locale),
    layout,
    working,
    stale,
    /** The drawing as handed in is locked: it cannot be deleted from here. */
    lockedNow: drawing.locked,
    busy,
    alert: stale ? error ?? t(MSG_STALE) : error,
    tickSize: () => engine?.getDrawingScreenContext().tickSize,
    edit,
    setStyle,
    setAnnotation,
    setRect,

    tab,
    chooseTab(next: SettingsTab) {
      setTab(next);
      setMenuOpen(false);
    },
    renaming,
    setRenaming,
    nameRef,
    fillOpen,
    toggleFill: () => setFillOpen((o) => !o),

    menuOpen,
    toggleMenu: () => setMenuOpen((o) => !o),
    templateName,
    setTemplateName,
    names,
    saveTemplate: (name: string | undefined) => templateAction(() => putDrawingTemplate(kind, name, templatePayloadOf(working))),
    dropTemplate: (name: string | undefined) => templateAction(() => putDrawingTemplate(kind, name, undefined)),
    applyNamedTemplate(name: string) {
      const tpl = getDrawingTemplate(kind, name);
      if (tpl) setWorking((w) => applyTemplate(w, tpl));
    },

    storeImage(file: File) {
      setBusy(true);
      storeDrawingImage(file)
        .then(({ key, aspect }) => {
          setAnnotation({ assetKey: key, aspect });
          setError(null);
        })
        .catch(() => setError(t('drawSettings.imageFailed')))
        .finally(() => setBusy(false));
    },

    commit(e?: FormEvent) {
      e?.preventDefault();
      if (busy) return;
      const current = engine?.getDrawings().find((d) => d.id === opening.id);
      const refusal = commitRefusal(working, { stale, openingRevision: opening.revision, currentRevision: current?.revision });
      if (refusal) {
        setError(t(refusal));
        return;
      }
      onUpdate(opening.id, commitPatch(working), { expectedRevision: opening.revision });
      onClose();
    },
    // Escape belongs to the dialog wherever the focus is: the template menu first, then the dialog.
    escape() {
      if (menuOpen) setMenuOpen(false);
      else onClose();
    },
    remove() {
      onDelete(opening.id);
      onClose();
    },
    close: onClose,
  };
}
