// The indicators of a chart and their values, aligned with the bar buffer: index i holds
// the value at bar i. Values arrive as whole snapshots and as live points with the bars;
// a live point older than the applied snapshot is dropped, and points that arrive while
// a snapshot is on its way are kept and replayed over it.

import type { IndicatorSeriesPayload } from './decoders';
import type { ChartIndicator, ChartIndicatorSeries } from './indicator_types';
import { MAIN_PANE_ID } from './panes';
import { livePointsAreNewer } from './revisions';

export interface IndicatorPoint {
  valueRef: string;
  value: number | null;
}

interface PendingUpdate {
  revision: number;
  points: IndicatorPoint[];
}

export class IndicatorStore {
  list: ChartIndicator[] = [];
  /** Alert references the user is looking at; their series are drawn highlighted. */
  highlightedReferences = new Set<string>();
  private byValueRef = new Map<string, ChartIndicatorSeries[]>();
  private byInstanceKey = new Map<string, ChartIndicatorSeries>();
  private appliedSnapshotRevision: number | null = null;
  private snapshotUpdates: Map<number, PendingUpdate> | null = null;

  /** Replaces the list; series without values take the last values of the same reference. */
  replace(list: readonly ChartIndicator[], preserve: boolean): void {
    const remembered = new Map<string, { values: Float64Array; length: number }>();
    if (preserve) {
      for (const [ref, series] of this.byValueRef) {
        const first = series[0];
        if (first && first.length > 0) remembered.set(ref, { values: first.values, length: first.length });
      }
    }
    this.list = [...list];
    this.byValueRef = new Map();
    this.byInstanceKey = new Map();
    for (const ind of this.list) {
      for (const s of ind.series) {
        s.alertHighlighted = this.highlightedReferences.has(s.valueRef);
        const r = remembered.get(s.valueRef);
        if (preserve && s.length === 0 && r) {
          s.values = r.values.slice();
          s.length = r.length;
        }
        const l = this.byValueRef.get(s.valueRef);
        if (l) l.push(s);
        else this.byValueRef.set(s.valueRef, [s]);
        this.byInstanceKey.set(`${ind.instanceId}:${s.outputKey}`, s);
      }
    }
  }

  highlight(refs: ReadonlySet<string>): void {
    this.highlightedReferences = new Set(refs);
    for (const ind of this.list) for (const s of ind.series) s.alertHighlighted = this.highlightedReferences.has(s.valueRef);
  }

  find(instanceId: string): ChartIndicator | undefined {
    return this.list.find((i) => i.instanceId === instanceId);
  }

  hasVisibleSubPaneVolume(): boolean {
    return this.list.some((i) => i.visible && i.kind === 'VOL' && i.paneId !== MAIN_PANE_ID);
  }

  valueAt(instanceId: string, outputKey: string, barIndex: number): number {
    const s = this.byInstanceKey.get(`${instanceId}:${outputKey}`);
    if (!s || barIndex < 0 || barIndex >= s.length) return NaN;
    return s.values[barIndex]!;
  }

  /** Forgets the applied snapshot: the bars under it were replaced. */
  resetSnapshot(): void {
    this.appliedSnapshotRevision = null;
    this.snapshotUpdates = null;
  }

  beginSnapshot(): void {
    this.snapshotUpdates = new Map();
  }

  cancelSnapshot(): void {
    this.snapshotUpdates = null;
  }

  clearValues(): void {
    for (const ind of this.list) {
      for (const s of ind.series) {
        s.values.fill(NaN);
        s.length = 0;
      }
    }
  }

  /** The live points of the bar at `index` (time `time`), when newer than the snapshot;
   *  kept for replay when a snapshot is on its way. */
  applyLive(index: number, time: number, points: readonly IndicatorPoint[], revision: number | undefined): void {
    if (livePointsAreNewer(revision, this.appliedSnapshotRevision)) this.applyPoints(index, points);
    if (this.snapshotUpdates && revision !== undefined) {
      this.snapshotUpdates.delete(time);
      this.snapshotUpdates.set(time, { revision, points: [...points] });
    }
  }

