// The settings dialog's Text tab: the sections the family table lists for the kind, in
// its order (picture, link, symbol pickers, font, the text itself, the rectangle's type).

import type { ComponentType } from 'react';
import { Check, Choice, NumField } from './form_fields';
import type { TextSection } from './settings_families';
import type { DrawingSettings } from './use_drawing_settings';

type Part = ComponentType<{ s: DrawingSettings }>;

const STICKERS = ['📈', '📉', '🎯', '🔔', '🚩', '💎'];
const EMOJIS = ['🙂', '🚀', '⭐', '👀', '📌', '✅'];
const ICONS = ['★', '▲', '▼', '◆', '●', '✓'];

function ImagePicker({ s }: { s: DrawingSettings }) {
  const { t } = s;
  return (
    <>
      <label className="ds-field">
        <span>{t('drawSettings.chooseLocalImage')}</span>
        <input
          type="file"
          accept="image/png,image/jpeg,image/webp"
          disabled={s.busy}
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) s.storeImage(file);
          }}
        />
      </label>
      <NumField label={t('drawSettings.imageWidthPx')} value={s.working.style.annotation?.width ?? 160} min={8} max={4096} onValue={(v) => s.setAnnotation({ width: v })} />
    </>
  );
}

function LinkField({ s }: { s: DrawingSettings }) {
  return (
    <label className="ds-field">
      <span>URL</span>
      <input type="text" value={s.working.style.annotation?.url ?? ''} onChange={(e) => s.setAnnotation({ url: e.target.value.trim() })} />
    </label>
  );
}

// A sticker keeps the size it has, else takes the sticker size.
function Stickers({ s }: { s: DrawingSettings }) {
  const pick = (text: string) => s.edit((w) => ({ ...w, style: { ...w.style, text, annotation: { ...(w.style.annotation ?? {}), size: w.style.annotation?.size ?? 36 } } }));
  return <SymbolRow symbols={STICKERS} onPick={pick} />;
}

const symbolPicker =
  (symbols: readonly string[]): Part =>
  ({ s }) => <SymbolRow symbols={symbols} onPick={(text) => s.setStyle({ text })} />;

function SymbolRow({ symbols, onPick }: { symbols: readonly string[]; onPick: (text: string) => void }) {
  return (
    <div className="ds-row">
      {symbols.map((x) => (
        <button key={x} type="button" className="qx-btn" onClick={() => onPick(x)}>
          {x}
        </button>
      ))}
    </div>
  );
}

function Font({ s }: { s: DrawingSettings }) {
  const { t, setAnnotation } = s;
  const ann = s.working.style.annotation ?? {};
  return (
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
      <NumField label={t('drawSettings.sizePx')} value={ann.size ?? s.layout.textSize} min={6} max={96} onValue={(v) => setAnnotation({ size: v })} />
    </>
  );
}

function TableNote({ s }: { s: DrawingSettings }) {
  return <p className="ds-note">{s.t('drawSettings.tableHint')}</p>;
}

function TextArea({ s }: { s: DrawingSettings }) {
  const label = s.t('drawSettings.annotationText');
  return (
    <label className="ds-field ds-wide">
      <span>{label}</span>
      <textarea rows={3} aria-label={label} value={s.working.style.text ?? ''} onChange={(e) => s.setStyle({ text: e.target.value })} />
    </label>
  );
}

function RectangleText({ s }: { s: DrawingSettings }) {
  const { t, setRect } = s;
  const style = s.working.style;
  const rect = style.rectangle ?? {};
  const color = rect.textColor ?? style.color;
  return (
    <>
      <label className="ds-field">
        <span>{t('drawSettings.textColor')}</span>
        <input type="color" value={/^#[0-9a-fA-F]{6}$/.test(color) ? color : '#808080'} onChange={(e) => setRect({ textColor: e.target.value })} />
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
  );
}

const SECTIONS: Record<TextSection, Part> = {
  image: ImagePicker,
  link: LinkField,
  stickers: Stickers,
  font: Font,
  tableNote: TableNote,
  emojis: symbolPicker(EMOJIS),
  icons: symbolPicker(ICONS),
  text: TextArea,
  rectangleText: RectangleText,
};

export function TextTab({ s }: { s: DrawingSettings }) {
  return (
    <>
      {s.layout.text.map((name) => {
        const Section = SECTIONS[name];
        return <Section key={name} s={s} />;
      })}
    </>
  );
}
