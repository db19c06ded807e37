// The settings dialog of one drawing. It edits a private working copy that the chart
// shows as a preview; "Done" commits the whole copy as one update, on the revision the
// dialog opened with, so an edit made on an older drawing is never applied.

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
import { Dialog } from '../components/Dialog';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { DrawingInputsPanel } from './DrawingInputsPanel';
import { Check, Choice, NumField } from './form_fields';
import { isAnnotationKind, toolCapabilities } from '.';
import {
  applyTemplate,
  commitRefusal,
  dialogTabs,
  firstTab,
  isAllTimeframes,
  MSG_STALE,
  rangeOf,
  setRangeFrom,
  setRangeTo,
  setUnitShown,
  showOnAllTimeframes,
  timeframeChips,
  toggleTimeframe,
  VISIBILITY_UNITS,
  type SettingsTab,
} from './settings_logic';
import { StrokeRow } from './StrokeRow';
import { dashNameOfPattern, normaliseColour, patternOfDashName, rgbaAlpha, withDash } from './style_edit';
import type { DrawingPatch, UpdateOptions } from './FloatingDrawingToolbar';
import type { AnnotationStyle, DrawingObject, DrawingStyle, RectangleStyle } from '.';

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

const TAB_LABELS: Record<SettingsTab, string> = {
  inputs: 'drawSettings.tabInputs',
  style: 'drawSettings.tabStyle',
  text: 'drawSettings.tabText',
  coordinates: 'drawSettings.tabCoordinates',
  visibility: 'drawSettings.tabVisibility',
};

const STICKERS = ['📈', '📉', '🎯', '🔔', '🚩', '💎'];
const EMOJIS = ['🙂', '🚀', '⭐', '👀', '📌', '✅'];
const ICONS = ['★', '▲', '▼', '◆', '●', '✓'];

function utcInput(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toISOString().slice(0, 23);
}

