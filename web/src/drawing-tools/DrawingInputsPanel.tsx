// The settings dialog's section for a kind family's own sub-style: measurement flags,
// position sizing, regression deviations, bars-pattern flips, Fibonacci and Gann levels,
// the anchored VWAP's source and bands, and the volume profile's rows and colours.

import { useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  defaultVwapBands,
  fibLevelColor,
  isFibGannKind,
  levelEditorStartingLevels,
  measurementFlagLabel,
  measurementFlags,
  VWAP_SOURCES,
} from './model';
import { Check, Choice, ColourField, NumField } from './form_fields';
import { StrokeRow } from './StrokeRow';
import type { DrawingObject, DrawingStyle, FibLevel, FibStyle, VwapBand } from './types';

export interface DrawingInputsPanelProps {
  drawing: DrawingObject;
  change: (patch: Partial<DrawingStyle>) => void;
  tickSize?: number;
  tab: 'inputs' | 'style';
}

const isFibFamily = (kind: string) => kind === 'Fib' || kind === 'FibExtension' || kind === 'FibTimeZone' || isFibGannKind(kind);

/** The level list the editor shows: the stored one, else the kind's starting list. */
export function editorLevels(d: DrawingObject): FibLevel[] {
  const stored = d.style.fib?.levels;
  if (Array.isArray(stored)) return stored.map((l) => ({ ...l }));
  return levelEditorStartingLevels(d.kind) ?? [];
}

