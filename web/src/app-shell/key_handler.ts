// The window's key handler: one keydown listener for the whole window, tried step by
// step in a fixed order, the first step that applies ending the handling. The steps
// read the shell's newest state through `KeyHandlerContext.state()` and act only
// through its callbacks, so this module knows nothing of React and is tested alone.
//
//   window.addEventListener('keydown', (e) => handleWindowKey(e, context));

import { cycleItem, drawingToolForKey, isQuickTimeframeChar, layoutPresetForKey, parseQuickTimeframe, POINTER_TOOL, QUICK_TF_MAX, type KeyChord } from './key_maps';
import type { GridPresetId } from '../state/workspace_model';

export interface WindowKeyEvent extends KeyChord {
  isComposing?: boolean;
  keyCode?: number;
  preventDefault(): void;
}

/** What the handler reads; taken fresh for every key. */
export interface KeyHandlerState {
  isDetached: boolean;
  /** The plan workbench, the legal dialog or the formula editor: every key is theirs. */
  exclusiveDialogOpen: boolean;
  newTabShown: boolean;
  /** One of the dialogs that own the keyboard while open (symbol search, data sources, …). */
  modalOpen: boolean;
  focusInTextEntry: boolean;
  shortcutsOpen: boolean;
  quickTfBuffer: string;
  /** Leaf panes of the workspace in tree order. */
  leaves: readonly string[];
  activePaneId: string | null;
  activeSymbolId: string | null;
  maximizedPaneId: string | null;
  /** Symbols of the active watchlist group (the active one, else the first). */
  watchlistSymbols: readonly string[];
  drawingContextMenuOpen: boolean;
  objectsPanelOpen: boolean;
  layoutPopoverOpen: boolean;
  settingsPopoverOpen: boolean;
  replayActive: boolean;
  replayPickingStart: boolean;
}

/** The pane engine calls the keys make. */
export interface KeyEngine {
  setActiveDrawingTool?(kind: string | null): void;
  undoDrawing?(): boolean;
  redoDrawing?(): boolean;
  cancelDrawingInteraction?(): boolean;
  getSelectedDrawing?(): { id: string; locked?: boolean } | null;
}

export interface KeyHandlerContext {
  state(): KeyHandlerState;
  activeEngine(): KeyEngine | null;
  setQuickTfBuffer(text: string): void;
  clearQuickTfBuffer(): void;
  closePopovers(): void;
  addTab(): void;
  toggleSymbolSearch(): void;
  openSymbolSearch(initialQuery: string): void;
  toggleWatchlistPanel(): void;
  closeShortcuts(): void;
  openShortcuts(): void;
  /** Applies a typed timeframe; false when the active pane's symbol does not serve it. */
  chooseTimeframe(timeframe: string): boolean;
  toast(key: 'timeframeChanged' | 'unsupportedTimeframe' | 'layoutPreset' | 'drawingLocked', vars?: Record<string, string>): void;
  toggleMaximize(): void;
  restoreMaximized(): void;
  applyPreset(preset: GridPresetId): void;
  setActivePane(paneId: string, maximize: boolean): void;
  chooseSymbol(symbolId: string): void;
  closeDrawingContextMenu(): void;
  closeObjectsPanel(): void;
  closeLayoutPopover(): void;
  closeSettingsPopover(): void;
  deleteDrawing(id: string): void;
  replayStep(direction: 1 | -1): void;
  takeSnapshot(): void;
}

const plain = (e: KeyChord) => !e.metaKey && !e.ctrlKey && !e.altKey;
const mod = (e: KeyChord) => e.ctrlKey || e.metaKey;
const letterOf = (e: KeyChord) => e.key.toLowerCase();

/**
 * Keys that only change what the next key means. Pressed alone they are the first half of
 * a chord (Shift before the M of "2M"), so they must not end quick-timeframe typing.
 */
const MODIFIER_KEYS: ReadonlySet<string> = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock', 'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol', 'SymbolLock', 'NumLock', 'ScrollLock']);

