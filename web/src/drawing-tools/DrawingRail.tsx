// The drawing rail at the workspace's left edge: six tool groups with fly-outs, the
// pane-wide switches (repeat, erase, lock, magnet), undo and redo, hide all and clear
// all, and the favourites bar it floats beside the chart. It is bound to the active
// pane through its inputs; the favourites and the last tool per group are window-wide.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { Icon } from '../workspace/icons';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { MagnetIcon, ToolIcon, UndoIcon } from './ToolIcon';
import {
  clampFavouritesPos,
  groupOfKind,
  initialLastTools,
  nextMagnetMode,
  readFavourites,
  readFavouritesOpen,
  readFavouritesPos,
  toggleFavourite,
  TOOL_GROUPS,
  writeFavouritesOpen,
  writeFavouritesPos,
  type BarPosition,
  type MagnetMode,
  type ToolGroupId,
} from './tool_groups';
import { pageStorage as storage } from '../platform/storage';
import './drawing_tools.css';

/** The switches of a pane's drawing controller that the rail flips directly. */
export interface RailManager {
  keepDrawing: boolean;
  eraseMode: boolean;
  lockAll: boolean;
}

export interface DrawingRailProps {
  manager: RailManager | null;
  activeTool: string | null;
  magnetMode: MagnetMode;
  canUndo: boolean;
  canRedo: boolean;
  hideAll: boolean;
  drawingsCount: number;
  onSelectTool: (kind: string | null) => void;
  onChangeMagnetMode: (mode: MagnetMode) => void;
  onUndo: () => void;
  onRedo: () => void;
  onToggleHideAll: () => void;
  onClearAll: () => void;
}

interface FlyoutPlace {
  left: number;
  top: number;
}

