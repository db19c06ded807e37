// The side of a chart pane that links its engine to the user's objects and to the rest
// of the workspace: drawing writes and the window's other panes, drawing pictures, the
// drawing state the shell shows, the engine's interaction callbacks, and the overlays
// (compared symbols, minute bars for volume profiles, bridge studies, plan marks).
//
// It lives beside the pane's `ChartPaneController`, which owns the bars; it reads the
// controller's load state through `PaneLoadState` and is told when that state changes.

import { coreFailureText } from '../workspace/i18n/core_message';
import type { ChartEngine } from '../../chart-engine/engine';
import type { DrawingPersistAction } from '../../chart-engine/drawings/controller';
import type { AlertMarker, CompareSeries, PlanLine } from '../../chart-engine/indicator_types';
import { timeframeToMs } from '../../chart-engine/domain';
import { normaliseCompareSymbols } from '../state/compare_symbols';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import * as api from '../commands';
import type { Translate } from '../workspace/i18n/translate';
import { isTimeframeSupported } from '../model/timeframe_support';
import type { PaneInputs } from '../model/pane';
import type { PaneHost } from './pane_context';
import { loadDrawingImage } from './drawing_images';
import { getDrawingTemplate } from './drawing_templates';
import { DrawingWriter, INITIAL_DRAWING_SNAPSHOT, needsMinuteProfile, PictureCache, type CommitSummary, type PaneDrawingSnapshot } from './pane_drawings';
import { bridgeStudyCount, CompareOverlay, MinuteProfileFeed, signalMarkers, type CompareItem, type PlanSignal } from './pane_overlays';

export type ObjectsEngine = Pick<
  ChartEngine,
  | 'setDrawingCallbacks' | 'setDrawingImageLookup' | 'refreshDrawingImages' | 'loadDrawings' | 'setCompareSeries' | 'setPlanLines'
  | 'setAlertAnnotations' | 'setExternalViewportCenter' | 'highlightAlertReferences' | 'setProfileMinutes' | 'setBridgeStudies'
  | 'onIndicatorContextMenu' | 'onIndicatorDoubleClick' | 'onPriceAxisContextMenu' | 'onPlanLineClick' | 'onPlanLineDragCommit'
>;

export type ObjectsCommands = Pick<
  typeof api,
  | 'upsertDrawing' | 'deleteDrawing' | 'reorderDrawings' | 'clearSymbolDrawings' | 'upsertDrawingsBatch' | 'listDrawings' | 'runSerialByKey'
  | 'fetchBars' | 'closeChartSession' | 'fetchBridgeStudies'
>;

/** What the bars side of the pane knows, read whenever an overlay decides. */
export interface PaneLoadState {
  sessionKey(): string;
  isChartReady(): boolean;
  chartKey(): string;
  adjustment(): string;
  planFilter(): string | null;
}

export interface DrawingSyncCoordinator {
  dispatchLocalDrawingPreview?(paneId: string, drawing: never): void;
  dispatchLocalDrawingPreviewEnd?(paneId: string, symbolId: string, drawingId: string): void;
  dispatchLocalDrawingCommit?(paneId: string, symbolId: string, action: unknown): void;
}

export interface ObjectsCallbacks {
  onDrawingSnapshotChange?(paneId: string, snapshot: PaneDrawingSnapshot): void;
  onDrawingContextMenu?(paneId: string, event: { clientX: number; clientY: number; drawing: DrawingObject }): void;
  onRequestEditDrawing?(paneId: string, drawing: DrawingObject): void;
  onToast?(text: string): void;
  onIndicatorContextMenu?(paneId: string, instanceId: string, ref: string | null, x: number, y: number): void;
  onEditIndicator?(paneId: string, instanceId: string): void;
  onEditPlan?(planId: string): void;
  onDragPlanLevel?(planId: string, leg: string, price: number): void;
  onPriceAxisMenu?(request: { paneId: string; isMain: boolean; x: number; y: number }): void;
  onCompareItems?(items: CompareItem[]): void;
  onBridgeCount?(count: number): void;
}

