// The drawing rail at the workspace's left edge: six tool groups, each a button that arms
// the group's last tool and a narrow one beside it that opens the group's fly-out, the
// pane-wide switches (repeat, erase, lock, magnet), undo and redo, hide all and clear
// all, and the favourites bar it floats beside the chart. It is bound to the active
// pane through its inputs; the favourites and the last tool per group are window-wide.

import type { CSSProperties } from 'react';
import { Icon, type IconName } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { FavouritesBar } from './FavouritesBar';
import { MagnetIcon, ToolIcon, UndoIcon } from './ToolIcon';
import { MagnetMenu, ToolFlyout } from './ToolFlyout';
import { groupOfKind, nextMagnetMode, TOOL_GROUPS } from './tool_groups';
import { useDrawingRail, type DrawingRailProps, type RailManager } from './use_drawing_rail';
import { useFavouritesBar } from './use_favourites_bar';
import './drawing_tools.css';

export type { DrawingRailProps, RailManager } from './use_drawing_rail';

const MAGNET_TIPS = { OFF: 'draw.magnetOff', WEAK: 'draw.magnetWeak', STRONG: 'draw.magnetStrong' } as const;

// The pane-wide switches, in rail order: [flag, label, tooltip, icon].
const SWITCHES: ReadonlyArray<readonly [keyof RailManager, string, string, IconName]> = [
  ['keepDrawing', 'draw.repeat', 'draw.repeatTip', 'keepDrawing'],
  ['eraseMode', 'draw.erase', 'draw.eraseTip', 'eraseMode'],
  ['lockAll', 'draw.lockPane', 'draw.lockPane', 'lock'],
];

export function DrawingRail(p: DrawingRailProps) {
  const { t, locale } = usePreferences();
  const rail = useDrawingRail(p);
  const bar = useFavouritesBar();
  const { manager, activeTool } = p;
  const magnetTip = t(MAGNET_TIPS[p.magnetMode]);
  const flyoutStyle: CSSProperties = { left: rail.flyoutAt.left, top: rail.flyoutAt.top, maxHeight: `calc(100vh - 110px)` };
  const group = TOOL_GROUPS.find((g) => g.id === rail.openGroup);

  return (
    <nav className="qx-draw-rail" aria-label={t('draw.drawingTools')} ref={rail.railRef}>
      <div className="qx-draw-sep" />
      {TOOL_GROUPS.map((g) => {
        const last = rail.lastTools[g.id];
        const label = t(g.labelKey);
        const name = `${label} — ${drawingKindLabel(last, locale)}`;
        const open = rail.openGroup === g.id;
        // The button arms the tool it shows and names; the narrow one at its side opens the
        // group's fly-out of every tool.
        return (
          <div key={g.id} className="qx-draw-group">
            <button
              type="button"
              className={`qx-draw-btn${groupOfKind(activeTool) === g.id ? ' active' : ''}`}
              data-group={g.id}
              title={name}
              aria-label={name}
              aria-pressed={activeTool === last}
              onClick={() => rail.arm(last)}>
              <ToolIcon kind={last} />
            </button>
            <button
              type="button"
              className={`qx-draw-more${open ? ' open' : ''}`}
              data-group-menu={g.id}
              title={t('draw.groupMenu', { group: label })}
              aria-label={t('draw.groupMenu', { group: label })}
              aria-haspopup="menu"
              aria-expanded={open}
              onClick={(e) => rail.toggleGroup(g.id, e.currentTarget.parentElement ?? e.currentTarget)}>
              <svg width="5" height="8" viewBox="0 0 5 8" aria-hidden="true">
                <path d="M0.5 0.5 4.5 4 0.5 7.5z" fill="currentColor" />
              </svg>
            </button>
          </div>
        );
      })}
      <div className="qx-draw-sep" />
      {SWITCHES.map(([flag, label, tip, icon]) => (
        <button
          key={flag}
          type="button"
          className={`qx-draw-btn${manager?.[flag] ? ' active' : ''}`}
          aria-pressed={manager?.[flag] === true}
          aria-label={t(label)}
          title={t(tip)}
          onClick={() => rail.flip(flag)}>
          <Icon name={icon} />
        </button>
      ))}
      <button
        type="button"
        className={`qx-draw-btn qx-draw-magnet${p.magnetMode !== 'OFF' ? ' active' : ''}${p.magnetMode === 'STRONG' ? ' strong' : ''}`}
        data-mode={p.magnetMode}
        title={magnetTip}
        aria-label={magnetTip}
        aria-expanded={rail.magnetOpen}
        onClick={() => p.onChangeMagnetMode(nextMagnetMode(p.magnetMode))}
        onContextMenu={(e) => {
          e.preventDefault();
          rail.toggleMagnetMenu(e.currentTarget);
        }}>
        <MagnetIcon />
        {p.magnetMode !== 'OFF' && <span className="qx-draw-magnet-tag">{p.magnetMode === 'WEAK' ? 'W' : 'S'}</span>}
      </button>
      <button
        type="button"
        className={`qx-draw-btn qx-draw-fav-toggle${bar.open ? ' active' : ''}`}
        aria-pressed={bar.open}
        title={t('draw.favBar')}
        aria-label={t('draw.favBar')}
        onClick={bar.toggleOpen}>
        ★
      </button>
      <div className="qx-draw-sep" />
      <button type="button" className="qx-draw-btn" title={t('draw.undo')} aria-label={t('draw.undo')} disabled={!p.canUndo} onClick={p.onUndo}>
        <UndoIcon />
      </button>
      <button type="button" className="qx-draw-btn" title={t('draw.redo')} aria-label={t('draw.redo')} disabled={!p.canRedo} onClick={p.onRedo}>
        <UndoIcon redo />
      </button>
      <div className="qx-draw-sep" />
      <button
        type="button"
        className={`qx-draw-btn${p.hideAll ? ' active' : ''}`}
        aria-pressed={p.hideAll}
        title={p.hideAll ? t('draw.showAll') : t('draw.hideAll')}
        aria-label={p.hideAll ? t('draw.showAll') : t('draw.hideAll')}
        onClick={p.onToggleHideAll}>
        <Icon name={p.hideAll ? 'eyeOff' : 'eye'} />
      </button>
      <button type="button" className="qx-draw-btn danger" disabled={p.drawingsCount === 0} title={t('draw.clearAll')} aria-label={t('draw.clearAll')} onClick={p.onClearAll}>
        <Icon name="trash" />
      </button>

      {group && (
        <ToolFlyout
          group={group}
          style={flyoutStyle}
          activeTool={activeTool}
          favourites={bar.favourites}
          onPick={(kind) => {
            rail.pick(kind);
            rail.closeGroup();
          }}
          onStar={bar.toggleStar}
        />
      )}
      {rail.magnetOpen && (
        <MagnetMenu
          style={flyoutStyle}
          mode={p.magnetMode}
          onChoose={(mode) => {
            p.onChangeMagnetMode(mode);
            rail.closeMagnetMenu();
          }}
        />
      )}
      {bar.shown && <FavouritesBar bar={bar} activeTool={activeTool} onPick={rail.pick} />}
    </nav>
  );
}