export function DrawingInputsPanel(p: DrawingInputsPanelProps) {
  const { locale } = usePreferences();
  const zh = locale !== 'en';
  const L = (a: string, b: string) => (zh ? a : b);
  const d = p.drawing;
  const kind = d.kind;
  const style = d.style;
  const [showLevelText, setShowLevelText] = useState(false);

  // ---- measurement flags --------------------------------------------------------------
  const flags = measurementFlags(kind);
  if (flags && p.tab === 'inputs') {
    const m = style.measurement ?? {};
    return (
      <div className="ds-section" data-family="measurement">
        {flags.map(({ flag, defaultOn }) => (
          <Check
            key={flag}
            label={measurementFlagLabel(flag, zh)}
            checked={m[flag] ?? defaultOn}
            onChange={(on) => p.change({ measurement: { ...m, [flag]: on } })}
          />
        ))}
      </div>
    );
  }

  // ---- positions ---------------------------------------------------------------------
  if ((kind === 'LongPosition' || kind === 'ShortPosition') && p.tab === 'inputs') {
    const pos = style.position ?? {};
    const set = (patch: Partial<typeof pos>) => p.change({ position: { ...pos, ...patch } });
    const percent = pos.percent ?? true;
    return (
      <div className="ds-section" data-family="position">
        <NumField label={L('账户金额', 'Account size')} value={pos.account ?? 10000} min={0.01} max={1e15} step={0.01} onValue={(v) => set({ account: v })} />
        <label className="ds-field">
          <span>{L('账户币种', 'Account currency')}</span>
          <input type="text" value={pos.currency ?? ''} onChange={(e) => set({ currency: e.target.value })} />
        </label>
        <NumField label={L('每单位报价币折合账户币', 'Account currency per quote unit')} value={pos.fx ?? 1} min={1e-12} max={1e12} step={1e-6} onValue={(v) => set({ fx: v })} />
        <Check label={L('按账户百分比设置风险', 'Risk as percent of account')} checked={percent} onChange={(on) => set({ percent: on })} />
        <NumField
          key={percent ? 'pct' : 'amt'}
          label={percent ? L('风险 (%)', 'Risk (%)') : L('风险金额', 'Risk amount')}
          value={pos.risk ?? 1}
          min={1e-6}
          max={percent ? 100 : 1e15}
          step={1e-6}
          onValue={(v) => set({ risk: v })}
        />
        <NumField label={L('每手单位数', 'Lot size')} value={pos.lot ?? 1} min={1e-6} max={1e9} step={1e-6} onValue={(v) => set({ lot: v })} />
        <NumField label={L('每点价值', 'Point value')} value={pos.pointValue ?? 1} min={1e-6} max={1e9} step={1e-6} onValue={(v) => set({ pointValue: v })} />
        <NumField label={L('杠杆倍数', 'Leverage')} value={pos.leverage ?? 1} min={0.01} max={1e6} step={0.01} onValue={(v) => set({ leverage: v })} />
        <NumField label={L('数量小数位', 'Quantity decimals')} value={pos.precision ?? 2} min={0} max={8} step={1} onValue={(v) => set({ precision: v })} />
      </div>
    );
  }

  // ---- regression and bars pattern -------------------------------------------------------
  if (kind === 'Regression' && p.tab === 'inputs') {
    const s = style.study ?? {};
    return (
      <div className="ds-section" data-family="study">
        <NumField label={L('上轨标准差倍数', 'Upper deviations')} value={s.upper ?? 2} min={0} max={100} step={0.1} onValue={(v) => p.change({ study: { ...s, upper: v } })} />
        <NumField label={L('下轨标准差倍数', 'Lower deviations')} value={s.lower ?? 2} min={0} max={100} step={0.1} onValue={(v) => p.change({ study: { ...s, lower: v } })} />
      </div>
    );
  }
  if (kind === 'BarsPattern' && p.tab === 'inputs') {
    const s = style.study ?? {};
    return (
      <div className="ds-section" data-family="study">
        <Check label={L('反转时间顺序', 'Reverse time')} checked={s.flip === true} onChange={(on) => p.change({ study: { ...s, flip: on } })} />
        <Check label={L('垂直镜像', 'Mirror prices')} checked={s.mirror === true} onChange={(on) => p.change({ study: { ...s, mirror: on } })} />
      </div>
    );
  }

  // ---- Fibonacci and Gann levels ----------------------------------------------------------
  if (isFibFamily(kind) && p.tab === 'style') {
    const fib: FibStyle = style.fib ?? {};
    const setFib = (patch: Partial<FibStyle>) => p.change({ fib: { ...fib, ...patch } });
    const levels = editorLevels(d);
    const setLevel = (i: number, patch: Partial<FibLevel>) => setFib({ levels: levels.map((l, k) => (k === i ? { ...l, ...patch } : l)) });
    const enabledSorted = levels.filter((l) => l.enabled).sort((a, b) => a.ratio - b.ratio);
    const isFib = kind === 'Fib';
    const H = (v: string) => [v, zh ? { left: '左', center: '中', right: '右' }[v]! : v[0]!.toUpperCase() + v.slice(1)] as const;
    const V = (v: string) => [v, zh ? { top: '上', middle: '中', bottom: '下' }[v]! : v[0]!.toUpperCase() + v.slice(1)] as const;
    return (
      <div className="ds-section" data-family="fib">
        {isFib && (
          <>
            <StrokeRow
              label={L('趋势基线样式', 'Trend line style')}
              toggle={<Check label={L('趋势基线', 'Trend line')} checked={fib.baseline ?? true} onChange={(on) => setFib({ baseline: on })} />}
              disabled={(fib.baseline ?? true) === false}
              color={fib.baselineColor ?? '#94a3b8'}
              width={fib.baselineWidth ?? 1}
              dash={fib.baselineDash ?? 'dashed'}
              min={0.5}
              max={16}
              onColor={(c) => setFib({ baselineColor: c })}
              onWidth={(w) => setFib({ baselineWidth: w })}
              onDash={(v) => setFib({ baselineDash: v })}
            />
            <Choice
              label={L('延伸', 'Extend')}
              value={fib.extend ?? 'none'}
              options={[
                ['none', zh ? '无' : 'none'],
                ['left', zh ? '左' : 'left'],
                ['right', zh ? '右' : 'right'],
                ['both', zh ? '双向' : 'both'],
              ]}
              onChange={(v) => setFib({ extend: v })}
            />
          </>
        )}
        {kind !== 'FibSpiral' && (
          <div className="ds-levels">
            {levels.map((l, i) => {
              const position = l.enabled ? enabledSorted.indexOf(l) : -1;
              return (
                <div key={`${l.key}-${i}`} className="ds-level" data-level={i + 1}>
                  <input type="checkbox" aria-label={`${L('启用档位 ', 'Enable level ')}${i + 1}`} checked={l.enabled} onChange={(e) => setLevel(i, { enabled: e.target.checked })} />
                  <RatioField value={l.ratio} disabled={!l.enabled} label={L('倍率', 'Ratio')} onValue={(v) => setLevel(i, { ratio: v })} />
                  <input
                    type="color"
                    aria-label={L('颜色', 'Color')}
                    disabled={!l.enabled}
                    value={toHex(fibLevelColor(d, l, position, enabledSorted.length))}
                    onChange={(e) => setLevel(i, { color: e.target.value })}
                  />
                  {isFib && showLevelText && (
                    <input type="text" aria-label={L('档位文字', 'Level text')} disabled={!l.enabled} value={l.text ?? ''} onChange={(e) => setLevel(i, { text: e.target.value })} />
                  )}
                </div>
              );
            })}
          </div>
        )}
        {isFib && (
          <button type="button" className="qx-btn" onClick={() => setShowLevelText((s) => !s)}>
            {showLevelText ? L('收起档位文字', 'Hide level text fields') : L('编辑档位文字', 'Edit level text')}
          </button>
        )}
        {(isFib || kind === 'FibSpiral') && <Check label={L('反转', 'Reverse')} checked={fib.reverse === true} onChange={(on) => setFib({ reverse: on })} />}
        {isFib && (
          <>
            <Check label={L('对数计算', 'Log interpolation')} checked={fib.log ?? d.scaleMode === 'LOG'} onChange={(on) => setFib({ log: on })} />
            <Check label={L('档间背景', 'Background')} checked={fib.background ?? true} onChange={(on) => setFib({ background: on })} />
            <Check label={L('价格标签', 'Prices')} checked={fib.prices ?? true} onChange={(on) => setFib({ prices: on })} />
            <Check label={L('档位数值', 'Level labels')} checked={fib.levelLabels ?? true} onChange={(on) => setFib({ levelLabels: on })} />
            <Check label={L('自定义文字', 'Custom text')} checked={fib.levelText ?? true} onChange={(on) => setFib({ levelText: on })} />
            <Check
              label={L('统一颜色', 'One color')}
              checked={fib.oneColor !== undefined}
              onChange={(on) => {
                const next = { ...fib };
                if (on) next.oneColor = style.color;
                else delete next.oneColor;
                p.change({ fib: next });
              }}
            />
            {fib.oneColor !== undefined && <ColourField label={L('统一颜色', 'One color')} value={fib.oneColor} fallback="#94a3b8" onChange={(c) => setFib({ oneColor: c })} />}
            {(fib.background ?? true) && (
              <NumField label={L('背景不透明度 (%)', 'Background opacity (%)')} value={fib.backgroundOpacity ?? 15} min={0} max={100} onValue={(v) => setFib({ backgroundOpacity: v })} />
            )}
            <NumField label={L('字号 (px)', 'Font size (px)')} value={fib.fontSize ?? 12} min={6} max={96} onValue={(v) => setFib({ fontSize: v })} />
            <Choice label={`${L('标签', 'Label')} ↔`} value={fib.labelAlign ?? 'left'} options={['left', 'center', 'right'].map(H)} onChange={(v) => setFib({ labelAlign: v as FibStyle['labelAlign'] })} />
            <Choice label={`${L('标签', 'Label')} ↕`} value={fib.labelValign ?? 'bottom'} options={['top', 'middle', 'bottom'].map(V)} onChange={(v) => setFib({ labelValign: v as FibStyle['labelValign'] })} />
            <Choice label={`${L('文字', 'Text')} ↔`} value={fib.textAlign ?? 'center'} options={['left', 'center', 'right'].map(H)} onChange={(v) => setFib({ textAlign: v as FibStyle['textAlign'] })} />
            <Choice label={`${L('文字', 'Text')} ↕`} value={fib.textValign ?? 'middle'} options={['top', 'middle', 'bottom'].map(V)} onChange={(v) => setFib({ textValign: v as FibStyle['textValign'] })} />
            <Check label={L('百分比标签', 'Percentage labels')} checked={fib.percentages === true} onChange={(on) => setFib({ percentages: on })} />
          </>
        )}
      </div>
    );
  }

  // ---- anchored VWAP ---------------------------------------------------------------------
  if (kind === 'AnchoredVWAP') {
    const vwap = style.vwap ?? {};
    const bands: VwapBand[] = Array.isArray(vwap.bands) ? vwap.bands.map((b) => ({ ...b })) : defaultVwapBands();
    const setBand = (i: number, patch: Partial<VwapBand>) => p.change({ vwap: { ...vwap, bands: bands.map((b, k) => (k === i ? { ...b, ...patch } : b)) } });
    if (p.tab === 'inputs') {
      return (
        <div className="ds-section" data-family="vwap">
          <Choice label={L('来源', 'Source')} value={vwap.source ?? 'HLC3'} options={VWAP_SOURCES.map((s) => [s, s] as const)} onChange={(v) => p.change({ vwap: { ...vwap, source: v } })} />
          <Choice
            label={L('带宽模式', 'Band mode')}
            value={vwap.mode ?? 'deviation'}
            options={[
              ['deviation', L('标准差', 'Standard deviation')],
              ['percent', '%'],
            ]}
            onChange={(v) => p.change({ vwap: { ...vwap, mode: v } })}
          />
          {bands.map((b, i) => (
            <div key={i} className="ds-row">
              <Check label={`${L('带宽倍率 ', 'Band multiplier ')}${i + 1}`} checked={b.enabled} onChange={(on) => setBand(i, { enabled: on })} />
              <NumField label="" ariaLabel={`${L('倍率 ', 'Multiplier ')}${i + 1}`} value={b.multiplier} min={0} max={1000} step={0.01} disabled={!b.enabled} onValue={(v) => setBand(i, { multiplier: v })} />
            </div>
          ))}
        </div>
      );
    }
    return (
      <div className="ds-section" data-family="vwap">
        <Check label={L('价格标签', 'Price label')} checked={vwap.label ?? true} onChange={(on) => p.change({ vwap: { ...vwap, label: on } })} />
        <Check label={L('名称标签 (AVWAP)', 'Name label (AVWAP)')} checked={vwap.nameLabel ?? vwap.label ?? true} onChange={(on) => p.change({ vwap: { ...vwap, nameLabel: on } })} />
        {bands.map((b, i) => (
          <fieldset key={i} className="ds-group" disabled={!b.enabled}>
            <legend>{`${L('带组 ', 'Band ')}${i + 1}`}</legend>
            {(['lower', 'upper'] as const).map((side) => {
              const sw = side === 'lower' ? L('下轨', 'Lower band') : L('上轨', 'Upper band');
              return (
                <StrokeRow
                  key={side}
                  label={`${sw} #${i + 1}${L('样式', ' style')}`}
                  toggle={<Check label={`${sw} #${i + 1}`} checked={b[side]} onChange={(on) => setBand(i, { [side]: on })} />}
                  disabled={!b.enabled}
                  color={b[`${side}Color`] ?? b.color}
                  width={b[`${side}Width`] ?? style.lineWidth}
                  dash={b[`${side}Dash`] ?? 'solid'}
                  max={16}
                  onColor={(c) => setBand(i, { [`${side}Color`]: c })}
                  onWidth={(w) => setBand(i, { [`${side}Width`]: w })}
                  onDash={(v) => setBand(i, { [`${side}Dash`]: v })}
                />
              );
            })}
            <Check label={L('填色', 'Fill')} checked={b.fill} onChange={(on) => setBand(i, { fill: on })} />
            {b.fill && (
              <>
                <ColourField label={L('背景色', 'Fill color')} value={b.fillColor ?? b.color} fallback="#66ab63" onChange={(c) => setBand(i, { fillColor: c })} />
                <NumField label={L('不透明度 (%)', 'Opacity (%)')} value={b.fillOpacity ?? 12} min={0} max={100} onValue={(v) => setBand(i, { fillOpacity: v })} />
              </>
            )}
            <ColourField label={L('带组颜色', 'Band color')} value={b.color} fallback="#66ab63" onChange={(c) => setBand(i, { color: c })} />
          </fieldset>
        ))}
      </div>
    );
  }

  // ---- volume profiles -------------------------------------------------------------------
  if (kind === 'AnchoredVP' || kind === 'FixedRangeVP') {
    const prof = (style.profile ?? {}) as Record<string, unknown>;
    const get = <T,>(k: string, fallback: T): T => (prof[k] === undefined ? fallback : (prof[k] as T));
    const set = (patch: Record<string, unknown>) => p.change({ profile: { ...prof, ...patch } });
    if (p.tab === 'inputs') {
      const layout = get<string>('layout', 'rows');
      const volume = get<string>('volume', 'split');
      const hasTick = typeof p.tickSize === 'number' && p.tickSize > 0;
      return (
        <div className="ds-section" data-family="profile">
          <Choice
            label={L('行布局', 'Rows layout')}
            value={layout}
            options={[
              ['rows', L('行数', 'Number of rows')],
              ['ticks', L('每行 tick 数', 'Ticks per row'), !hasTick],
            ]}
            onChange={(v) => set({ layout: v })}
          />
          <NumField label={layout === 'ticks' ? 'Ticks / row' : L('行数', 'Rows')} value={get('size', 36)} min={1} max={10000} onValue={(v) => set({ size: v })} />
          <Choice
            label={L('成交量', 'Volume')}
            value={volume}
            options={[
              ['split', L('上涨／下跌量', 'Up / Down')],
              ['total', L('总量', 'Total')],
              ['delta', L('差值', 'Delta')],
            ]}
            onChange={(v) => set({ volume: v })}
          />
          <NumField label={L('价值区 (%)', 'Value area (%)')} value={get('valueArea', 70)} min={0} max={100} step={0.1} onValue={(v) => set({ valueArea: v })} />
          <Choice
            label={L('行情来源', 'Source timeframe')}
            value={get('source', 'chart') as string}
            options={[
              ['chart', L('当前周期', 'Chart timeframe')],
              ['minute', L('1 分钟（覆盖不足时使用当前周期）', '1 minute (chart fallback)')],
            ]}
            onChange={(v) => set({ source: v })}
          />
          {kind === 'FixedRangeVP' && <Check label={L('延伸至最新', 'Extend right')} checked={get('extendRight', false)} onChange={(on) => set({ extendRight: on })} />}
          {volume !== 'total' && <p className="ds-note">{L('涨跌量按 K 线方向估算。', 'Up/down volume is estimated from candle direction.')}</p>}
        </div>
      );
    }
    const histogram = get('histogram', true);
    const up = get('upColor', '#26a69a');
    const down = get('downColor', '#ef5350');
    const bg = prof['backgroundColor'] as string | undefined;
    const boundaries = prof['boundaries'] === true;
    return (
      <div className="ds-section" data-family="profile">
        <NumField label={L('分布宽度 (%)', 'Profile width (%)')} value={get('width', 45)} min={1} max={100} onValue={(v) => set({ width: v })} />
        <Check label={L('右侧放置', 'Place right')} checked={get<string>('placement', 'left') === 'right'} onChange={(on) => set({ placement: on ? 'right' : 'left' })} />
        <Check label={L('直方图', 'Histogram')} checked={histogram} onChange={(on) => set({ histogram: on })} />
        <Check label={L('POC 标签', 'POC label')} checked={get('pocLabel', true)} onChange={(on) => set({ pocLabel: on })} />
        <Check label={L('每行数值', 'Row values')} checked={get('values', false)} onChange={(on) => set({ values: on })} />
        {histogram && (
          <>
            <ColourField label={L('上涨量', 'Up volume')} value={up} fallback="#26a69a" onChange={(c) => set({ upColor: c })} />
            <ColourField label={L('下跌量', 'Down volume')} value={down} fallback="#ef5350" onChange={(c) => set({ downColor: c })} />
            <ColourField label={L('价值区上涨量', 'Value area up')} value={get('valueUpColor', up)} fallback="#26a69a" onChange={(c) => set({ valueUpColor: c })} />
            <ColourField label={L('价值区下跌量', 'Value area down')} value={get('valueDownColor', down)} fallback="#ef5350" onChange={(c) => set({ valueDownColor: c })} />
            <NumField label={L('直方图不透明度 (%)', 'Histogram opacity (%)')} value={get('opacity', 100)} min={0} max={100} onValue={(v) => set({ opacity: v })} />
          </>
        )}
        <Check
          label={L('区间背景', 'Range background')}
          checked={bg !== undefined}
          onChange={(on) => {
            const next = { ...prof };
            if (on) next['backgroundColor'] = style.color;
            else delete next['backgroundColor'];
            p.change({ profile: next });
          }}
        />
        {bg !== undefined && (
          <>
            <ColourField label={L('背景色', 'Background color')} value={bg} fallback="#808080" onChange={(c) => set({ backgroundColor: c })} />
            <NumField label={L('背景不透明度 (%)', 'Background opacity (%)')} value={get('backgroundOpacity', 12)} min={0} max={100} onValue={(v) => set({ backgroundOpacity: v })} />
          </>
        )}
        {(['poc', 'vah', 'val'] as const).map((key) => {
          const on = get(key, key === 'poc' ? true : boundaries);
          const upper = key.toUpperCase();
          return (
            <div key={key} className="ds-row">
              <Check label={upper} checked={on} onChange={(v) => set({ [key]: v })} />
              {on && (
                <>
                  <ColourField label={`${upper} ${L('颜色', 'Color')}`} value={get(`${key}Color`, style.color)} fallback="#808080" onChange={(c) => set({ [`${key}Color`]: c })} />
                  <NumField label={`${upper} (px)`} value={get(`${key}Width`, key === 'poc' ? 1.5 : 1)} min={0.5} max={16} step={0.5} onValue={(v) => set({ [`${key}Width`]: v })} />
                  <Choice
                    label={`${upper} ${L('线型', 'Line Style')}`}
                    value={get(`${key}Dash`, key === 'poc' ? 'solid' : 'dashed')}
                    options={[
                      ['solid', L('实线', 'Solid')],
                      ['dashed', L('虚线', 'Dashed')],
                      ['dotted', L('点线', 'Dotted')],
                    ]}
                    onChange={(v) => set({ [`${key}Dash`]: v })}
                  />
                </>
              )}
            </div>
          );
        })}
      </div>
    );
  }
  return null;
}

function toHex(c: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(c) ? c : '#94a3b8';
}

/** A level ratio: any number, written when the field is left; a non-number shows the old ratio again. */
function RatioField({ value, disabled, label, onValue }: { value: number; disabled: boolean; label: string; onValue: (v: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="text"
      inputMode="decimal"
      aria-label={label}
      disabled={disabled}
      value={text ?? String(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const v = text === null || text.trim() === '' ? Number.NaN : Number(text);
        if (Number.isFinite(v) && v !== value) onValue(v);
        setText(null);
      }}
    />
  );
}