export interface PlanInputs {
  /** Plan records and the builder of their lines come from the trading workflow. */
  planRecords?: readonly unknown[];
  planLineBuilder?: (records: readonly unknown[], scope: { symbol: string; adjustment: string }, t: Translate) => PlanLine[];
  /** The drawings the live plans of this pane's symbol watch. */
  alertDrawings?: Iterable<string>;
  /** The screen's language: plan lines are labelled again (through `t`) when it changes. */
  zh?: boolean;
  bridgeRefresh?: number;
}

export interface PaneObjectsDeps {
  commands?: ObjectsCommands;
  host: PaneHost;
  t: Translate;
  load: PaneLoadState;
  callbacks: ObjectsCallbacks;
  coordinator?: DrawingSyncCoordinator | null;
  loadImage?: (key: string) => Promise<ImageBitmap | null>;
  getTemplate?: typeof getDrawingTemplate;
  reducedMotion?: () => boolean;
}

const NO_RECORDS: readonly unknown[] = [];

export const FOCUS_BLINK_MS = [450, 750, 2_050] as const;
export const FOCUS_BLINK_REDUCED_MS = 1_800;

export class PaneObjects {
  private inputs: PaneInputs & PlanInputs;
  private readonly commands: ObjectsCommands;
  private engine: ObjectsEngine | null = null;
  private snapshot: PaneDrawingSnapshot = INITIAL_DRAWING_SNAPSHOT;
  private minuteNeeded = false;
  private pictures: PictureCache | null = null;
  private readonly writer: DrawingWriter;
  private compare: CompareOverlay | null = null;
  private profile: MinuteProfileFeed | null = null;
  private compareSig = '';
  private bridgeSig = '';
  private bridgeRun = 0;
  private planSig = '';
  private planRecordsSeen: readonly unknown[] | null = null;
  private markerSig = '';
  private focusSig = '';
  private focusTimers: unknown[] = [];

  constructor(inputs: PaneInputs & PlanInputs, private readonly deps: PaneObjectsDeps) {
    this.inputs = inputs;
    this.commands = deps.commands ?? api;
    this.writer = new DrawingWriter(this.commands, {
      windowId: () => this.inputs.windowId,
      engineShowing: (symbolId) => (this.engine && this.inputs.config.symbolId === symbolId ? this.engine : null),
      onCommitted: (s: CommitSummary) => this.deps.coordinator?.dispatchLocalDrawingCommit?.(this.paneId, s.symbolId, s.action),
      onFailed: (failure) => this.deps.callbacks.onToast?.(this.deps.t('toast.drawingSaveFailed', { err: coreFailureText(failure, this.deps.t) })),
    });
  }

  private get paneId(): string {
    return this.inputs.config.paneId;
  }

  private paneKey(): string {
    return [this.inputs.windowId, this.inputs.tabId ?? 'tab-1', this.paneId].join(':');
  }

