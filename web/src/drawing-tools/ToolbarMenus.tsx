// The compact floating toolbar's menus. A small pane has no room for the full strip's
// selects, so each stands behind one small button here: the line's width and dash behind a
// sample of the line, the plan's level behind the arrow beside the "+" that names it.
// The full strip hides these buttons and the compact one its selects; nothing is lost.

import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import { DASH_PATTERNS, widthChoices, type DashKey } from './style_edit';

const DASH_LABELS: Readonly<Record<DashKey, string>> = { solid: 'draw.dashSolid', dash: 'draw.dashDashed', dot: 'draw.dashDotted' };
const DASHES: readonly DashKey[] = ['solid', 'dash', 'dot'];

/** The line as it is drawn: its colour, width (up to what the sample holds) and dash. */
function LineSample({ colour, width, dash }: { colour: string; width: number; dash: DashKey }) {
  return (
    <svg width="20" height="14" aria-hidden="true" focusable="false">
      <line x1="2" y1="7" x2="18" y2="7" stroke={colour} strokeWidth={Math.min(4, width)} strokeDasharray={DASH_PATTERNS[dash].join(' ') || undefined} />
    </svg>
  );
}

export interface StrokeMenuProps {
  colour: string;
  width: number;
  dash: DashKey;
  onWidth: (width: number) => void;
  onDash: (dash: DashKey) => void;
}

/** The line's width and dash, for the compact toolbar. Stays open for several choices. */
export function StrokeMenu({ colour, width, dash, onWidth, onDash }: StrokeMenuProps) {
  const { t } = usePreferences();
  return (
    <ToolbarPopover
      label={t('draw.lineStroke')}
      icon={<LineSample colour={colour} width={width} dash={dash} />}
      closeOnSelect={false}
      className="qx-icon-button qx-draw-compact-only qx-draw-stroke-btn">
      <div className="qx-toolbar-menu-label">{t('draw.lineWidth')}</div>
      <div className="qx-draw-menu-choices qx-draw-menu-row" role="group" aria-label={t('draw.lineWidth')}>
        {widthChoices(width).map((w) => (
          <button key={w} type="button" aria-pressed={w === width} onClick={() => onWidth(w)}>{`${w}px`}</button>
        ))}
      </div>
      <div className="qx-toolbar-menu-label">{t('draw.lineStyle')}</div>
      <div className="qx-draw-menu-choices" role="group" aria-label={t('draw.lineStyle')}>
        {DASHES.map((k) => (
          <button key={k} type="button" aria-pressed={k === dash} onClick={() => onDash(k)}>
            <LineSample colour="currentColor" width={1.5} dash={k} />
            {t(DASH_LABELS[k])}
          </button>
        ))}
      </div>
    </ToolbarPopover>
  );
}

export interface PlanLevelMenuProps {
  /** The levels a plan may bind to, each with its label. */
  levels: ReadonlyArray<{ ref: string; label: string }>;
  current: string;
  onChoose: (ref: string) => void;
}

/** The level the compact toolbar's "+" makes its plan at. */
export function PlanLevelMenu({ levels, current, onChoose }: PlanLevelMenuProps) {
  const { t } = usePreferences();
  return (
    <ToolbarPopover label={t('draw.selectPlanLevel')} icon={<Icon name="down" size={12} />} className="qx-icon-button qx-draw-compact-only qx-draw-level-btn">
      {levels.map(({ ref, label }) => (
        <button key={ref} type="button" aria-pressed={ref === current} onClick={() => onChoose(ref)}>
          {label}
        </button>
      ))}
    </ToolbarPopover>
  );
}
