import { describe, expect, it } from 'vitest';
import { handleWindowKey, type KeyEngine, type KeyHandlerContext, type KeyHandlerState, type WindowKeyEvent } from './key_handler';

const BASE: KeyHandlerState = {
  isDetached: false,
  exclusiveDialogOpen: false,
  newTabShown: false,
  modalOpen: false,
  focusInTextEntry: false,
  shortcutsOpen: false,
  quickTfBuffer: '',
  leaves: ['p1', 'p2', 'p3'],
  activePaneId: 'p1',
  activeSymbolId: 'A',
  maximizedPaneId: null,
  watchlistSymbols: ['A', 'B', 'C'],
  drawingContextMenuOpen: false,
  objectsPanelOpen: false,
  layoutPopoverOpen: false,
  settingsPopoverOpen: false,
  replayActive: false,
  replayPickingStart: false,
};

/** Runs keys through the handler over a small mutable shell; records what it did. */
function rig(over: Partial<KeyHandlerState> = {}, engine: KeyEngine | null = null, supported = (tf: string) => tf !== '15s') {
  const state: KeyHandlerState = { ...BASE, ...over };
  const log: string[] = [];
  const c: KeyHandlerContext = {
    state: () => state,
    activeEngine: () => engine,
    setQuickTfBuffer: (t) => void (state.quickTfBuffer = t),
    clearQuickTfBuffer: () => void (state.quickTfBuffer = ''),
    closePopovers: () => void log.push('closePopovers'),
    addTab: () => void log.push('addTab'),
    toggleSymbolSearch: () => void log.push('toggleSearch'),
    openSymbolSearch: (q) => void log.push(`search:${q}`),
    toggleWatchlistPanel: () => void log.push('watchlist'),
    closeShortcuts: () => void log.push('closeShortcuts'),
    openShortcuts: () => void log.push('openShortcuts'),
    chooseTimeframe: (tf) => {
      log.push(`tf:${tf}`);
      return supported(tf);
    },
    toast: (key, vars) => void log.push(`toast:${key}${vars ? `:${Object.values(vars).join()}` : ''}`),
    toggleMaximize: () => void log.push('maximize'),
    restoreMaximized: () => void log.push('restore'),
    applyPreset: (p) => void log.push(`preset:${p}`),
    setActivePane: (id, max) => void log.push(`active:${id}${max ? ':max' : ''}`),
    chooseSymbol: (s) => void log.push(`symbol:${s}`),
    closeDrawingContextMenu: () => void log.push('closeCtx'),
    closeObjectsPanel: () => void log.push('closeObjects'),
    closeLayoutPopover: () => void log.push('closeLayout'),
    closeSettingsPopover: () => void log.push('closeSettings'),
    deleteDrawing: (id) => void log.push(`delete:${id}`),
    replayStep: (d) => void log.push(`replay:${d}`),
    takeSnapshot: () => void log.push('snapshot'),
  };
  let prevented = 0;
  const press = (spec: string, extra: Partial<WindowKeyEvent> = {}) => {
    const parts = spec.split('+');
    const key = parts.pop() ?? '';
    const has = (m: string) => parts.includes(m);
    const code = key === ' ' ? 'Space' : /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : /^\d$/.test(key) ? `Digit${key}` : key;
    const e: WindowKeyEvent = {
      key,
      code,
      altKey: has('Alt'),
      ctrlKey: has('Ctrl'),
      metaKey: has('Meta'),
      shiftKey: has('Shift'),
      preventDefault: () => void (prevented += 1),
      ...extra,
    };
    handleWindowKey(e, c);
  };
  return { state, log, press, prevented: () => prevented };
}