  attach(engine: ObjectsEngine): void {
    this.engine = engine;
    const cb = this.deps.callbacks;
    const getTemplate = this.deps.getTemplate ?? getDrawingTemplate;
    const pictures = new PictureCache(this.deps.loadImage ?? loadDrawingImage, () => engine.refreshDrawingImages());
    this.pictures = pictures;
    engine.setDrawingImageLookup((key) => pictures.lookup(key));
    engine.setDrawingCallbacks({
      getToolDefaults: (kind) => getTemplate(kind),
      onPreviewChange: (preview) => this.deps.coordinator?.dispatchLocalDrawingPreview?.(this.paneId, preview as never),
      onPreviewEnd: (symbolId, drawingId) => this.deps.coordinator?.dispatchLocalDrawingPreviewEnd?.(this.paneId, symbolId, drawingId),
      onPersist: (change: DrawingPersistAction) => void this.writer.persist(change),
      onDrawingsListChange: (list) => {
        pictures.prune(list);
        this.updateSnapshot({ drawings: list });
      },
      onSelectionChange: (selectedDrawing) => this.updateSnapshot({ selectedDrawing }),
      onToolChange: (activeTool) => this.updateSnapshot({ activeTool }),
      onHistoryChange: (history) => this.updateSnapshot({ history }),
      onHideAllChange: (hideAll) => this.updateSnapshot({ hideAll }),
      onContextMenu: (event) => cb.onDrawingContextMenu?.(this.paneId, event),
      onRequestEdit: (drawing) => cb.onRequestEditDrawing?.(this.paneId, drawing),
      onPointRefused: () =>
        cb.onToast?.(this.deps.t('pane.pointsOnPriceChart')),
    });
    engine.onIndicatorContextMenu = (hit, x, y) => cb.onIndicatorContextMenu?.(this.paneId, hit.instanceId, (hit as { ref?: string | null }).ref ?? null, x, y);
    engine.onIndicatorDoubleClick = (instanceId) => cb.onEditIndicator?.(this.paneId, instanceId);
    engine.onPriceAxisContextMenu = (pane, x, y) => cb.onPriceAxisMenu?.({ paneId: pane.paneId, isMain: pane.isMain, x, y });
    engine.onPlanLineClick = (planId) => cb.onEditPlan?.(planId);
    engine.onPlanLineDragCommit = (planId, leg, price) => cb.onDragPlanLevel?.(planId, leg, price);

    const c = this.commands;
    this.compare = new CompareOverlay(
      (...args) => c.fetchBars(...args),
      (key) => c.closeChartSession(key),
      (series: CompareSeries[]) => engine.setCompareSeries(series),
      (items) => cb.onCompareItems?.(items),
    );
    this.profile = new MinuteProfileFeed(
      (...args) => c.fetchBars(...args),
      (key) => c.closeChartSession(key),
      (buffer) => engine.setProfileMinutes(buffer),
      this.deps.host,
      () => this.deps.host.newId(),
    );
    this.refresh();
  }

  detach(): void {
    const engine = this.engine;
    if (!engine) return;
    this.clearFocus();
    engine.setDrawingCallbacks({});
    engine.setDrawingImageLookup(undefined);
    engine.onIndicatorContextMenu = null;
    engine.onIndicatorDoubleClick = null;
    engine.onPriceAxisContextMenu = null;
    engine.onPlanLineClick = null;
    engine.onPlanLineDragCommit = null;
    this.compare?.dispose();
    this.profile?.stop();
    this.pictures?.close();
    this.compare = null;
    this.profile = null;
    this.pictures = null;
    this.bridgeRun += 1;
    this.compareSig = this.bridgeSig = this.planSig = this.markerSig = this.focusSig = '';
    this.planRecordsSeen = null;
    this.engine = null;
  }

  update(next: PaneInputs & PlanInputs): void {
    this.inputs = next;
    this.refresh();
  }

  get drawingSnapshot(): PaneDrawingSnapshot {
    return this.snapshot;
  }

  private updateSnapshot(patch: Partial<PaneDrawingSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    if (patch.drawings) this.minuteNeeded = needsMinuteProfile(patch.drawings);
    this.deps.callbacks.onDrawingSnapshotChange?.(this.paneId, this.snapshot);
    if (patch.drawings) this.refreshProfile();
  }

  /** Re-decides every overlay from the latest inputs and load state. */
  refresh(): void {
    if (!this.engine) return;
    this.refreshCompare();
    this.refreshProfile();
    this.refreshBridge();
    this.refreshPlan();
  }

  private refreshCompare(): void {
    const compare = this.compare;
    if (!compare) return;
    const c = this.inputs.config;
    const list = normaliseCompareSymbols(c.symbolId, c.compareSymbols);
    const sig = JSON.stringify([list, c.symbolId, c.timeframe, c.adjustment, c.regularHours, this.paneKey(), this.inputs.providerRevision]);
    if (sig === this.compareSig) return;
    this.compareSig = sig;
    void compare.refresh({ paneKey: this.paneKey(), timeframe: c.timeframe, adjustment: c.adjustment, regularHours: c.regularHours, symbols: list });
  }

