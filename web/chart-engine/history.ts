// Two small policies of the engine: how early to ask for an earlier page of history
// while the user scrolls back (it learns the scroll speed and the page latency), and the
// bounded undo/redo history of drawing edits with merging of rapid repeated edits.

export class HistoryPrefetch {
  warmupBars = 0;
  pageMs = 800;
  private previousLeft = NaN;
  private previousTime = 0;
  private motionAt = -Infinity;
  private barsPerMs = 0;

  reset(): void {
    this.pageMs = 800;
    this.previousLeft = NaN;
    this.motionAt = -Infinity;
    this.barsPerMs = 0;
  }

  recordNetworkPage(ms: number): void {
    if (!Number.isFinite(ms) || ms <= 0) return;
    const s = Math.min(6000, ms);
    this.pageMs = Math.max(s, 0.7 * this.pageMs + 0.3 * s);
  }

  /** left: fractional index at the left edge minus the loaded bar count, so a prepended
   *  page does not look like motion. */
  observe(left: number, now: number): void {
    const delta = this.previousLeft - left;
    if (Number.isFinite(delta) && delta !== 0 && now > this.previousTime) {
      const speed = delta / Math.max(4, now - this.previousTime);
      this.barsPerMs = speed > 0 ? Math.max(speed, 0.75 * this.recentSpeed(now)) : 0;
      this.motionAt = now;
    }
    this.previousLeft = left;
    this.previousTime = now;
  }

  recentSpeed(now: number): number {
    return this.barsPerMs * Math.max(0, 1 - (now - this.motionAt) / 1200);
  }

  lookahead(pageBars: number, now: number): number {
    return Math.min(3, Math.max(1, Math.ceil((this.recentSpeed(now) * this.pageMs) / Math.max(1, pageBars))));
  }

  threshold(viewportBars: number, now: number): number {
    return Math.ceil(
      Math.max(300, this.warmupBars, 1.2 * viewportBars) + Math.min(5000, this.recentSpeed(now) * (1.5 * this.pageMs + 100)),
    );
  }
}

export interface UndoCommand {
  execute(): void;
  undo(): void;
  coalesceKey?: string;
  tryMerge?(later: UndoCommand): boolean;
}

export class UndoStack {
  private undoStack: UndoCommand[] = [];
  private redoStack: UndoCommand[] = [];
  readonly maxDepth: number;

  constructor(depth = 100) {
    this.maxDepth = Math.max(10, depth);
  }

  get canUndo() { return this.undoStack.length > 0; }
  get canRedo() { return this.redoStack.length > 0; }
  get undoCount() { return this.undoStack.length; }
  get redoCount() { return this.redoStack.length; }

  execute(command: UndoCommand): void {
    command.execute();
    const top = this.undoStack[this.undoStack.length - 1];
    if (top && top.coalesceKey && top.coalesceKey === command.coalesceKey && top.tryMerge && top.tryMerge(command)) {
      this.redoStack = [];
      return;
    }
    this.undoStack.push(command);
    if (this.undoStack.length > this.maxDepth) this.undoStack.shift();
    this.redoStack = [];
  }

  undo(): boolean {
    const c = this.undoStack.pop();
    if (!c) return false;
    c.undo();
    this.redoStack.push(c);
    return true;
  }

  redo(): boolean {
    const c = this.redoStack.pop();
    if (!c) return false;
    c.execute();
    this.undoStack.push(c);
    return true;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }
}