export function DrawingRail(p: DrawingRailProps) {
  const { t, locale } = usePreferences();
  const name = (kind: string) => drawingKindLabel(kind, locale);
  const [, rerender] = useState(0);
  const [openGroup, setOpenGroup] = useState<ToolGroupId | null>(null);
  const [magnetOpen, setMagnetOpen] = useState(false);
  const [flyoutAt, setFlyoutAt] = useState<FlyoutPlace>({ left: 47, top: 60 });
  const [lastTools, setLastTools] = useState(initialLastTools);
  const [favourites, setFavourites] = useState<string[]>(() => readFavourites(storage()));
  const [favOpen, setFavOpen] = useState(() => readFavouritesOpen(storage()));
  const [favPos, setFavPos] = useState<BarPosition | null>(() => readFavouritesPos(storage()));
  const [dragging, setDragging] = useState(false);
  const railRef = useRef<HTMLElement | null>(null);
  const barRef = useRef<HTMLDivElement | null>(null);
  const dragEnd = useRef<(() => void) | null>(null);
  const { manager, activeTool, onSelectTool } = p;

  // The group button shows the last tool of its group that was picked.
  useEffect(() => {
    const g = groupOfKind(activeTool);
    if (g && activeTool) setLastTools((m) => (m[g] === activeTool ? m : { ...m, [g]: activeTool }));
  }, [activeTool]);

  const closeFlyouts = useCallback(() => {
    setOpenGroup(null);
    setMagnetOpen(false);
  }, []);

  // A press outside the rail or Escape closes the fly-outs; Escape also leaves erase mode.
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (railRef.current && e.target instanceof Node && railRef.current.contains(e.target)) return;
      closeFlyouts();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      closeFlyouts();
      if (manager?.eraseMode) {
        manager.eraseMode = false;
        rerender((n) => n + 1);
      }
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [closeFlyouts, manager]);

  const pick = (kind: string) => onSelectTool(activeTool === kind ? null : kind);

  const flip = (flag: keyof RailManager) => {
    if (!manager) return;
    manager[flag] = !manager[flag];
    if (manager.eraseMode || manager.lockAll) onSelectTool(null);
    rerender((n) => n + 1);
  };

  const openFlyout = (group: ToolGroupId, button: HTMLElement) => {
    if (openGroup === group) {
      setOpenGroup(null);
      return;
    }
    const r = button.getBoundingClientRect();
    setFlyoutAt({ left: r.right + 7, top: r.top });
    setMagnetOpen(false);
    setOpenGroup(group);
  };

  const toggleStar = (kind: string) => setFavourites((list) => toggleFavourite(storage(), kind, list));

  // ---- favourites bar position -------------------------------------------------------------
  const showBar = favOpen && favourites.length > 0;
  const reclamp = useCallback(() => {
    const bar = barRef.current;
    setFavPos((pos) => {
      if (!pos || !bar) return pos;
      const next = clampFavouritesPos(pos, { width: bar.offsetWidth, height: bar.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
      if (next.x === pos.x && next.y === pos.y) return pos;
      writeFavouritesPos(storage(), next);
      return next;
    });
  }, []);
  useLayoutEffect(() => {
    if (showBar) reclamp();
  }, [showBar, favPos, favourites.length, reclamp]);
  useEffect(() => {
    if (!showBar) return undefined;
    window.addEventListener('resize', reclamp);
    return () => window.removeEventListener('resize', reclamp);
  }, [showBar, reclamp]);
  useEffect(() => () => dragEnd.current?.(), []);

  const startDrag = (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0 || !barRef.current) return;
    e.preventDefault();
    dragEnd.current?.();
    const bar = barRef.current;
    const rect = bar.getBoundingClientRect();
    const size = { width: rect.width, height: rect.height };
    const win = () => ({ width: window.innerWidth, height: window.innerHeight });
    const start = clampFavouritesPos({ x: rect.left, y: rect.top }, size, win());
    const sx = e.clientX;
    const sy = e.clientY;
    let last = start;
    setFavPos(start);
    setDragging(true);
    const move = (ev: PointerEvent) => {
      last = clampFavouritesPos({ x: start.x + ev.clientX - sx, y: start.y + ev.clientY - sy }, size, win());
      setFavPos(last);
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      dragEnd.current = null;
      setDragging(false);
      setFavPos(last);
      writeFavouritesPos(storage(), last);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    dragEnd.current = end;
  };

  const magnetTip =
    p.magnetMode === 'OFF'
      ? t('draw.magnetOff')
      : p.magnetMode === 'WEAK'
        ? t('draw.magnetWeak')
        : t('draw.magnetStrong');
  const flyoutStyle: CSSProperties = { left: flyoutAt.left, top: flyoutAt.top, maxHeight: `calc(100vh - 110px)` };
  const group = TOOL_GROUPS.find((g) => g.id === openGroup);
  const barStyle: CSSProperties | undefined = favPos ? { left: favPos.x, top: favPos.y, bottom: 'auto' } : undefined;

  return (
    <nav className="qx-draw-rail" aria-label={t('draw.drawingTools')} ref={railRef}>
      <div className="qx-draw-sep" />
      {TOOL_GROUPS.map((g) => {
        const last = lastTools[g.id];
        const label = t(g.labelKey);
        const isActive = groupOfKind(activeTool) === g.id;
        return (
          <button
            key={g.id}
            type="button"
            className={`qx-draw-btn${isActive ? ' active' : ''}${openGroup === g.id ? ' open' : ''}`}
            data-group={g.id}
            title={`${label} — ${name(last)}`}
            aria-label={label}
            aria-expanded={openGroup === g.id}
            onClick={(e) => openFlyout(g.id, e.currentTarget)}>
            <ToolIcon kind={last} />
          </button>
        );
      })}
      <div className="qx-draw-sep" />
      <button
        type="button"
        className={`qx-draw-btn${manager?.keepDrawing ? ' active' : ''}`}
        aria-pressed={manager?.keepDrawing === true}
        aria-label={t('draw.repeat')}
        title={t('draw.repeatTip')}
        onClick={() => flip('keepDrawing')}>
        <Icon name="keepDrawing" />
      </button>
      <button
        type="button"
        className={`qx-draw-btn${manager?.eraseMode ? ' active' : ''}`}
        aria-pressed={manager?.eraseMode === true}
        aria-label={t('draw.erase')}
        title={t('draw.eraseTip')}
        onClick={() => flip('eraseMode')}>
        <Icon name="eraseMode" />
      </button>
      <button
        type="button"
        className={`qx-draw-btn${manager?.lockAll ? ' active' : ''}`}
        aria-pressed={manager?.lockAll === true}
        aria-label={t('draw.lockPane')}
        title={t('draw.lockPane')}
        onClick={() => flip('lockAll')}>
        <Icon name="lock" />
      </button>
      <button
        type="button"
        className={`qx-draw-btn qx-draw-magnet${p.magnetMode !== 'OFF' ? ' active' : ''}${p.magnetMode === 'STRONG' ? ' strong' : ''}`}
        data-mode={p.magnetMode}
        title={magnetTip}
        aria-label={magnetTip}
        aria-expanded={magnetOpen}
        onClick={() => p.onChangeMagnetMode(nextMagnetMode(p.magnetMode))}
        onContextMenu={(e) => {
          e.preventDefault();
          const r = e.currentTarget.getBoundingClientRect();
          setFlyoutAt({ left: r.right + 7, top: r.top });
          setOpenGroup(null);
          setMagnetOpen((o) => !o);
        }}>
        <MagnetIcon />
        {p.magnetMode !== 'OFF' && <span className="qx-draw-magnet-tag">{p.magnetMode === 'WEAK' ? 'W' : 'S'}</span>}
      </button>
      <button
        type="button"
        className={`qx-draw-btn qx-draw-fav-toggle${favOpen ? ' active' : ''}`}
        aria-pressed={favOpen}
        title={t('draw.favBar')}
        aria-label={t('draw.favBar')}
        onClick={() => {
          const next = !favOpen;
          setFavOpen(next);
          writeFavouritesOpen(storage(), next);
        }}>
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
      <button
        type="button"
        className="qx-draw-btn danger"
        disabled={p.drawingsCount === 0}
        title={t('draw.clearAll')}
        aria-label={t('draw.clearAll')}
        onClick={p.onClearAll}>
        <Icon name="trash" />
      </button>

      {group && (
        <div className="qx-draw-flyout" role="menu" data-group={group.id} style={flyoutStyle} onPointerDown={(e) => e.stopPropagation()}>
          <div className="qx-draw-flyout-head">{t(group.labelKey)}</div>
          {group.sections.map((s, i) => (
            <div key={i} className="qx-draw-flyout-section">
              {s.titleKey && <div className="qx-draw-flyout-title">{t(s.titleKey)}</div>}
              {s.tools.map((tool) => {
                const starred = favourites.includes(tool.kind);
                return (
                  <div key={tool.kind} className={`qx-draw-flyout-row${activeTool === tool.kind ? ' active' : ''}`} data-kind={tool.kind}>
                    <button
                      type="button"
                      role="menuitem"
                      className="qx-draw-flyout-pick"
                      onClick={() => {
                        pick(tool.kind);
                        setOpenGroup(null);
                      }}>
                      <ToolIcon kind={tool.kind} />
                      <span className="qx-draw-flyout-name">{name(tool.kind)}</span>
                      {tool.keyHint && <span className="qx-draw-flyout-key">{tool.keyHint}</span>}
                    </button>
                    <button
                      type="button"
                      className={`qx-draw-star${starred ? ' on' : ''}`}
                      aria-pressed={starred}
                      title={t('draw.favPinTip')}
                      aria-label={t('draw.favPinTip')}
                      onClick={() => toggleStar(tool.kind)}>
                      ★
                    </button>
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
      {magnetOpen && (
        <div className="qx-draw-flyout qx-draw-magnet-menu" role="menu" style={{ ...flyoutStyle, width: 152 }} onPointerDown={(e) => e.stopPropagation()}>
          <div className="qx-draw-flyout-head">{t('draw.ohlcMagnetMode')}</div>
          {(
            [
              ['OFF', t('draw.magnetChoiceOff')],
              ['WEAK', t('draw.magnetChoiceWeak')],
              ['STRONG', t('draw.magnetChoiceStrong')],
            ] as const
          ).map(([mode, label]) => (
            <button
              key={mode}
              type="button"
              role="menuitemradio"
              aria-checked={p.magnetMode === mode}
              className={`qx-draw-flyout-pick${p.magnetMode === mode ? ' active' : ''}`}
              onClick={() => {
                p.onChangeMagnetMode(mode);
                setMagnetOpen(false);
              }}>
              {label}
            </button>
          ))}
        </div>
      )}
      {showBar && (
        <div ref={barRef} className={`qx-draw-favbar${dragging ? ' dragging' : ''}`} style={barStyle} onPointerDown={(e) => e.stopPropagation()}>
          <span
            className="qx-draw-favbar-grip"
            title={t('draw.favMoveTip')}
            onPointerDown={startDrag}
            onDoubleClick={() => {
              writeFavouritesPos(storage(), null);
              setFavPos(null);
            }}>
            ⋮⋮
          </span>
          {favourites.map((kind) => (
            <button
              key={kind}
              type="button"
              className={`qx-draw-btn${activeTool === kind ? ' active' : ''}`}
              data-kind={kind}
              title={name(kind)}
              aria-label={name(kind)}
              onClick={() => pick(kind)}>
              <ToolIcon kind={kind} />
            </button>
          ))}
        </div>
      )}
    </nav>
  );
}