describe('quick timeframe typing', () => {
  it.each([
    [['1', '5', 'Enter'], ['closePopovers', 'tf:15m', 'toast:timeframeChanged:15m']],
    [['6', '0', 'Enter'], ['closePopovers', 'tf:1h', 'toast:timeframeChanged:1h']],
    [['4', 'h', 'Enter'], ['closePopovers', 'tf:4h', 'toast:timeframeChanged:4h']],
    [['1', '5', 's', 'Enter'], ['closePopovers', 'tf:15s', 'toast:unsupportedTimeframe']],
    [['0', 'Enter'], ['closePopovers', 'toast:unsupportedTimeframe']],
    [['1', 'k'], ['closePopovers', 'closePopovers', 'search:K']],
    [['1', 'Escape', 'Enter'], ['closePopovers']],
  ])('%j does %j', (keys, expected) => {
    const r = rig();
    for (const k of keys) r.press(k);
    expect(r.log).toEqual(expected);
    expect(r.state.quickTfBuffer).toBe('');
  });

  it('swallows the sixth character and drops characters with Backspace', () => {
    const r = rig();
    for (const k of '123456') r.press(k);
    expect(r.state.quickTfBuffer).toBe('12345');
    expect(r.prevented()).toBe(6);
    r.press('Backspace');
    expect(r.state.quickTfBuffer).toBe('1234');
    for (let i = 0; i < 4; i++) r.press('Backspace');
    expect(r.state.quickTfBuffer).toBe('');
    expect(r.log).toEqual(['closePopovers']);
  });

  // Typing a capital M means pressing Shift first: the bare Shift keydown must not end
  // the buffer, or "2" then Shift+M would open the symbol search instead of giving 2M.
  it.each([
    ['Shift', { shiftKey: true }],
    ['Control', { ctrlKey: true }],
    ['Alt', { altKey: true }],
    ['Meta', { metaKey: true }],
    ['AltGraph', {}],
    ['CapsLock', {}],
  ])('a bare %s keydown leaves the buffer alone', (key, mods) => {
    const r = rig();
    r.press('2');
    r.press(key, mods);
    expect(r.state.quickTfBuffer).toBe('2');
    r.press('Shift+M');
    r.press('Enter');
    expect(r.log).toEqual(['closePopovers', 'tf:2M', 'toast:timeframeChanged:2M']);
  });

  it('unit letters do not start a buffer: they open the search', () => {
    const r = rig();
    r.press('h');
    expect(r.log).toEqual(['closePopovers', 'search:H']);
    expect(r.state.quickTfBuffer).toBe('');
  });
});

describe('guards and their order', () => {
  it('ignores keys while composing', () => {
    const r = rig();
    r.press('a', { isComposing: true });
    r.press('a', { keyCode: 229 });
    expect(r.log).toEqual([]);
    expect(r.prevented()).toBe(0);
  });

  it('a text field keeps its keys except Mod+T, Mod+K and Mod+B', () => {
    const r = rig({ focusInTextEntry: true });
    for (const k of ['a', '1', 'Escape', ' ', 'Tab', '?', 'Ctrl+1', 'Alt+t']) r.press(k);
    expect(r.log).toEqual([]);
    expect(r.prevented()).toBe(0);
    r.press('Ctrl+t');
    r.press('Meta+k');
    r.press('Ctrl+b');
    expect(r.log).toEqual(['closePopovers', 'addTab', 'closePopovers', 'toggleSearch', 'watchlist']);
  });

  it('the plan workbench, legal dialog or formula editor take every key', () => {
    const r = rig({ exclusiveDialogOpen: true });
    for (const k of ['Ctrl+t', 'Ctrl+k', 'a']) r.press(k);
    expect(r.log).toEqual([]);
  });

  it('Mod+T does nothing in a detached window; Mod+K works there', () => {
    const r = rig({ isDetached: true });
    r.press('Ctrl+t');
    r.press('Ctrl+k');
    expect(r.log).toEqual(['closePopovers', 'toggleSearch']);
  });

  it('the new-tab page stops everything after Mod+K', () => {
    const r = rig({ newTabShown: true });
    for (const k of ['Ctrl+b', 'a', '1']) r.press(k);
    r.press('Ctrl+t');
    expect(r.log).toEqual(['closePopovers', 'addTab']);
  });

  it('the shortcuts dialog closes on Escape or ?, and takes other keys', () => {
    const r = rig({ shortcutsOpen: true });
    for (const k of ['a', '1', 'Escape', 'Shift+?']) r.press(k);
    expect(r.log).toEqual(['closeShortcuts', 'closeShortcuts']);
    const m = rig({ shortcutsOpen: true, modalOpen: true });
    m.press('?');
    m.press('Escape');
    expect(m.log).toEqual(['closeShortcuts']);
  });
});

describe('layout and pane keys', () => {
  it.each([
    [{}, 'Tab', 'active:p2'],
    [{ activePaneId: 'p3' }, 'Tab', 'active:p1'],
    [{}, 'Shift+Tab', 'active:p3'],
    [{ maximizedPaneId: 'p1' }, 'Tab', 'active:p2:max'],
  ])('%j %s gives %s', (over, key, expected) => {
    const r = rig(over);
    r.press(key);
    expect(r.log).toEqual([expected]);
    expect(r.prevented()).toBe(1);
  });

  it('Tab with one pane is not prevented', () => {
    const r = rig({ leaves: ['p1'] });
    r.press('Tab');
    expect(r.log).toEqual([]);
    expect(r.prevented()).toBe(0);
  });

  it('presets, maximise and the snapshot', () => {
    const r = rig();
    for (const k of ['Ctrl+2', 'Meta+Shift+2', 'Alt+Enter', 'Ctrl+Shift+s']) r.press(k);
    expect(r.log).toEqual(['preset:2H', 'toast:layoutPreset:2H', 'preset:2V', 'toast:layoutPreset:2V', 'maximize', 'snapshot']);
  });
});