  private applyPoints(index: number, points: readonly IndicatorPoint[]): void {
    for (const pt of points) {
      const list = this.byValueRef.get(pt.valueRef);
      if (!list) continue;
      for (const s of list) {
        if (index >= s.values.length) {
          const a = new Float64Array(Math.max(2 * s.values.length, index + 64, 256)).fill(NaN);
          a.set(s.values.subarray(0, s.length));
          s.values = a;
        }
        if (index > s.length) s.values.fill(NaN, s.length, index);
        s.values[index] = pt.value === null ? NaN : pt.value;
        s.length = Math.max(s.length, index + 1);
      }
    }
  }

  /** Writes a columnar payload; when `finalize`, records its revision (unless merged) and
   *  replays the live points that arrived meanwhile, finding their bars by `indexOf`. */
  applyColumnar(payload: IndicatorSeriesPayload, merge: boolean, finalize: boolean, capacity: number, indexOf: (time: number) => number): void {
    const n = payload.barCount;
    const size = Math.max(256, n + 64, capacity);
    for (const ps of payload.series) {
      const list = this.byValueRef.get(ps.valueRef);
      if (!list) continue;
      for (const s of list) {
        if (s.values.length < size) {
          const a = new Float64Array(size).fill(NaN);
          if (merge) a.set(s.values.subarray(0, Math.min(s.values.length, size)));
          s.values = a;
        }
        if (!merge) s.values.fill(NaN, n);
        s.values.set(ps.values.subarray(0, n), 0);
        s.length = merge ? Math.max(s.length, n) : n;
      }
    }
    if (!finalize) return;
    if (!merge) this.appliedSnapshotRevision = payload.marketRevision ?? null;
    const pending = this.snapshotUpdates;
    this.snapshotUpdates = null;
    if (!pending) return;
    for (const [time, u] of pending) {
      if (!livePointsAreNewer(u.revision, this.appliedSnapshotRevision)) continue;
      const i = indexOf(time);
      if (i >= 0) this.applyPoints(i, u.points);
    }
  }

  /** Moves every series right by `p` bars after `p` older bars came in front, for a
   *  buffer now `total` bars long with room for `capacity`. */
  shiftForPrepend(p: number, total: number, capacity: number): void {
    for (const ind of this.list) {
      for (const s of ind.series) {
        if (s.length === 0) continue;
        const needed = Math.max(Math.max(total + 64, capacity), s.length + p);
        if (s.values.length < needed) {
          const a = new Float64Array(needed).fill(NaN);
          a.set(s.values.subarray(0, s.length), p);
          s.values = a;
        } else {
          s.values.copyWithin(p, 0, s.length);
          s.values.fill(NaN, 0, p);
          s.values.fill(NaN, s.length + p);
        }
        s.length = Math.min(total, s.length + p);
      }
    }
  }

  /** Values by `instanceId:outputKey`, cut to their lengths. */
  exportValues(): Map<string, Float64Array> {
    const out = new Map<string, Float64Array>();
    for (const [key, s] of this.byInstanceKey) out.set(key, s.values.slice(0, s.length));
    return out;
  }

  /** Takes exported values back for `n` bars; a series missing from them is emptied. */
  loadValues(values: ReadonlyMap<string, ArrayLike<number>>, n: number): void {
    for (const [key, s] of this.byInstanceKey) {
      const v = values.get(key);
      if (v && n > 0) {
        const a = new Float64Array(n).fill(NaN);
        const k = Math.min(n, v.length);
        for (let i = 0; i < k; i++) a[i] = v[i]!;
        s.values = a;
        s.length = n;
      } else {
        s.values = new Float64Array(0);
        s.length = 0;
      }
    }
  }
}
