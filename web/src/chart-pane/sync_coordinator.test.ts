import { describe, expect, it } from 'vitest';
import { SyncCoordinator, type FrameScheduler, type PaneSyncBinding, type SyncPublisher } from './sync_coordinator';

type Call = [string, ...unknown[]];

function fakeFrames() {
  let next = 1;
  const queued = new Map<number, () => void>();
  const frames: FrameScheduler = {
    request: (fn) => {
      const id = next++;
      queued.set(id, fn);
      return id;
    },
    cancel: (id) => void queued.delete(id),
  };
  return {
    frames,
    pending: () => queued.size,
    /** Runs the frame: every callback requested before it. */
    tick: () => {
      const due = [...queued.values()];
      queued.clear();
      for (const fn of due) fn();
    },
  };
}

function fakePublisher() {
  const sent: Call[] = [];
  const publisher: SyncPublisher = {
    crosshair: (...a) => void sent.push(['crosshair', ...a]),
    viewport: (...a) => void sent.push(['viewport', ...a]),
    linkGroup: (...a) => void sent.push(['linkGroup', ...a]),
    drawingPreview: (...a) => void sent.push(['drawingPreview', ...a]),
    drawingPreviewCleared: (...a) => void sent.push(['drawingPreviewCleared', ...a]),
  };
  return { sent, publisher };
}

function fakeEngine() {
  const calls: Call[] = [];
  const record =
    (name: string) =>
    (...a: unknown[]) =>
      void calls.push([name, ...a]);
  return {
    calls,
    setExternalCrosshair: record('crosshair'),
    setExternalViewportCenter: record('viewport'),
    applyRemoteDrawingPreview: record('preview'),
    clearRemoteDrawingPreview: record('clearPreview'),
    applyRemoteDrawingCommit: record('commit'),
  };
}

interface PaneState {
  symbolId: string;
  linkGroup: string;
  syncCrosshair?: boolean;
  syncViewport?: boolean;
}

function setup(windowId = 'main') {
  const f = fakeFrames();
  const p = fakePublisher();
  const sync = new SyncCoordinator(windowId, { publisher: p.publisher, frames: f.frames });
  const panes: Record<string, { state: PaneState; engine: ReturnType<typeof fakeEngine>; off: () => void }> = {};
  const add = (paneId: string, state: PaneState) => {
    const engine = fakeEngine();
    const binding: PaneSyncBinding = {
      paneId,
      engine,
      getSymbolId: () => state.symbolId,
      getLinkGroup: () => state.linkGroup,
      getTimeframe: () => '1d',
      getSyncCrosshair: () => state.syncCrosshair !== false,
      getSyncViewport: () => state.syncViewport !== false,
    };
    const off = sync.registerPane(binding);
    engine.calls.length = 0;
    panes[paneId] = { state, engine, off };
    return panes[paneId];
  };
  return { sync, add, panes, sent: p.sent, frames: f };
}

