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
  type Message,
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

const TAB_LABELS: Record<SettingsTab, readonly [string, string]> = {
  inputs: ['输入', 'Inputs'],
  style: ['样式', 'Style'],
  text: ['文本', 'Text'],
  coordinates: ['坐标', 'Coordinates'],
  visibility: ['可见性', 'Visibility'],
};

const STICKERS = ['📈', '📉', '🎯', '🔔', '🚩', '💎'];
const EMOJIS = ['🙂', '🚀', '⭐', '👀', '📌', '✅'];
const ICONS = ['★', '▲', '▼', '◆', '●', '✓'];

function utcInput(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toISOString().slice(0, 23);
}

export function DrawingSettingsDialog({ drawing, engine, onUpdate, onClose, onDelete }: DrawingSettingsDialogProps) {
  const { locale } = usePreferences();
  const zh = locale !== 'en';
  const L = (a: string, b: string) => (zh ? a : b);
  const M = (m: Message) => (zh ? m[0] : m[1]);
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
      setError(L('模板保存失败', 'Could not save template'));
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
      setError(M(refusal));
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
  const alert = stale ? error ?? M(MSG_STALE) : error;

  // ---- tabs -------------------------------------------------------------------------------
  const styleTab = () => (
    <>
      {caps?.stroke && kind !== 'Rect' && (
        <StrokeRow
          label={kind === 'AnchoredVWAP' ? 'VWAP' : L('线条', 'Line')}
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
          <span>{L('填充背景色', 'Fill Background')}</span>
          <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={style.fillColor ?? ''} onChange={(e) => setStyle({ fillColor: e.target.value })} />
        </label>
      )}
      <div className="ds-row">
        <Check label={L('锁定', 'Locked')} checked={working.locked} onChange={(on) => setWorking((w) => ({ ...w, locked: on }))} />
        <button
          type="button"
          className="qx-btn qx-btn-danger"
          aria-label={L('删除画线', 'DELETE DRAWING')}
          title={L('删除画线', 'DELETE DRAWING')}
          disabled={stale || drawing.locked}
          onClick={() => {
            onDelete(opening.id);
            onClose();
          }}>
          {L('删除画线', 'DELETE DRAWING')}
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
          label={L('延伸', 'Extend')}
          value={rect.extend ?? 'none'}
          options={[
            ['none', L('无', 'None')],
            ['left', L('向左', 'Left')],
            ['right', L('向右', 'Right')],
            ['both', L('双向', 'Both')],
          ]}
          onChange={(v) => setRect({ extend: v })}
        />
        <StrokeRow
          label={L('边框', 'Border')}
          color={style.color}
          width={style.lineWidth}
          dash={dashNameOfPattern(style.lineDash)}
          onColor={(c) => setStyle({ color: c })}
          onWidth={(w) => setStyle({ lineWidth: w })}
          onDash={(d) => setWorking((w) => ({ ...w, style: withDash(w.style, patternOfDashName(d)) }))}
        />
        <StrokeRow
          label={L('中线样式', 'Middle line style')}
          toggle={<Check label={L('中线', 'Middle line')} checked={rect.middleLine === true} onChange={(on) => setRect({ middleLine: on })} />}
          disabled={rect.middleLine !== true}
          color={rect.middleColor ?? style.color}
          width={rect.middleWidth ?? 1}
          dash={rect.middleDash ?? 'dashed'}
          onColor={(c) => setRect({ middleColor: c })}
          onWidth={(w) => setRect({ middleWidth: w })}
          onDash={(d) => setRect({ middleDash: d })}
        />
        <div className="ds-row">
          <Check label={L('背景', 'Background')} checked={background} onChange={(on) => setRect({ background: on })} />
          <button type="button" className="qx-stroke-sample" aria-label={L('填充背景色', 'Fill Background')} aria-expanded={fillOpen} disabled={!background} onClick={() => setFillOpen((o) => !o)}>
            <span className="qx-stroke-swatch" style={{ background: swatch }} />
          </button>
        </div>
        {fillOpen && background && (
          <>
            <label className="ds-field">
              <span>{L('填充背景色', 'Fill Background')}</span>
              <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={style.fillColor ?? ''} onChange={(e) => setStyle({ fillColor: e.target.value })} />
            </label>
            <NumField label={L('不透明度 (%)', 'Opacity (%)')} value={opacityShown} min={0} max={100} onValue={(v) => setRect({ opacity: v })} />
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
              <span>{L('选择本地图片', 'Choose local image')}</span>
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
                    .catch(() => setError(L('图片读取或保存失败', 'Image could not be read or saved')))
                    .finally(() => setBusy(false));
                }}
              />
            </label>
            <NumField label={L('图片宽度 (px)', 'Image width (px)')} value={ann.width ?? 160} min={8} max={4096} onValue={(v) => setAnnotation({ width: v })} />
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
            <Check label={L('粗体', 'Bold')} checked={ann.bold === true} onChange={(on) => setAnnotation({ bold: on })} />
            <Check label={L('斜体', 'Italic')} checked={ann.italic === true} onChange={(on) => setAnnotation({ italic: on })} />
            <Choice
              label={L('对齐', 'Alignment')}
              value={ann.align ?? 'left'}
              options={[
                ['left', L('左', 'Left')],
                ['center', L('中', 'Center')],
                ['right', L('右', 'Right')],
              ]}
              onChange={(v) => setAnnotation({ align: v })}
            />
            <NumField label={L('字号 (px)', 'Size (px)')} value={ann.size ?? (kind === 'Text' ? 12 : 14)} min={6} max={96} onValue={(v) => setAnnotation({ size: v })} />
          </>
        )}
        {kind === 'Table' && <p className="ds-note">{L('换行分行，制表符分列。可从电子表格粘贴。', 'Paste tab-separated cells, one row per line.')}</p>}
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
          <span>{L('标注文本（支持多行）', 'Annotation Text (multi-line supported)')}</span>
          <textarea rows={3} aria-label={L('标注文本（支持多行）', 'Annotation Text (multi-line supported)')} value={style.text ?? ''} onChange={(e) => setStyle({ text: e.target.value })} />
        </label>
        {kind === 'Rect' && (
          <>
            <label className="ds-field">
              <span>{L('文字颜色', 'Text color')}</span>
              <input type="color" value={/^#[0-9a-fA-F]{6}$/.test(rect.textColor ?? style.color) ? rect.textColor ?? style.color : '#808080'} onChange={(e) => setRect({ textColor: e.target.value })} />
            </label>
            <NumField label={L('字号 (px)', 'Font size (px)')} value={rect.fontSize ?? 14} min={6} max={96} onValue={(v) => setRect({ fontSize: v })} />
            <Check label={L('粗体', 'Bold')} checked={rect.bold === true} onChange={(on) => setRect({ bold: on })} />
            <Check label={L('斜体', 'Italic')} checked={rect.italic === true} onChange={(on) => setRect({ italic: on })} />
            <Choice
              label={L('水平对齐', 'Horizontal alignment')}
              value={rect.align ?? 'center'}
              options={[
                ['left', L('左', 'Left')],
                ['center', L('居中', 'Center')],
                ['right', L('右', 'Right')],
              ]}
              onChange={(v) => setRect({ align: v })}
            />
            <Choice
              label={L('垂直对齐', 'Vertical alignment')}
              value={rect.valign ?? 'middle'}
              options={[
                ['top', L('上', 'Top')],
                ['middle', L('居中', 'Middle')],
                ['bottom', L('下', 'Bottom')],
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
                <span>{L('价格', 'Price')}</span>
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
            <Check label={zh ? u.label[0] : u.label[1]} checked={range !== undefined} onChange={(on) => setWorking((w) => ({ ...w, style: setUnitShown(w.style, u.unit, on) }))} />
            {range && (
              <>
                <RangeField label={L('从', 'From')} value={range.min} onText={(text) => setWorking((w) => ({ ...w, style: setRangeFrom(w.style, u.unit, text) ?? w.style }))} />
                <RangeField label={L('至', 'To')} value={range.max} onText={(text) => setWorking((w) => ({ ...w, style: setRangeTo(w.style, u.unit, text) ?? w.style }))} />
              </>
            )}
          </div>
        );
      })}
      <Check label={L('隐藏对象', 'Hide drawing')} checked={working.hidden === true} onChange={(on) => setWorking((w) => ({ ...w, hidden: on }))} />
      <div className="ds-chips">
        <button type="button" className={`qx-btn${isAllTimeframes(working) ? ' active' : ''}`} aria-pressed={isAllTimeframes(working)} onClick={() => setWorking((w) => showOnAllTimeframes(w))}>
          {L('全部周期', 'ALL TIMEFRAMES')}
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
              aria-label={L('画线名称', 'Drawing Name')}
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
          <button type="button" className="qx-icon-button" aria-label={L('画线名称', 'Drawing Name')} onClick={() => setRenaming(true)}>
            ✎
          </button>
          <button type="button" className="qx-icon-button" aria-label={L('关闭', 'CLOSE')} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="ds-tabs" role="group" aria-label={L('画线属性设置', 'Drawing Settings')}>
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
              {zh ? TAB_LABELS[x][0] : TAB_LABELS[x][1]}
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
              {`${L('模板', 'Templates')} ▾`}
            </button>
            {menuOpen && (
              <div className="ds-template-menu" role="menu">
                <input type="text" aria-label={L('模板名称', 'Template name')} placeholder={L('模板名称', 'Template name')} value={templateName} onChange={(e) => setTemplateName(e.target.value)} />
                <button type="button" className="qx-btn" disabled={templateName.trim() === ''} onClick={() => templateAction(() => putDrawingTemplate(kind, templateName.trim(), templatePayloadOf(working)))}>
                  {L('保存模板', 'Save template')}
                </button>
                <button type="button" className="qx-btn" onClick={() => templateAction(() => putDrawingTemplate(kind, undefined, templatePayloadOf(working)))}>
                  {L('设为新建默认', 'Use for new drawings')}
                </button>
                <button type="button" className="qx-btn" onClick={() => templateAction(() => putDrawingTemplate(kind, undefined, undefined))}>
                  {L('恢复新建默认', 'Restore built-in default')}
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
                    <button type="button" className="qx-icon-button" aria-label={`${L('删除模板 ', 'Delete template ')}${n}`} onClick={() => templateAction(() => putDrawingTemplate(kind, n, undefined))}>
                      ×
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
          <button type="button" className="qx-btn" onClick={onClose}>
            {L('取消', 'Cancel')}
          </button>
          <button type="submit" className="qx-btn active" disabled={stale || busy}>
            {L('完成', 'DONE')}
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
