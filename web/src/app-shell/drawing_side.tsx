// The shell's drawing, plan-seed and snapshot side: it keeps the drawing state each pane
// reports, forwards the rail, floating toolbar, context menu, settings dialog and object
// tree to the engine of the right pane, remembers a changed style as its kind's default,
// opens the plan workbench with a seed taken from a pane, and takes chart snapshots.

import { coreErrorText } from '../workspace/i18n/core_message';
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { rememberDefaultStyle, templateStylesDiffer } from '../chart-pane/drawing_templates';
import { INITIAL_DRAWING_SNAPSHOT, type PaneDrawingSnapshot } from '../chart-pane/pane_drawings';
import { DrawingRail, type RailManager } from '../drawing-tools/DrawingRail';
import type { DrawingPatch, ToolbarChart, UpdateOptions } from '../drawing-tools/FloatingDrawingToolbar';
import { DrawingContextMenu, DrawingObjectTree, DrawingSettingsDialog, FloatingDrawingToolbar } from './on_demand_screens';
import type { MagnetMode } from '../../chart-engine/interaction';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import * as api from '../commands';
import { InPaneStage } from './InPaneStage';
import { readPositionLevels, snapshotFileName, snapshotTitle, type PositionLevels } from '../plans/plan_side';
import type { Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import type { PaneConfig } from '../model/pane';

/** What the shell asks of a pane's chart engine for drawings, plans and snapshots, and
 *  what the floating toolbar reads of it. */
export interface DrawingEngine extends ToolbarChart {
  setActiveDrawingTool(kind: string | null): void;
  undoDrawing(): boolean;
  redoDrawing(): boolean;
  clearAllDrawings(): boolean;
  setHideAllDrawings(on: boolean): void;
  selectDrawing(id: string | null): void;
  reorderDrawing(id: string, where: 'FRONT' | 'BACK'): boolean;
  deleteDrawing(id: string, options?: { respectLock?: boolean }): boolean;
  updateDrawing(id: string, patch: DrawingPatch, options?: UpdateOptions): boolean;
  getDrawings(): readonly DrawingObject[];
  setDrawingSettingsPreview(preview: DrawingObject | null): void;
  getDrawingScreenContext(): {
    tickSize?: number;
    timeframe: string;
    adjCurrent: number | null;
    priceScale: { precision: number };
    buffer: { length: number; closes: ArrayLike<number> };
  };
  getDrawingManager(): RailManager & { isHideAll(): boolean; getTimeframe(): string; getSymbolId(): string };
  captureSnapshot(caption?: string): string | null;
  getLastPrice(): number | null;
  onLastPriceChange(fn: (price: number | null) => void): () => void;
}

export interface PlanWorkbenchSeed {
  scope: { symbol: string; timeframe: string; adjustment: string; session?: string };
  indicators: unknown[];
  reference?: string;
  price?: number;
  lastPrice?: number;
  /** The decimals the pane's chart writes its prices with. */
  pricePrecision?: number;
  record?: unknown;
  position?: PositionLevels;
}

export interface DrawingSideInputs {
  workspace: Workspace;
  activePane: PaneConfig | undefined;
  engineOf: (paneId: string) => DrawingEngine | null;
  t: (key: string, vars?: Record<string, string>) => string;
  showToast: (text: string) => void;
  dispatch: (action: WorkspaceAction) => void;
  focusPane: (paneId: string) => void;
  closeSidePanel: () => void;
  beforeOpenWorkbench?: () => void;
  /** The session a seed from this pane carries (a plan chart view's, or "REGULAR"). */
  planSession?: (pane: PaneConfig, usesRegularHours: boolean) => string | undefined;
}

const DEFAULT_STYLE_DELAY_MS = 250;

export function useDrawingSide(inp: DrawingSideInputs) {
  const latest = useRef(inp);
  latest.current = inp;
  const snapshots = useRef(new Map<string, PaneDrawingSnapshot>());
  const [active, setActive] = useState<PaneDrawingSnapshot>(INITIAL_DRAWING_SNAPSHOT);
  const [settingsTarget, setSettingsTarget] = useState<{ paneId: string; drawingId: string } | null>(null);
  const [menu, setMenu] = useState<{ paneId: string; event: { clientX: number; clientY: number; drawing: DrawingObject } } | null>(null);
  const [seed, setSeed] = useState<PlanWorkbenchSeed | null>(null);
  const seedPane = useRef<string | null>(null);
  const [, bump] = useState(0);
  const activePaneId = inp.activePane?.paneId ?? null;
  const activeIdRef = useRef(activePaneId);
  activeIdRef.current = activePaneId;
  const [shownFor, setShownFor] = useState(activePaneId);

  // The active pane's snapshot follows the active pane; another pane's menu closes.
  if (shownFor !== activePaneId) {
    setShownFor(activePaneId);
    setActive((activePaneId && snapshots.current.get(activePaneId)) || INITIAL_DRAWING_SNAPSHOT);
    if (menu && menu.paneId !== activePaneId) setMenu(null);
  }

  const onDrawingSnapshotChange = useCallback((paneId: string, snapshot: PaneDrawingSnapshot) => {
    snapshots.current.set(paneId, snapshot);
    if (paneId === activeIdRef.current) setActive(snapshot);
    const has = (id: string) => snapshot.drawings.some((d) => d.id === id);
    setSettingsTarget((s) => (s && s.paneId === paneId && !has(s.drawingId) ? null : s));
    setMenu((m) => (m && m.paneId === paneId && !has(m.event.drawing.id) ? null : m));
    bump((n) => n + 1);
  }, []);

  const onDrawingContextMenu = useCallback((paneId: string, event: { clientX: number; clientY: number; drawing: DrawingObject }) => {
    latest.current.focusPane(paneId);
    setMenu({ paneId, event });
  }, []);

  const onRequestEditDrawing = useCallback((paneId: string, drawing: DrawingObject) => {
    latest.current.focusPane(paneId);
    setMenu(null);
    setSettingsTarget({ paneId, drawingId: drawing.id });
  }, []);

  // ---- engine forwards ---------------------------------------------------------------------
  const engineFor = useCallback((paneId?: string | null) => {
    const id = paneId ?? latest.current.activePane?.paneId;
    return id ? latest.current.engineOf(id) : null;
  }, []);

  const updateDrawing = useCallback(
    (paneId: string | null, id: string, patch: DrawingPatch, options: UpdateOptions = {}) => {
      const engine = engineFor(paneId);
      if (!engine) return;
      const before = engine.getDrawings().find((d) => d.id === id);
      const changed = engine.updateDrawing(id, patch, options);
      if (!changed || !patch.style || !before) return;
      const after = engine.getDrawings().find((d) => d.id === id);
      if (after && templateStylesDiffer(before.style, after.style)) {
        rememberDefaultStyle(after, options.coalesceKey ? DEFAULT_STYLE_DELAY_MS : 0);
      }
    },
    [engineFor],
  );

  const deleteDrawing = useCallback(
    (paneId: string | null, id: string) => {
      engineFor(paneId)?.deleteDrawing(id, { respectLock: true });
      const pane = paneId ?? latest.current.activePane?.paneId;
      setSettingsTarget((s) => (s && s.paneId === pane && s.drawingId === id ? null : s));
    },
    [engineFor],
  );

  // ---- plan workbench ------------------------------------------------------------------------
  const openPlanWorkbench = useCallback(
    (paneId: string, options: { reference?: string; price?: number; record?: unknown; positionId?: string } = {}) => {
      const inp2 = latest.current;
      const pane = inp2.workspace.panes[paneId];
      if (!pane) return;
      const engine = inp2.engineOf(paneId);
      let position: PositionLevels | undefined;
      if (options.positionId !== undefined) {
        const unreadable = () => inp2.showToast(inp2.t('plan.unreadablePosition'));
        const ctx = engine?.getDrawingScreenContext();
        const manager = engine?.getDrawingManager();
        const drawing = engine?.getDrawings().find((d) => d.id === options.positionId);
        if (!engine || !ctx || ctx.buffer.length === 0 || !manager || manager.isHideAll() || !drawing || drawing.hidden) return unreadable();
        if (drawing.symbolId !== pane.symbolId || ctx.timeframe !== pane.timeframe) return unreadable();
        const answer = readPositionLevels(drawing, ctx);
        if ('error' in answer) {
          inp2.showToast(inp2.t(answer.error));
          return;
        }
        position = answer.levels;
      }
      inp2.beforeOpenWorkbench?.();
      // The price the pane's last-price tag shows: its live quote before the last bar's close.
      const shown = engine?.getLastPrice() ?? null;
      const lastPrice = shown !== null && Number.isFinite(shown) ? shown : undefined;
      const pricePrecision = engine?.getDrawingScreenContext().priceScale.precision;
      seedPane.current = paneId;
      const regular = pane.regularHours === true && pane.symbolId.startsWith('US:');
      const session = inp2.planSession ? inp2.planSession(pane, regular) : regular ? 'REGULAR' : undefined;
      setSeed({
        scope: { symbol: pane.symbolId, timeframe: pane.timeframe, adjustment: pane.adjustment ?? 'QFQ', ...(session ? { session } : {}) },
        indicators: pane.indicators,
        ...(options.reference !== undefined ? { reference: options.reference } : {}),
        ...(options.price !== undefined ? { price: options.price } : {}),
        ...(options.record !== undefined ? { record: options.record } : {}),
        ...(lastPrice !== undefined ? { lastPrice } : {}),
        ...(pricePrecision !== undefined ? { pricePrecision } : {}),
        ...(position ? { position } : {}),
      });
    },
    [],
  );

  // The seed's pane keeps telling its shown price while the workbench is open, as long as
  // the pane still shows the seed's symbol.
  const watchSeedPrice = useCallback((tell: (price: number) => void): (() => void) => {
    const paneId = seedPane.current;
    const engine = paneId ? latest.current.engineOf(paneId) : null;
    const symbol = paneId ? latest.current.workspace.panes[paneId]?.symbolId : undefined;
    if (!paneId || !engine || symbol === undefined) return () => undefined;
    const take = (price: number | null) => {
      if (price !== null && Number.isFinite(price) && latest.current.workspace.panes[paneId]?.symbolId === symbol) tell(price);
    };
    take(engine.getLastPrice());
    return engine.onLastPriceChange(take);
  }, []);

  // ---- chart snapshot ------------------------------------------------------------------------
  const takeSnapshot = useCallback(async () => {
    const inp2 = latest.current;
    const pane = inp2.activePane;
    const engine = pane ? inp2.engineOf(pane.paneId) : null;
    if (!pane || !engine) return;
    const code = pane.symbolId.split(':')[2] ?? pane.symbolId;
    const url = engine.captureSnapshot(snapshotTitle(code, pane.timeframe, new Date().toLocaleString()));
    if (!url) {
      inp2.showToast(inp2.t('shell.snapshotFailed'));
      return;
    }
    const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (clip && typeof clip.write === 'function' && typeof ClipboardItem !== 'undefined') {
      try {
        const blob = await (await fetch(url)).blob();
        await clip.write([new ClipboardItem({ 'image/png': blob })]);
        inp2.showToast(inp2.t('shell.snapshotCopied'));
        return;
      } catch {
        // A refused clipboard falls through to saving the picture.
      }
    }
    try {
      const saved = (await api.saveBase64Download(snapshotFileName(code, pane.timeframe, Date.now()), url)) as { filename?: string };
      const name = String(saved?.filename ?? '');
      latest.current.showToast(latest.current.t('shell.snapshotSaved', { name }));
    } catch (e) {
      const message = coreErrorText(e, latest.current.t);
      latest.current.showToast(latest.current.t('shell.snapshotSaveFailed', { message }));
    }
  }, []);

  const closeDrawingContextMenu = useCallback(() => setMenu(null), []);
  const closeDrawingDialogs = useCallback(() => {
    setMenu(null);
    setSettingsTarget(null);
  }, []);

  // ---- rendering -----------------------------------------------------------------------------
  const activeEngine = activePaneId ? inp.engineOf(activePaneId) : null;
  const rail = (
    <DrawingRail
      manager={activeEngine ? activeEngine.getDrawingManager() : null}
      activeTool={active.activeTool}
      magnetMode={(inp.activePane?.magnetMode as MagnetMode | undefined) ?? 'WEAK'}
      canUndo={active.history.canUndo}
      canRedo={active.history.canRedo}
      hideAll={active.hideAll}
      drawingsCount={active.drawings.length}
      onSelectTool={(kind) => engineFor()?.setActiveDrawingTool(kind)}
      onChangeMagnetMode={(magnetMode) => latest.current.dispatch({ type: 'panes/magnetMode', magnetMode })}
      onUndo={() => engineFor()?.undoDrawing()}
      onRedo={() => engineFor()?.redoDrawing()}
      onToggleHideAll={() => {
        const e = engineFor();
        e?.setHideAllDrawings(!e.getDrawingManager().isHideAll());
      }}
      onClearAll={() => engineFor()?.clearAllDrawings()}
    />
  );

  const toolbar = (
    <InPaneStage paneId={active.selectedDrawing ? activePaneId : null}>
      <FloatingDrawingToolbar
        drawing={active.selectedDrawing}
        chart={activeEngine}
        onUpdate={(id, patch, o) => updateDrawing(null, id, patch, o)}
        onDelete={(id) => deleteDrawing(null, id)}
        onOpenSettings={(id) => activePaneId && setSettingsTarget({ paneId: activePaneId, drawingId: id })}
        onAddPlan={(ref) => activePaneId && openPlanWorkbench(activePaneId, { reference: ref })}
        onPositionPlan={(id) => activePaneId && openPlanWorkbench(activePaneId, { positionId: id })}
      />
    </InPaneStage>
  );

  const menuPaneSnapshot = menu ? (menu.paneId === activePaneId ? active : snapshots.current.get(menu.paneId)) : undefined;
  const menuDrawing = menu ? menuPaneSnapshot?.drawings.find((d) => d.id === menu.event.drawing.id) : undefined;
  let contextMenu: ReactNode = null;
  // A menu or dialog of a pane that is gone (closed, or its tab replaced) shows nothing.
  if (menu && menuDrawing && inp.workspace.panes[menu.paneId]) {
    const paneId = menu.paneId;
    contextMenu = (
      <DrawingContextMenu
        x={menu.event.clientX}
        y={menu.event.clientY}
        drawing={menuDrawing}
        onClose={closeDrawingContextMenu}
        onOpenSettings={(id) => setSettingsTarget({ paneId, drawingId: id })}
        onAddPlan={(ref) => openPlanWorkbench(paneId, { reference: ref })}
        onPositionPlan={() => openPlanWorkbench(paneId, { positionId: menuDrawing.id })}
        onToggleLock={(id, locked) => updateDrawing(paneId, id, { locked })}
        onHide={(id) => updateDrawing(paneId, id, { hidden: true })}
        onBringToFront={(id) => engineFor(paneId)?.reorderDrawing(id, 'FRONT')}
        onSendToBack={(id) => engineFor(paneId)?.reorderDrawing(id, 'BACK')}
        onDelete={(id) => deleteDrawing(paneId, id)}
      />
    );
  }

  let settingsDialog: ReactNode = null;
  if (settingsTarget && inp.workspace.panes[settingsTarget.paneId]) {
    const snap = settingsTarget.paneId === activePaneId ? active : snapshots.current.get(settingsTarget.paneId);
    const drawing = snap?.drawings.find((d) => d.id === settingsTarget.drawingId) ?? null;
    const { paneId } = settingsTarget;
    if (drawing) {
      settingsDialog = (
        <DrawingSettingsDialog
          key={`${paneId}/${drawing.id}`}
          drawing={drawing}
          engine={inp.engineOf(paneId)}
          onClose={() => setSettingsTarget(null)}
          onUpdate={(id, patch, o) => updateDrawing(paneId, id, patch, o)}
          onDelete={(id) => deleteDrawing(paneId, id)}
        />
      );
    }
  }

  const objectTree = inp.activePane ? (
    <DrawingObjectTree
      symbolId={inp.activePane.symbolId}
      timeframe={inp.activePane.timeframe}
      drawings={active.drawings}
      selectedId={active.selectedDrawing?.id ?? null}
      onClose={inp.closeSidePanel}
      onSelect={(id) => engineFor()?.selectDrawing(id)}
      onUpdate={(id, patch) => updateDrawing(null, id, patch)}
      onOpenSettings={(id) => activePaneId && setSettingsTarget({ paneId: activePaneId, drawingId: id })}
      onDelete={(id) => deleteDrawing(null, id)}
    />
  ) : null;

  const paneHandlers = useMemo(
    () => ({
      onDrawingSnapshotChange,
      onDrawingContextMenu,
      onRequestEditDrawing,
      onPricePlan: (paneId: string, price: number) => openPlanWorkbench(paneId, { price }),
    }),
    [onDrawingSnapshotChange, onDrawingContextMenu, onRequestEditDrawing, openPlanWorkbench],
  );

  return {
    rail,
    toolbar,
    contextMenu,
    settingsDialog,
    objectTree,
    paneHandlers,
    seed,
    watchSeedPrice,
    closeWorkbench: () => setSeed(null),
    openPlanWorkbench,
    takeSnapshot,
    deleteDrawing: (id: string) => deleteDrawing(null, id),
    closeDrawingContextMenu,
    closeDrawingDialogs,
    contextMenuOpen: contextMenu !== null,
    settingsOpen: settingsDialog !== null,
  };
}
