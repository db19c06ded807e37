// The drawing rail's own state: which fly-out is open and where, the last tool picked
// per group, and the pane's switches that the rail flips on the drawing controller
// directly (the controller holds them; the rail only redraws after a flip).

import { useCallback, useEffect, useRef, useState } from 'react';
import { groupOfKind, initialLastTools, type ToolGroupId } from './tool_groups';
import type { MagnetMode } from '../../chart-engine/interaction';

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

export interface FlyoutPlace {
  left: number;
  top: number;
}

// A fly-out opens level with its button, just right of the rail.
const besideButton = (button: HTMLElement): FlyoutPlace => {
  const r = button.getBoundingClientRect();
  return { left: r.right + 7, top: r.top };
};

export type RailState = ReturnType<typeof useDrawingRail>;

export function useDrawingRail({ manager, activeTool, onSelectTool }: DrawingRailProps) {
  const [, rerender] = useState(0);
  const [openGroup, setOpenGroup] = useState<ToolGroupId | null>(null);
  const [magnetOpen, setMagnetOpen] = useState(false);
  const [flyoutAt, setFlyoutAt] = useState<FlyoutPlace>({ left: 47, top: 60 });
  const [lastTools, setLastTools] = useState(initialLastTools);
  const railRef = useRef<HTMLElement | null>(null);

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

  return {
    railRef,
    openGroup,
    magnetOpen,
    flyoutAt,
    lastTools,
    /** Picking the active tool again puts it down. */
    pick: (kind: string) => onSelectTool(activeTool === kind ? null : kind),
    /** A group's button: picks the tool it shows, closing whatever fly-out is open. */
    arm(kind: string) {
      closeFlyouts();
      onSelectTool(activeTool === kind ? null : kind);
    },
    flip(flag: keyof RailManager) {
      if (!manager) return;
      manager[flag] = !manager[flag];
      if (manager.eraseMode || manager.lockAll) onSelectTool(null);
      rerender((n) => n + 1);
    },
    toggleGroup(group: ToolGroupId, button: HTMLElement) {
      if (openGroup === group) {
        setOpenGroup(null);
        return;
      }
      setFlyoutAt(besideButton(button));
      setMagnetOpen(false);
      setOpenGroup(group);
    },
    closeGroup: () => setOpenGroup(null),
    toggleMagnetMenu(button: HTMLElement) {
      setFlyoutAt(besideButton(button));
      setOpenGroup(null);
      setMagnetOpen((o) => !o);
    },
    closeMagnetMenu: () => setMagnetOpen(false),
  };
}