export function DrawingSettingsDialog({ drawing, engine, onUpdate, onClose, onDelete }: DrawingSettingsDialogProps) {
  const { t, locale } = usePreferences();
  const [opening] = useState(drawing);
  const [working, setWorking] = useState(drawing);
  const kind = opening.kind;
  const caps = toolCapabilities(kind);
  const tabs = dialogTabs(kind);
  const [tab, setTab] = useState<SettingsTab>(() => firstTab(kind));
  const [renaming, setRenaming] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [templateName, setTemplateName] = useState('');
  const [names, setNames] = useState<string[]>([]);
  const [fillOpen, setFillOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stale = drawing.revision !== opening.revision;
  const kindName = drawingKindLabel(kind, locale);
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

  const setStyle = (patch: Partial<DrawingStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, ...patch } }));
  const setAnnotation = (patch: Partial<AnnotationStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, annotation: { ...(w.style.annotation ?? {}), ...patch } } }));
  const setRect = (patch: Partial<RectangleStyle>) => setWorking((w) => ({ ...w, style: { ...w.style, rectangle: { ...(w.style.rectangle ?? {}), ...patch } } }));

  const commit = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const current = engine?.getDrawings().find((d) => d.id === opening.id);
    const refusal = commitRefusal(working, { stale, openingRevision: opening.revision, currentRevision: current?.revision });
    if (refusal) {
      setError(t(refusal));
      return;
    }
    const { name, anchors, style, hidden, locked, visibleTimeframes } = working;
    onUpdate(opening.id, { name, anchors, style, hidden, locked, visibleTimeframes }, { expectedRevision: opening.revision });
    onClose();
  };

  // Escape belongs to the dialog wherever the focus is: the template menu first, then the dialog.
  const escape = () => {
    if (menuOpen) setMenuOpen(false);
    else onClose();
  };
  useEffect(() => {
    if (renaming) nameRef.current?.focus();
  }, [renaming]);

  const title = working.name?.trim() || kindName;
  const style = working.style;
  const rect = style.rectangle ?? {};
  const ann = style.annotation ?? {};
  const alert = stale ? error ?? t(MSG_STALE) : error;

  // ---- tabs -------------------------------------------------------------------------------
  const styleTab = () => (
    <>
      {caps?.stroke && kind !== 'Rect' && (
        <StrokeRow
          label={kind === 'AnchoredVWAP' ? 'VWAP' : t('drawSettings.line')}
          color={style.color}
          width={style.lineWidth}
          dash={dashNameOfPattern(style.lineDash)}
          onColor={(c) => setStyle({ color: c })}
          onWidth={(w) => setStyle({ lineWidth: w })}
          onDash={(d) => setWorking((w) => ({ ...w, style: withDash(w.style, patternOfDashName(d)) }))}
        />
      )}
      {(caps?.levelEditor || caps?.volumeStyle) && <DrawingInputsPanel drawing={working} change={setStyle} tickSize={engine?.getDrawingScreenContext().tickSize} tab="style" />}
      {kind === 'Rect' && rectSection()}
      {caps?.fill && kind !== 'Rect' && (
        <label className="ds-field">
          <span>{t('drawSettings.fillBackground')}</span>
          <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={style.fillColor ?? ''} onChange={(e) => setStyle({ fillColor: e.target.value })} />
        </label>
      )}
      <div className="ds-row">
        <Check label={t('drawSettings.locked')} checked={working.locked} onChange={(on) => setWorking((w) => ({ ...w, locked: on }))} />
        <button
          type="button"
          className="qx-btn qx-btn-danger"
          aria-label={t('drawSettings.deleteDrawing')}
          title={t('drawSettings.deleteDrawing')}
          disabled={stale || drawing.locked}
          onClick={() => {
            onDelete(opening.id);
            onClose();
          }}>
          {t('drawSettings.deleteDrawing')}
        </button>
      </div>
    </>
  );

  const rectSection = () => {
    const opacityShown = rect.opacity ?? (style.fillColor ? Math.round((rgbaAlpha(style.fillColor) ?? 1) * 100) : 14);
    const swatchBase = style.fillColor ?? style.color;
    const swatch =
      rect.opacity !== undefined
        ? `color-mix(in srgb, ${normaliseColour(swatchBase, '#808080')} ${rect.opacity}%, transparent)`
        : style.fillColor
          ? style.fillColor
          : `color-mix(in srgb, ${normaliseColour(swatchBase, '#808080')} 14%, transparent)`;
    const background = rect.background ?? true;
    return (
      <div className="ds-section" data-family="rect">
        <Choice
          label={t('drawSettings.extend')}
          value={rect.extend ?? 'none'}
          options={[
            ['none', t('drawSettings.none')],
            ['left', t('drawSettings.left')],
            ['right', t('drawSettings.right')],
            ['both', t('drawSettings.both')],
          ]}
          onChange={(v) => setRect({ extend: v })}
        />
        <StrokeRow
          label={t('drawSettings.border')}
          color={style.color}
          width={style.lineWidth}
          dash={dashNameOfPattern(style.lineDash)}
          onColor={(c) => setStyle({ color: c })}
          onWidth={(w) => setStyle({ lineWidth: w })}
          onDash={(d) => setWorking((w) => ({ ...w, style: withDash(w.style, patternOfDashName(d)) }))}
        />
        <StrokeRow
          label={t('drawSettings.middleLineStyle')}
          toggle={<Check label={t('drawSettings.middleLine')} checked={rect.middleLine === true} onChange={(on) => setRect({ middleLine: on })} />}
          disabled={rect.middleLine !== true}
          color={rect.middleColor ?? style.color}
          width={rect.middleWidth ?? 1}
          dash={rect.middleDash ?? 'dashed'}
          onColor={(c) => setRect({ middleColor: c })}
          onWidth={(w) => setRect({ middleWidth: w })}
          onDash={(d) => setRect({ middleDash: d })}
        />
        <div className="ds-row">
          <Check label={t('drawSettings.background')} checked={background} onChange={(on) => setRect({ background: on })} />
          <button type="button" className="qx-stroke-sample" aria-label={t('drawSettings.fillBackground')} aria-expanded={fillOpen} disabled={!background} onClick={() => setFillOpen((o) => !o)}>
            <span className="qx-stroke-swatch" style={{ background: swatch }} />
          </button>
        </div>
        {fillOpen && background && (
          <>
            <label className="ds-field">
              <span>{t('drawSettings.fillBackground')}</span>
              <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={style.fillColor ?? ''} onChange={(e) => setStyle({ fillColor: e.target.value })} />
            </label>
            <NumField label={t('drawSettings.opacity')} value={opacityShown} min={0} max={100} onValue={(v) => setRect({ opacity: v })} />
          </>
        )}
      </div>
    );
  };

  const textTab = () => {
    const annotationKind = isAnnotationKind(kind);
    return (
      <>
        {kind === 'Image' && (
          <>
            <label className="ds-field">
              <span>{t('drawSettings.chooseLocalImage')}</span>
              <input
                type="file"
                accept="image/png,image/jpeg,image/webp"
                disabled={busy}
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  e.target.value = '';
                  if (!file) return;
                  setBusy(true);
                  storeDrawingImage(file)
                    .then(({ key, aspect }) => {
                      setAnnotation({ assetKey: key, aspect });
                      setError(null);
                    })
                    .catch(() => setError(t('drawSettings.imageFailed')))
                    .finally(() => setBusy(false));
                }}
              />
            </label>
            <NumField label={t('drawSettings.imageWidthPx')} value={ann.width ?? 160} min={8} max={4096} onValue={(v) => setAnnotation({ width: v })} />
          </>
        )}
        {(kind === 'TradingIdea' || kind === 'XPost') && (
          <label className="ds-field">
            <span>URL</span>
            <input type="text" value={ann.url ?? ''} onChange={(e) => setAnnotation({ url: e.target.value.trim() })} />
          </label>
        )}
        {kind === 'Sticker' && (
          <div className="ds-row">
            {STICKERS.map((s) => (
              <button key={s} type="button" className="qx-btn" onClick={() => setWorking((w) => ({ ...w, style: { ...w.style, text: s, annotation: { ...(w.style.annotation ?? {}), size: w.style.annotation?.size ?? 36 } } }))}>
                {s}
              </button>
            ))}
          </div>
        )}
        {(kind === 'Text' || annotationKind) && kind !== 'Image' && (
          <>
            <Check label={t('drawSettings.bold')} checked={ann.bold === true} onChange={(on) => setAnnotation({ bold: on })} />
            <Check label={t('drawSettings.italic')} checked={ann.italic === true} onChange={(on) => setAnnotation({ italic: on })} />
            <Choice
              label={t('drawSettings.alignment')}
              value={ann.align ?? 'left'}
              options={[
                ['left', t('drawSettings.alignLeft')],
                ['center', t('drawSettings.center')],
                ['right', t('drawSettings.alignRight')],
              ]}
              onChange={(v) => setAnnotation({ align: v })}
            />
            <NumField label={t('drawSettings.sizePx')} value={ann.size ?? (kind === 'Text' ? 12 : 14)} min={6} max={96} onValue={(v) => setAnnotation({ size: v })} />
          </>
        )}
        {kind === 'Table' && <p className="ds-note">{t('drawSettings.tableHint')}</p>}
        {(kind === 'Emoji' || kind === 'Icon') && (
          <div className="ds-row">
            {(kind === 'Emoji' ? EMOJIS : ICONS).map((s) => (
              <button key={s} type="button" className="qx-btn" onClick={() => setStyle({ text: s })}>
                {s}
              </button>
            ))}
          </div>
        )}
        <label className="ds-field ds-wide">
          <span>{t('drawSettings.annotationText')}</span>
          <textarea rows={3} aria-label={t('drawSettings.annotationText')} value={style.text ?? ''} onChange={(e) => setStyle({ text: e.target.value })} />
        </label>
        {kind === 'Rect' && (
          <>
            <label className="ds-field">
              <span>{t('drawSettings.textColor')}</span>
              <input type="color" value={/^#[0-9a-fA-F]{6}$/.test(rect.textColor ?? style.color) ? rect.textColor ?? style.color : '#808080'} onChange={(e) => setRect({ textColor: e.target.value })} />
            </label>
            <NumField label={t('drawSettings.fontSizePx')} value={rect.fontSize ?? 14} min={6} max={96} onValue={(v) => setRect({ fontSize: v })} />
            <Check label={t('drawSettings.bold')} checked={rect.bold === true} onChange={(on) => setRect({ bold: on })} />
            <Check label={t('drawSettings.italic')} checked={rect.italic === true} onChange={(on) => setRect({ italic: on })} />
            <Choice
              label={t('drawSettings.horizontalAlignment')}
              value={rect.align ?? 'center'}
              options={[
                ['left', t('drawSettings.alignLeft')],
                ['center', t('drawSettings.alignCenter')],
                ['right', t('drawSettings.alignRight')],
              ]}
              onChange={(v) => setRect({ align: v })}
            />
            <Choice
              label={t('drawSettings.verticalAlignment')}
              value={rect.valign ?? 'middle'}
              options={[
                ['top', t('drawSettings.top')],
                ['middle', t('drawSettings.middle')],
                ['bottom', t('drawSettings.bottom')],
              ]}
              onChange={(v) => setRect({ valign: v })}
            />
          </>
        )}
      </>
    );
  };

  const coordinatesTab = () => (
    <div className="ds-section">
      {working.anchors.map((a, i) => {
        const replace = (utcMs: number, price: number) => {
          if (!Number.isFinite(utcMs) || !Number.isFinite(price)) return;
          setWorking((w) => ({ ...w, anchors: w.anchors.map((x, k) => (k === i ? { utcMs, price } : x)) }));
        };
        return (
          <div key={i} className="ds-row" data-anchor={i + 1}>
            {caps?.timeCoordinate && (
              <label className="ds-field">
                <span>{`#${i + 1} UTC`}</span>
                <input type="datetime-local" step="0.001" value={utcInput(a.utcMs)} onChange={(e) => replace(Date.parse(`${e.target.value}Z`), a.price)} />
              </label>
            )}
            {caps?.priceCoordinate && (
              <label className="ds-field">
                <span>{t('drawSettings.price')}</span>
                <input type="number" step="any" defaultValue={a.price} onChange={(e) => e.target.value.trim() !== '' && replace(a.utcMs, Number(e.target.value))} />
              </label>
            )}
          </div>
        );
      })}
    </div>
  );

  const visibilityTab = () => (
    <div className="ds-section">
      {VISIBILITY_UNITS.map((u) => {
        const range = rangeOf(style, u.unit);
        return (
          <div key={u.unit} className="ds-row" data-unit={u.unit}>
            <Check label={t(u.labelKey)} checked={range !== undefined} onChange={(on) => setWorking((w) => ({ ...w, style: setUnitShown(w.style, u.unit, on) }))} />
            {range && (
              <>
                <RangeField label={t('drawSettings.from')} value={range.min} onText={(text) => setWorking((w) => ({ ...w, style: setRangeFrom(w.style, u.unit, text) ?? w.style }))} />
                <RangeField label={t('drawSettings.to')} value={range.max} onText={(text) => setWorking((w) => ({ ...w, style: setRangeTo(w.style, u.unit, text) ?? w.style }))} />
              </>
            )}
          </div>
        );
      })}
      <Check label={t('drawSettings.hideDrawing')} checked={working.hidden === true} onChange={(on) => setWorking((w) => ({ ...w, hidden: on }))} />
      <div className="ds-chips">
        <button type="button" className={`qx-btn${isAllTimeframes(working) ? ' active' : ''}`} aria-pressed={isAllTimeframes(working)} onClick={() => setWorking((w) => showOnAllTimeframes(w))}>
          {t('drawSettings.allTimeframes')}
        </button>
        {timeframeChips(working.visibleTimeframes).map((tf) => {
          const on = working.visibleTimeframes.includes(tf);
          return (
            <button key={tf} type="button" className={`qx-btn${on ? ' active' : ''}`} aria-pressed={on} onClick={() => setWorking((w) => ({ ...w, visibleTimeframes: toggleTimeframe(w.visibleTimeframes, tf) }))}>
              {tf}
            </button>
          );
        })}
      </div>
    </div>
  );

  return (
    <Dialog onClose={onClose} onEscape={escape} backdropClassName="ds-backdrop" closeOnPress="pointerdown" className="ds-dialog" label={kindName} onSubmit={commit}>
        <header className="ds-head">
          {renaming ? (
            <input
              ref={nameRef}
              className="ds-name"
              aria-label={t('drawSettings.drawingName')}
              placeholder={kindName}
              value={working.name ?? ''}
              onChange={(e) => setWorking((w) => ({ ...w, name: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  setRenaming(false);
                }
              }}
              onBlur={() => setRenaming(false)}
            />
          ) : (
            <h2 className="ds-title">{title}</h2>
          )}
          <button type="button" className="qx-icon-button" aria-label={t('drawSettings.drawingName')} onClick={() => setRenaming(true)}>
            ✎
          </button>
          <button type="button" className="qx-icon-button" aria-label={t('drawSettings.close')} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="ds-tabs" role="group" aria-label={t('drawSettings.drawingSettings')}>
          {tabs.map((x) => (
            <button
              key={x}
              type="button"
              className={`ds-tab${tab === x ? ' active' : ''}`}
              aria-pressed={tab === x}
              onClick={() => {
                setTab(x);
                setMenuOpen(false);
              }}>
              {t(TAB_LABELS[x])}
            </button>
          ))}
        </div>
        <div className="ds-body" data-tab={tab}>
          {tab === 'inputs' && <DrawingInputsPanel drawing={working} change={setStyle} tickSize={engine?.getDrawingScreenContext().tickSize} tab="inputs" />}
          {tab === 'style' && styleTab()}
          {tab === 'text' && textTab()}
          {tab === 'coordinates' && coordinatesTab()}
          {tab === 'visibility' && visibilityTab()}
        </div>
        {alert && (
          <div className="ds-alert" role="alert">
            {alert}
          </div>
        )}
        <footer className="ds-foot">
          <div className="ds-templates">
            <button type="button" className="qx-btn" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
              {`${t('drawSettings.templates')} ▾`}
            </button>
            {menuOpen && (
              <div className="ds-template-menu" role="menu">
                <input type="text" aria-label={t('drawSettings.templateName')} placeholder={t('drawSettings.templateName')} value={templateName} onChange={(e) => setTemplateName(e.target.value)} />
                <button type="button" className="qx-btn" disabled={templateName.trim() === ''} onClick={() => templateAction(() => putDrawingTemplate(kind, templateName.trim(), templatePayloadOf(working)))}>
                  {t('drawSettings.saveTemplate')}
                </button>
                <button type="button" className="qx-btn" onClick={() => templateAction(() => putDrawingTemplate(kind, undefined, templatePayloadOf(working)))}>
                  {t('drawSettings.useAsDefault')}
                </button>
                <button type="button" className="qx-btn" onClick={() => templateAction(() => putDrawingTemplate(kind, undefined, undefined))}>
                  {t('drawSettings.restoreDefault')}
                </button>
                {names.map((n) => (
                  <div key={n} className="ds-template-row">
                    <button
                      type="button"
                      className="qx-btn"
                      onClick={() => {
                        const tpl = getDrawingTemplate(kind, n);
                        if (tpl) setWorking((w) => applyTemplate(w, tpl));
                      }}>
                      {n}
                    </button>
                    <button type="button" className="qx-icon-button" aria-label={t('drawSettings.deleteTemplate', { name: n })} onClick={() => templateAction(() => putDrawingTemplate(kind, n, undefined))}>
                      ×
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
          <button type="button" className="qx-btn" onClick={onClose}>
            {t('drawSettings.cancel')}
          </button>
          <button type="submit" className="qx-btn active" disabled={stale || busy}>
            {t('drawSettings.done')}
          </button>
        </footer>
    </Dialog>
  );
}

function RangeField({ label, value, onText }: { label: string; value: number; onText: (text: string) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <label className="ds-field">
      <span>{label}</span>
      <input
        type="number"
        min={1}
        step={1}
        value={text ?? String(value)}
        onChange={(e) => {
          setText(e.target.value);
          onText(e.target.value);
        }}
        onBlur={() => setText(null)}
      />
    </label>
  );
}