describe('Escape order', () => {
  const cancelling = (answer: boolean): KeyEngine => ({ cancelDrawingInteraction: () => answer });
  it.each([
    [{ drawingContextMenuOpen: true, layoutPopoverOpen: true, maximizedPaneId: 'p1' }, true, ['closeCtx']],
    [{ objectsPanelOpen: true, layoutPopoverOpen: true }, true, ['closeObjects']],
    [{ layoutPopoverOpen: true, settingsPopoverOpen: true }, true, ['closeLayout']],
    [{ settingsPopoverOpen: true, maximizedPaneId: 'p1' }, true, ['closeSettings']],
    [{ maximizedPaneId: 'p1' }, true, []],
    [{ maximizedPaneId: 'p1' }, false, ['restore']],
    [{}, false, []],
  ])('%j (engine cancels: %s) does %j', (over, cancels, expected) => {
    const r = rig(over, cancelling(cancels));
    r.press('Escape');
    expect(r.log).toEqual(expected);
    expect(r.prevented()).toBe(expected.length > 0 || cancels ? 1 : 0);
  });
});

describe('drawing keys', () => {
  it('selects tools, undoes and redoes on the active engine', () => {
    const calls: unknown[] = [];
    const engine: KeyEngine = {
      setActiveDrawingTool: (k) => void calls.push(['tool', k]),
      undoDrawing: () => (calls.push('undo'), true),
      redoDrawing: () => (calls.push('redo'), true),
    };
    const r = rig({}, engine);
    for (const k of ['Alt+t', 'Alt+x', 'Alt+Shift+r', 'Ctrl+z', 'Meta+Shift+z', 'Ctrl+y', 'Meta+y']) r.press(k);
    expect(calls).toEqual([['tool', 'TrendLine'], ['tool', null], ['tool', 'Rect'], 'undo', 'redo', 'redo']);
    // Meta+Y is not redo: it falls through untouched.
    expect(r.prevented()).toBe(6);
  });

  it('Delete removes the selected drawing unless it is locked', () => {
    const locked = rig({}, { getSelectedDrawing: () => ({ id: 'd1', locked: true }) });
    locked.press('Delete');
    expect(locked.log).toEqual(['closeCtx', 'toast:drawingLocked']);
    const open = rig({}, { getSelectedDrawing: () => ({ id: 'd2' }) });
    open.press('Backspace');
    expect(open.log).toEqual(['closeCtx', 'delete:d2']);
    const none = rig({}, { getSelectedDrawing: () => null });
    none.press('Delete');
    expect(none.prevented()).toBe(0);
  });
});

describe('Space walks the watchlist group', () => {
  it.each([
    [{}, ' ', ['closePopovers', 'symbol:B']],
    [{}, 'Shift+ ', ['closePopovers', 'symbol:C']],
    [{ activeSymbolId: 'Z' }, ' ', ['closePopovers', 'symbol:A']],
    [{ watchlistSymbols: ['A'] }, ' ', ['closePopovers']],
  ])('%j %j does %j', (over, key, expected) => {
    const r = rig(over);
    r.press(key);
    expect(r.log).toEqual(expected);
  });

  it('an empty group leaves Space alone', () => {
    const r = rig({ watchlistSymbols: [] });
    r.press(' ');
    expect(r.prevented()).toBe(0);
  });
});

describe('replay and the shortcuts dialog', () => {
  it('arrows step replay only while it runs and is not picking', () => {
    const r = rig({ replayActive: true });
    r.press('ArrowRight');
    r.press('ArrowLeft');
    const picking = rig({ replayActive: true, replayPickingStart: true });
    picking.press('ArrowRight');
    expect(r.log).toEqual(['replay:1', 'replay:-1']);
    expect(picking.log).toEqual([]);
  });

  it('? opens the dialog', () => {
    const r = rig();
    r.press('Shift+?');
    expect(r.log).toEqual(['closePopovers', 'openShortcuts']);
  });
});