/** Handles one key; true when a step took it (whether or not it prevented the default). */
export function handleWindowKey(e: WindowKeyEvent, c: KeyHandlerContext): boolean {
  // An input method is composing: the keys are its.
  if (e.isComposing === true || e.keyCode === 229) return true;
  const s = c.state();
  // A dialog that takes every key (plan workbench, legal dialog, formula editor) is open.
  if (s.exclusiveDialogOpen) return true;
  // New tab: main window only.
  if (!s.isDetached && mod(e) && !e.shiftKey && !e.altKey && letterOf(e) === 't') {
    e.preventDefault();
    c.clearQuickTfBuffer();
    c.closePopovers();
    c.addTab();
    return true;
  }
  // Symbol search, also from a text field or an open dialog.
  if (mod(e) && letterOf(e) === 'k') {
    e.preventDefault();
    c.clearQuickTfBuffer();
    c.closePopovers();
    c.toggleSymbolSearch();
    return true;
  }
  // The new-tab page has the keyboard.
  if (s.newTabShown) return true;
  // Watchlist panel.
  if (mod(e) && letterOf(e) === 'b') {
    e.preventDefault();
    c.clearQuickTfBuffer();
    c.toggleWatchlistPanel();
    return true;
  }
  // A dialog or a text field has the keyboard.
  if (s.modalOpen || s.focusInTextEntry) {
    if (e.key === 'Escape' && s.shortcutsOpen) {
      e.preventDefault();
      c.closeShortcuts();
    }
    return true;
  }
  // The shortcuts sheet is open.
  if (s.shortcutsOpen) {
    if (e.key === 'Escape' || e.key === '?') {
      e.preventDefault();
      c.closeShortcuts();
    }
    return true;
  }
  // Quick-timeframe typing in progress.
  if (s.quickTfBuffer !== '') {
    if (MODIFIER_KEYS.has(e.key)) return true;
    if (e.key === 'Enter' && plain(e)) {
      e.preventDefault();
      const tf = parseQuickTimeframe(s.quickTfBuffer);
      c.clearQuickTfBuffer();
      if (tf !== null && c.chooseTimeframe(tf)) c.toast('timeframeChanged', { tf });
      else c.toast('unsupportedTimeframe');
      return true;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      c.clearQuickTfBuffer();
      return true;
    }
    if (e.key === 'Backspace') {
      e.preventDefault();
      const rest = s.quickTfBuffer.slice(0, -1);
      if (rest === '') c.clearQuickTfBuffer();
      else c.setQuickTfBuffer(rest);
      return true;
    }
    if (plain(e) && isQuickTimeframeChar(e.key)) {
      e.preventDefault();
      if (s.quickTfBuffer.length < QUICK_TF_MAX) c.setQuickTfBuffer(s.quickTfBuffer + e.key);
      return true;
    }
    c.clearQuickTfBuffer();
  }
  // Maximize the active pane.
  if (e.key === 'Enter' && e.altKey && !e.metaKey && !e.ctrlKey) {
    e.preventDefault();
    c.toggleMaximize();
    return true;
  }
  // Layout presets.
  const preset = layoutPresetForKey(e);
  if (preset !== null) {
    e.preventDefault();
    c.applyPreset(preset);
    c.toast('layoutPreset', { preset });
    return true;
  }
  // Tab walks the panes; with one pane it is left to the page.
  if (e.key === 'Tab' && plain(e) && s.leaves.length > 1) {
    e.preventDefault();
    const next = cycleItem(s.leaves, s.activePaneId ?? '', e.shiftKey ? -1 : 1);
    if (next !== undefined) c.setActivePane(next, s.maximizedPaneId !== null);
    return true;
  }
  // Drawing tool keys.
  const tool = drawingToolForKey(e);
  if (tool !== null) {
    e.preventDefault();
    c.activeEngine()?.setActiveDrawingTool?.(tool === POINTER_TOOL ? null : tool);
    return true;
  }
  // Undo and redo of drawings.
  if (mod(e) && letterOf(e) === 'z') {
    e.preventDefault();
    c.closeDrawingContextMenu();
    const engine = c.activeEngine();
    if (e.shiftKey) engine?.redoDrawing?.();
    else engine?.undoDrawing?.();
    return true;
  }
  // Redo, the Windows way.
  if (e.ctrlKey && !e.metaKey && letterOf(e) === 'y') {
    e.preventDefault();
    c.closeDrawingContextMenu();
    c.activeEngine()?.redoDrawing?.();
    return true;
  }
  // Space walks the watchlist group.
  if (e.code === 'Space' && plain(e) && s.watchlistSymbols.length > 0 && s.activePaneId !== null) {
    e.preventDefault();
    c.closePopovers();
    const next = cycleItem(s.watchlistSymbols, s.activeSymbolId ?? '', e.shiftKey ? -1 : 1);
    if (next !== undefined && next !== s.activeSymbolId) c.chooseSymbol(next);
    return true;
  }
  // Replay steps bar by bar.
  if (s.replayActive && !s.replayPickingStart && plain(e) && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
    e.preventDefault();
    c.replayStep(e.key === 'ArrowRight' ? 1 : -1);
    return true;
  }
  // Snapshot.
  if (mod(e) && e.shiftKey && letterOf(e) === 's') {
    e.preventDefault();
    c.takeSnapshot();
    return true;
  }
  // Escape closes the innermost thing open.
  if (e.key === 'Escape') return escape(e, s, c);
  // Delete the selected drawing.
  if (e.key === 'Delete' || e.key === 'Backspace') {
    const engine = c.activeEngine();
    const selected = engine?.getSelectedDrawing?.() ?? null;
    if (!selected) return false;
    e.preventDefault();
    c.closeDrawingContextMenu();
    if (selected.locked === true) c.toast('drawingLocked');
    else c.deleteDrawing(selected.id);
    return true;
  }
  if (!plain(e)) return false;
  // The shortcuts sheet.
  if (e.key === '?') {
    e.preventDefault();
    c.closePopovers();
    c.openShortcuts();
    return true;
  }
  // A digit starts quick-timeframe typing.
  if (e.key.length === 1 && e.key >= '0' && e.key <= '9') {
    e.preventDefault();
    c.closePopovers();
    c.setQuickTfBuffer(e.key);
    return true;
  }
  // A letter opens the symbol search with it.
  if (e.key.length === 1 && /^[a-zA-Z]$/.test(e.key)) {
    e.preventDefault();
    c.closePopovers();
    c.openSymbolSearch(e.key.toUpperCase());
    return true;
  }
  return false;
}

function escape(e: WindowKeyEvent, s: KeyHandlerState, c: KeyHandlerContext): boolean {
  const act = (fn: () => void) => {
    e.preventDefault();
    fn();
    return true;
  };
  if (s.drawingContextMenuOpen) return act(c.closeDrawingContextMenu);
  if (s.objectsPanelOpen) return act(c.closeObjectsPanel);
  if (s.layoutPopoverOpen) return act(c.closeLayoutPopover);
  if (s.settingsPopoverOpen) return act(c.closeSettingsPopover);
  if (c.activeEngine()?.cancelDrawingInteraction?.() === true) {
    e.preventDefault();
    return true;
  }
  if (s.maximizedPaneId !== null) return act(c.restoreMaximized);
  return false;
}