describe('SyncCoordinator crosshair', () => {
  it('ten moves in one frame publish once with the last time; groups in first-touch order', () => {
    const { sync, add, sent, frames } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    add('c', { symbolId: 'Y', linkGroup: 'BLUE' });
    for (let i = 0; i < 10; i++) {
      sync.dispatchLocalCrosshair('a', 'RED', 1000 + i + 0.4, true);
      if (i === 3) sync.dispatchLocalCrosshair('c', 'BLUE', 5000, true);
    }
    expect(frames.pending()).toBe(1);
    expect(sent).toEqual([]);
    // Same-window panes follow at once, with takeover.
    expect(b.engine.calls.at(-1)).toEqual(['crosshair', 1009, { forceTakeover: true }]);
    expect(a.engine.calls).toEqual([]);
    frames.tick();
    expect(sent).toEqual([
      ['crosshair', 'main', 'a', 'RED', 1009, true],
      ['crosshair', 'main', 'c', 'BLUE', 5000, true],
    ]);
    frames.tick();
    expect(sent).toHaveLength(2);
  });

  it('a non-owner hide changes nothing and publishes nothing', () => {
    const { sync, add, sent, frames } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'RED' });
    add('b', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 100, true);
    frames.tick();
    sent.length = 0;
    a.engine.calls.length = 0;
    sync.dispatchLocalCrosshair('b', 'RED', null, false);
    frames.tick();
    expect(sent).toEqual([]);
    expect(a.engine.calls).toEqual([]);
    // A stays the owner: a joining pane is shown A's time.
    const c = add('c', { symbolId: 'X', linkGroup: 'BLUE' });
    c.state.linkGroup = 'RED';
    sync.syncPaneToGroupCrosshair('c', 'RED');
    expect(c.engine.calls).toEqual([['crosshair', 100]]);
  });

  it('the owner hiding clears the others and publishes a hidden crosshair', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 100, true);
    sync.dispatchLocalCrosshair('a', 'RED', 120, false);
    frames.tick();
    expect(b.engine.calls.at(-1)).toEqual(['crosshair', null]);
    expect(sent).toEqual([['crosshair', 'main', 'a', 'RED', null, false]]);
  });

  it('a remote visible crosshair drops the pending local one and takes over local panes', () => {
    const { sync, add, sent, frames } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 100, true);
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'qx-win-1', sourcePaneId: 'pane-1', linkGroup: 'RED', utcMs: 200.6, visible: true });
    expect(frames.pending()).toBe(0);
    frames.tick();
    expect(sent).toEqual([]);
    for (const p of [a, b]) expect(p.engine.calls.at(-1)).toEqual(['crosshair', 201, { forceTakeover: true }]);
    // A hide from a window that does not own the group is ignored entirely.
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'qx-win-2', sourcePaneId: 'pane-1', linkGroup: 'RED', utcMs: null, visible: false });
    expect(a.engine.calls.at(-1)).toEqual(['crosshair', 201, { forceTakeover: true }]);
    // The owner's hide clears every pane of the group.
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'qx-win-1', sourcePaneId: 'pane-1', linkGroup: 'RED', utcMs: null, visible: false });
    expect(a.engine.calls.at(-1)).toEqual(['crosshair', null]);
  });

  it('another tab with our window and pane ids is another owner, not this pane', () => {
    const { sync, add, sent, frames } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 100, true);
    // The other tab's pane "a" takes the group: our own pane "a" follows it too.
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'main', sourcePaneId: 'a', linkGroup: 'RED', utcMs: 300, visible: true });
    frames.tick();
    expect(sent).toEqual([]);
    for (const p of [a, b]) expect(p.engine.calls.at(-1)).toEqual(['crosshair', 300, { forceTakeover: true }]);
    // Our pane "a" losing the pointer hides nothing the other tab shows.
    sync.dispatchLocalCrosshair('a', 'RED', null, false);
    sync.clearCrosshairForGroup('a', 'RED');
    frames.tick();
    expect(sent).toEqual([]);
    expect(b.engine.calls.at(-1)).toEqual(['crosshair', 300, { forceTakeover: true }]);
    // A pane joining the group is shown the other tab's crosshair, our pane "a" included.
    sync.syncPaneToGroupCrosshair('a', 'RED');
    expect(a.engine.calls.at(-1)).toEqual(['crosshair', 300]);
    // The other tab's hide clears it.
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'main', sourcePaneId: 'a', linkGroup: 'RED', utcMs: null, visible: false });
    for (const p of [a, b]) expect(p.engine.calls.at(-1)).toEqual(['crosshair', null]);
  });

  it('NONE neither sends nor receives, and a pane not sharing the crosshair is left alone', () => {
    const { sync, add, sent, frames } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'NONE' });
    const b = add('b', { symbolId: 'X', linkGroup: 'NONE' });
    const quiet = add('q', { symbolId: 'X', linkGroup: 'RED', syncCrosshair: false });
    sync.dispatchLocalCrosshair('a', 'NONE', 100, true);
    sync.dispatchLocalViewportCenter('a', 'NONE', 100);
    sync.broadcastLinkGroupChange('a', 'NONE', 'X', null);
    sync.clearCrosshairForGroup('a', 'NONE');
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'w2', sourcePaneId: 'p', linkGroup: 'NONE', utcMs: 5, visible: true });
    sync.handleRemoteBusEvent({ type: 'ViewportCenterMoved', sourceWindowId: 'w2', sourcePaneId: 'p', linkGroup: 'NONE', centerUtcMs: 5 });
    sync.dispatchLocalCrosshair('q', 'RED', 100, true);
    sync.handleRemoteBusEvent({ type: 'CrosshairMoved', sourceWindowId: 'w2', sourcePaneId: 'p', linkGroup: 'RED', utcMs: 5, visible: true });
    frames.tick();
    expect(sent).toEqual([]);
    expect(a.engine.calls).toEqual([]);
    expect(b.engine.calls).toEqual([]);
    expect(quiet.engine.calls).toEqual([]);
  });

  it('clearing by the owner publishes at once; by a non-owner only drops its pending move', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 100, true);
    sync.clearCrosshairForGroup('a', 'RED');
    expect(sent).toEqual([['crosshair', 'main', 'a', 'RED', null, false]]);
    expect(b.engine.calls.at(-1)).toEqual(['crosshair', null]);
    expect(frames.pending()).toBe(0);

    sent.length = 0;
    sync.dispatchLocalCrosshair('a', 'RED', 300, true);
    frames.tick();
    sync.dispatchLocalCrosshair('b', 'RED', 400, true);
    sync.dispatchLocalCrosshair('a', 'RED', 500, true);
    sync.clearCrosshairForGroup('b', 'RED');
    frames.tick();
    // a owns the group now: b's clear drops nothing of a's and publishes no hide.
    expect(sent).toEqual([
      ['crosshair', 'main', 'a', 'RED', 300, true],
      ['crosshair', 'main', 'a', 'RED', 500, true],
    ]);
  });

  it('a pane joining a group is shown the owner time, but never its own', () => {
    const { sync, add } = setup();
    add('a', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 700, true);
    const late = add('late', { symbolId: 'X', linkGroup: 'BLUE' });
    late.state.linkGroup = 'RED';
    sync.syncPaneToGroupCrosshair('late', 'RED');
    sync.syncPaneToGroupCrosshair('a', 'RED');
    expect(late.engine.calls).toEqual([['crosshair', 700]]);
    expect(sync.getEngine('a')).not.toBeNull();
  });
});