  private refreshProfile(): void {
    const profile = this.profile;
    if (!profile) return;
    const c = this.inputs.config;
    const load = this.deps.load;
    const active =
      this.minuteNeeded && load.isChartReady() && timeframeToMs(c.timeframe) > 60_000 && isTimeframeSupported(c.symbolId, '1m');
    profile.update(
      active
        ? { symbolId: c.symbolId, adjustment: load.adjustment(), sessionKey: load.sessionKey(), filter: load.planFilter(), regularHours: c.regularHours }
        : null,
    );
  }

  private refreshBridge(): void {
    const engine = this.engine!;
    const c = this.inputs.config;
    const ready = this.deps.load.isChartReady();
    const sig = JSON.stringify([ready, this.deps.load.chartKey(), c.symbolId, c.timeframe, this.inputs.providerRevision, this.inputs.bridgeRefresh ?? 0]);
    if (sig === this.bridgeSig) return;
    this.bridgeSig = sig;
    const run = ++this.bridgeRun;
    const clear = () => {
      engine.setBridgeStudies([], []);
      this.deps.callbacks.onBridgeCount?.(0);
    };
    if (!ready) {
      clear();
      return;
    }
    this.commands.fetchBridgeStudies(c.symbolId, c.timeframe).then(
      (answer) => {
        if (run !== this.bridgeRun) return;
        const got = bridgeStudyCount(answer);
        if (!got) return clear();
        engine.setBridgeStudies(got.studies, got.markers);
        this.deps.callbacks.onBridgeCount?.(got.count);
      },
      () => {
        if (run === this.bridgeRun) clear();
      },
    );
  }

  private refreshPlan(): void {
    const engine = this.engine!;
    const c = this.inputs.config;
    const ready = this.deps.load.isChartReady();
    const records = this.inputs.planRecords ?? NO_RECORDS;
    const builder = this.inputs.planLineBuilder;
    const planSig = JSON.stringify([ready, c.symbolId, c.adjustment, this.inputs.zh === true, records.length]);
    // A plan moved elsewhere keeps the count but arrives as a new list: its lines are drawn again.
    if (planSig !== this.planSig || records !== this.planRecordsSeen) {
      this.planSig = planSig;
      this.planRecordsSeen = records;
      engine.setPlanLines(ready && records.length > 0 && builder ? builder(records, { symbol: c.symbolId, adjustment: c.adjustment }, this.deps.t) : []);
    }
    const view = this.inputs.planView as ({ signals?: PlanSignal[]; alertDrawings?: string[]; focus?: PlanSignal | null } & object) | null | undefined;
    const signals = view && Array.isArray(view.signals) ? view.signals : [];
    const markers: AlertMarker[] = ready ? signalMarkers(signals) : [];
    const given = this.inputs.alertDrawings;
    const alertDrawings = given ? [...given] : view && Array.isArray(view.alertDrawings) ? view.alertDrawings : [];
    const markerSig = JSON.stringify([markers, alertDrawings]);
    if (markerSig !== this.markerSig) {
      this.markerSig = markerSig;
      engine.setAlertAnnotations(alertDrawings, markers);
    }
    const target = view && ready ? (view.focus ?? signals[signals.length - 1] ?? null) : null;
    const focusSig = target ? JSON.stringify([target.barTime, target.references ?? []]) : '';
    if (focusSig === this.focusSig) return;
    this.focusSig = focusSig;
    this.clearFocus();
    if (!target) return;
    const refs = target.references ?? [];
    engine.setExternalViewportCenter(target.barTime);
    engine.highlightAlertReferences(refs);
    const reduced = this.deps.reducedMotion?.() ?? (typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true);
    const times = reduced ? [FOCUS_BLINK_REDUCED_MS] : FOCUS_BLINK_MS;
    times.forEach((ms, i) => {
      this.focusTimers.push(this.deps.host.setTimeout(() => engine.highlightAlertReferences(i % 2 === 0 ? [] : refs), ms));
    });
  }

  private clearFocus(): void {
    const had = this.focusTimers.length > 0;
    for (const id of this.focusTimers.splice(0)) this.deps.host.clearTimeout(id);
    if (had) this.engine?.highlightAlertReferences([]);
  }
}
