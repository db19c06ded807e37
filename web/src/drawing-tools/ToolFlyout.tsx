// The rail's fly-outs: a tool group's sections of tools, each with its key hint and a
// star for the favourites bar, and the magnet's mode menu. A press inside a fly-out is
// its own, not a press outside the rail.

import type { CSSProperties } from 'react';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolIcon } from './ToolIcon';
import type { ToolGroup } from './tool_groups';
import type { MagnetMode } from '../../chart-engine/interaction';

export function ToolFlyout(p: {
  group: ToolGroup;
  style: CSSProperties;
  activeTool: string | null;
  favourites: readonly string[];
  onPick: (kind: string) => void;
  onStar: (kind: string) => void;
}) {
  const { t, locale } = usePreferences();
  const { group } = p;
  return (
    <div className="qx-draw-flyout" role="menu" data-group={group.id} style={p.style} onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-draw-flyout-head">{t(group.labelKey)}</div>
      {group.sections.map((s, i) => (
        <div key={i} className="qx-draw-flyout-section">
          {s.titleKey && <div className="qx-draw-flyout-title">{t(s.titleKey)}</div>}
          {s.tools.map((tool) => {
            const starred = p.favourites.includes(tool.kind);
            return (
              <div key={tool.kind} className={`qx-draw-flyout-row${p.activeTool === tool.kind ? ' active' : ''}`} data-kind={tool.kind}>
                <button type="button" role="menuitem" className="qx-draw-flyout-pick" onClick={() => p.onPick(tool.kind)}>
                  <ToolIcon kind={tool.kind} />
                  <span className="qx-draw-flyout-name">{drawingKindLabel(tool.kind, locale)}</span>
                  {tool.keyHint && <span className="qx-draw-flyout-key">{tool.keyHint}</span>}
                </button>
                <button
                  type="button"
                  className={`qx-draw-star${starred ? ' on' : ''}`}
                  aria-pressed={starred}
                  title={t('draw.favPinTip')}
                  aria-label={t('draw.favPinTip')}
                  onClick={() => p.onStar(tool.kind)}>
                  ★
                </button>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

export function MagnetMenu(p: { style: CSSProperties; mode: MagnetMode; onChoose: (mode: MagnetMode) => void }) {
  const { t } = usePreferences();
  const choices = [
    ['OFF', t('draw.magnetChoiceOff')],
    ['WEAK', t('draw.magnetChoiceWeak')],
    ['STRONG', t('draw.magnetChoiceStrong')],
  ] as const;
  return (
    <div className="qx-draw-flyout qx-draw-magnet-menu" role="menu" style={{ ...p.style, width: 152 }} onPointerDown={(e) => e.stopPropagation()}>
      <div className="qx-draw-flyout-head">{t('draw.ohlcMagnetMode')}</div>
      {choices.map(([mode, label]) => (
        <button
          key={mode}
          type="button"
          role="menuitemradio"
          aria-checked={p.mode === mode}
          className={`qx-draw-flyout-pick${p.mode === mode ? ' active' : ''}`}
          onClick={() => p.onChoose(mode)}>
          {label}
        </button>
      ))}
    </div>
  );
}