describe('SyncCoordinator viewport', () => {
  it('throttles per frame, skips panes not sharing it, and a remote centre cancels the pending one', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'RED' });
    const off = add('o', { symbolId: 'X', linkGroup: 'RED', syncViewport: false });
    sync.dispatchLocalViewportCenter('a', 'RED', 10.2);
    sync.dispatchLocalViewportCenter('a', 'RED', 20.7);
    sync.dispatchLocalViewportCenter('o', 'RED', 99);
    sync.dispatchLocalViewportCenter('a', 'RED', Number.NaN);
    expect(b.engine.calls).toEqual([
      ['viewport', 10],
      ['viewport', 21],
    ]);
    frames.tick();
    expect(sent).toEqual([['viewport', 'main', 'a', 'RED', 21]]);

    sent.length = 0;
    sync.dispatchLocalViewportCenter('a', 'RED', 30);
    sync.handleRemoteBusEvent({ type: 'ViewportCenterMoved', sourceWindowId: 'w2', sourcePaneId: 'p', linkGroup: 'RED', centerUtcMs: 40.5 });
    frames.tick();
    expect(sent).toEqual([]);
    expect(b.engine.calls.at(-1)).toEqual(['viewport', 40.5]);
    expect(off.engine.calls).toEqual([]);
  });
});

describe('SyncCoordinator drawings', () => {
  const drawing = { id: 'd1', symbolId: 'X', kind: 'TrendLine' };

  it('a preview then its end in one frame publishes only the clear', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'NONE' });
    const same = add('b', { symbolId: 'X', linkGroup: 'BLUE' });
    const other = add('c', { symbolId: 'Y', linkGroup: 'NONE' });
    sync.dispatchLocalDrawingPreview('a', drawing);
    sync.dispatchLocalDrawingPreviewEnd('a', 'X', 'd1');
    frames.tick();
    expect(sent).toEqual([['drawingPreviewCleared', 'main', 'a', 'X', 'd1']]);
    expect(same.engine.calls).toEqual([
      ['preview', drawing],
      ['clearPreview', 'X', 'd1'],
    ]);
    expect(other.engine.calls).toEqual([]);
  });

  it('a commit publishes nothing and drops the pending preview of its symbol', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'NONE' });
    const b = add('b', { symbolId: 'X', linkGroup: 'NONE' });
    const action = { kind: 'Upsert', drawing };
    sync.dispatchLocalDrawingPreview('a', drawing);
    sync.dispatchLocalDrawingCommit('a', 'X', action);
    frames.tick();
    expect(sent).toEqual([]);
    expect(b.engine.calls.at(-1)).toEqual(['commit', 'X', action]);
  });

  it('two previews in one frame publish only the later', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'NONE' });
    add('b', { symbolId: 'Y', linkGroup: 'NONE' });
    const later = { id: 'd2', symbolId: 'Y' };
    sync.dispatchLocalDrawingPreview('a', drawing);
    sync.dispatchLocalDrawingPreview('b', later);
    frames.tick();
    expect(sent).toEqual([['drawingPreview', 'main', 'b', later]]);
  });

  it('remote drawing messages reach every pane of the symbol, whatever its group', () => {
    const { sync, add } = setup();
    const a = add('a', { symbolId: 'X', linkGroup: 'RED' });
    const b = add('b', { symbolId: 'X', linkGroup: 'NONE' });
    const c = add('c', { symbolId: 'Y', linkGroup: 'RED' });
    const action = { kind: 'Delete', drawingId: 'd1' };
    sync.handleRemoteBusEvent({ type: 'DrawingPreview', sourceWindowId: 'w2', symbolId: 'X', drawing });
    sync.handleRemoteBusEvent({ type: 'DrawingPreviewCleared', sourceWindowId: 'w2', symbolId: 'X', drawingId: 'd1' });
    sync.handleRemoteBusEvent({ type: 'DrawingCommitted', sourceWindowId: 'w2', symbolId: 'X', action });
    // Another tab of our own window: the core never echoes this page's own changes, so
    // a message naming our window comes from another page and applies like any other.
    sync.handleRemoteBusEvent({ type: 'DrawingCommitted', sourceWindowId: 'main', symbolId: 'X', action });
    for (const p of [a, b]) {
      expect(p.engine.calls).toEqual([
        ['preview', drawing],
        ['clearPreview', 'X', 'd1'],
        ['commit', 'X', action],
        ['commit', 'X', action],
      ]);
    }
    expect(c.engine.calls).toEqual([]);
  });
});

