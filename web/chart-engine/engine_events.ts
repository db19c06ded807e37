// The events a chart engine raises to its host, each with its own argument list, and the
// one hub that keeps their listeners. Everything else in the engine raises events only
// through the hub, so adding one means adding a line to the map below.

import type { Bar } from './bar_buffer';
import type { PaneMetrics } from './panes';
import type { ChartReadout } from './readout';

export interface CrosshairMoveEvent {
  visible: boolean;
  utcMs: number | null;
  barIndex: number;
}

/** Every event by name with the arguments its listeners receive. */
export interface ChartEngineEvents {
  readout: [ChartReadout | null];
  paneLayout: [PaneMetrics[]];
  scaleState: [];
  needMoreHistory: [number];
  crosshairMove: [CrosshairMoveEvent];
  viewportCenter: [number];
  /** A live bar as the host sent it, before the engine checks its revision. */
  barSnapshot: [Bar, number | undefined, string | undefined, number | undefined];
  /** What the price pane shows besides the bars moved or changed (see getPaintedBoxes). */
  paintedBoxes: [];
  /** The price the last-price tag shows (the live quote, else the last close) changed. */
  lastPrice: [number | null];
}

export type ChartEngineEventName = keyof ChartEngineEvents;
export type ChartEngineListener<K extends ChartEngineEventName> = (...args: ChartEngineEvents[K]) => void;

type ListenerSets = { [K in ChartEngineEventName]: Set<ChartEngineListener<K>> };

export class ChartEventHub {
  private readonly sets: ListenerSets = {
    readout: new Set(),
    paneLayout: new Set(),
    scaleState: new Set(),
    needMoreHistory: new Set(),
    crosshairMove: new Set(),
    viewportCenter: new Set(),
    barSnapshot: new Set(),
    paintedBoxes: new Set(),
    lastPrice: new Set(),
  };

  /** Adds a listener; the returned function removes it. */
  on<K extends ChartEngineEventName>(name: K, fn: ChartEngineListener<K>): () => void {
    const set = this.sets[name] as Set<ChartEngineListener<K>>;
    set.add(fn);
    return () => {
      set.delete(fn);
    };
  }

  off<K extends ChartEngineEventName>(name: K, fn: ChartEngineListener<K>): void {
    (this.sets[name] as Set<ChartEngineListener<K>>).delete(fn);
  }

  emit<K extends ChartEngineEventName>(name: K, ...args: ChartEngineEvents[K]): void {
    for (const fn of this.sets[name] as Set<ChartEngineListener<K>>) fn(...args);
  }

  count(name: ChartEngineEventName): number {
    return this.sets[name].size;
  }

  clear(name: ChartEngineEventName): void {
    this.sets[name].clear();
  }
}