describe('SyncCoordinator lifecycle and shell messages', () => {
  it('a re-registered pane survives the old unregister', () => {
    const { sync, add } = setup();
    const first = add('a', { symbolId: 'X', linkGroup: 'RED' });
    const second = add('a', { symbolId: 'X', linkGroup: 'RED' });
    first.off();
    expect(sync.getEngine('a')).toBe(second.engine);
    second.off();
    expect(sync.getEngine('a')).toBeNull();
  });

  it('publishes nothing queued after destroy', () => {
    const { sync, add, sent, frames } = setup();
    add('a', { symbolId: 'X', linkGroup: 'RED' });
    sync.dispatchLocalCrosshair('a', 'RED', 1, true);
    sync.dispatchLocalViewportCenter('a', 'RED', 1);
    sync.dispatchLocalDrawingPreview('a', { id: 'd', symbolId: 'X' });
    sync.destroy();
    expect(frames.pending()).toBe(0);
    frames.tick();
    expect(sent).toEqual([]);
    expect(sync.getEngine('a')).toBeNull();
  });

  it('link-group and watchlist messages go to the shell; link changes are published at once', () => {
    const { sync, sent } = setup();
    const seen: unknown[] = [];
    sync.handleRemoteBusEvent({ type: 'LinkGroupChanged', sourceWindowId: 'w2', linkGroup: 'RED', symbolId: 'X' });
    sync.setShellHandlers({
      onLinkGroupRemoteChange: (...a) => seen.push(a),
      onWatchlistRemoteChange: () => seen.push('wl'),
    });
    sync.handleRemoteBusEvent({ type: 'LinkGroupChanged', sourceWindowId: 'w2', linkGroup: 'RED', symbolId: 'X' });
    sync.handleRemoteBusEvent({ type: 'WatchlistUpdated', sourceWindowId: 'w2' });
    sync.handleRemoteBusEvent({ type: 'WatchlistUpdated', sourceWindowId: 'main' });
    sync.handleRemoteBusEvent({ type: 'Unknown', sourceWindowId: 'w2' });
    expect(seen).toEqual([['RED', 'X', null], 'wl', 'wl']);
    sync.broadcastLinkGroupChange('a', 'BLUE', undefined, '5m');
    expect(sent).toEqual([['linkGroup', 'main', 'a', 'BLUE', null, '5m']]);
  });

  it('without animation frames publishes at once', () => {
    const p = fakePublisher();
    const sync = new SyncCoordinator('main', { publisher: p.publisher, frames: null });
    sync.dispatchLocalCrosshair('a', 'RED', 1, true);
    sync.dispatchLocalViewportCenter('a', 'RED', 2);
    sync.dispatchLocalDrawingPreview('a', { id: 'd', symbolId: 'X' });
    expect(p.sent.map((c) => c[0])).toEqual(['crosshair', 'viewport', 'drawingPreview']);
  });
});
