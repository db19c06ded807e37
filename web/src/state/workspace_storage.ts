// Where the tabs live between runs: the tabs document in the web view's local storage,
// the session autosave among the saved layouts, and the start-up choice between them.
//
// Reading is forgiving (a damaged tab is dropped, a damaged document gives the default
// tab); writing is debounced and confined to the main window once its start-up restore
// has settled, so a default workspace never overwrites what the user left behind.

import { isObject, pageStorage, type KeyValueStorage } from '../platform/storage';
import type { InitialPane } from '../workspace/window_params';
import {
  createWorkspace,
  DEFAULT_TAB_ID,
  parseWorkspace,
  serializeWorkspace,
  type PaneOverrides,
  type Workspace,
  type WorkspaceTab,
} from './workspace_model';

export const TABS_STORAGE_KEY = 'orvex.workspace.tabs.v1';
export const SESSION_AUTOSAVE_ID = '__session_autosave__';
export const SESSION_AUTOSAVE_NAME = 'Session Autosave';
export const TABS_WRITE_DELAY_MS = 350;
export const AUTOSAVE_DELAY_MS = 900;

export type TabsState = { tabs: WorkspaceTab[]; activeTabId: string };

export type LoadedTabs = TabsState & { restoredFromTabsStorage: boolean };

export type WorkspaceLayoutRecord = {
  id: string;
  name: string;
  isActive: boolean;
  payloadJson: string;
  updatedAtMs: number;
};

export type StoredTab = {
  id: string;
  customTitle?: string;
  activeLayoutId: string | null;
  isNewTab?: true;
  payloadJson: string;
};

export type WorkspaceTabsDocument = { activeTabId: string; tabs: StoredTab[] };


// ---- The tabs document -------------------------------------------------------------

export function toTabsDocument(state: TabsState): WorkspaceTabsDocument {
  return {
    activeTabId: state.activeTabId,
    tabs: state.tabs.map((tab) => {
      // Key order as stored: id, customTitle, activeLayoutId, isNewTab, payloadJson.
      const out: Partial<StoredTab> = { id: tab.id };
      if (tab.customTitle !== undefined) out.customTitle = tab.customTitle;
      out.activeLayoutId = tab.activeLayoutId ?? null;
      if (tab.isNewTab === true) out.isNewTab = true;
      out.payloadJson = serializeWorkspace(tab.workspace);
      return out as StoredTab;
    }),
  };
}

/** The tabs of a stored document; nothing when no tab survives validation. */
export function readTabsDocument(text: string | null): TabsState | null {
  if (text === null) return null;
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(data) || !Array.isArray(data['tabs']) || data['tabs'].length === 0) return null;
  const tabs: WorkspaceTab[] = [];
  for (const entry of data['tabs'] as unknown[]) {
    if (!isObject(entry) || typeof entry['id'] !== 'string' || typeof entry['payloadJson'] !== 'string') continue;
    // Tab ids address tabs for select, close and move; a repeated id would make two tabs
    // answer as one, so only its first appearance is kept.
    if (tabs.some((t) => t.id === entry['id'])) continue;
    const workspace = parseWorkspace(entry['payloadJson']);
    if (workspace === null) continue;
    const tab: WorkspaceTab = {
      id: entry['id'],
      activeLayoutId: typeof entry['activeLayoutId'] === 'string' ? entry['activeLayoutId'] : null,
      workspace,
    };
    if (typeof entry['customTitle'] === 'string') tab.customTitle = entry['customTitle'];
    if (entry['isNewTab'] === true) tab.isNewTab = true;
    tabs.push(tab);
  }
  if (tabs.length === 0) return null;
  const wanted = data['activeTabId'];
  const activeTabId = typeof wanted === 'string' && tabs.some((t) => t.id === wanted) ? wanted : tabs[0]!.id;
  return { tabs, activeTabId };
}

/** The single default tab of a window that has nothing stored. */
export function defaultTabs(initialPane: PaneOverrides | InitialPane = {}): TabsState {
  return {
    tabs: [{ id: DEFAULT_TAB_ID, activeLayoutId: null, workspace: createWorkspace(initialPane as PaneOverrides) }],
    activeTabId: DEFAULT_TAB_ID,
  };
}

/** The tabs a window starts with; a detached window never reads the main window's tabs. */
export function loadWorkspaceTabs(
  isDetached: boolean,
  initialPane: PaneOverrides | InitialPane = {},
  storage: KeyValueStorage | null = pageStorage(),
): LoadedTabs {
  if (!isDetached && storage !== null) {
    try {
      const restored = readTabsDocument(storage.getItem(TABS_STORAGE_KEY));
      if (restored !== null) return { ...restored, restoredFromTabsStorage: true };
    } catch {
      // Unreadable storage counts as no stored tabs.
    }
  }
  return { ...defaultTabs(initialPane), restoredFromTabsStorage: false };
}

/** Writes the tabs document; answers whether it was written. */
export function writeWorkspaceTabs(state: TabsState, storage: KeyValueStorage | null = pageStorage()): boolean {
  if (storage === null) return false;
  try {
    storage.setItem(TABS_STORAGE_KEY, JSON.stringify(toTabsDocument(state)));
    return true;
  } catch {
    // A full or refused storage loses only this write; the next change tries again.
    return false;
  }
}

// ---- Saved layouts and the session autosave ----------------------------------------

/** The layout records of a listing answer, skipping entries without the record's shape. */
export function readWorkspaceLayouts(answer: unknown): WorkspaceLayoutRecord[] {
  if (!Array.isArray(answer)) return [];
  const out: WorkspaceLayoutRecord[] = [];
  for (const r of answer) {
    if (!isObject(r) || typeof r['id'] !== 'string' || typeof r['payloadJson'] !== 'string') continue;
    out.push({
      id: r['id'],
      name: typeof r['name'] === 'string' ? r['name'] : r['id'],
      isActive: r['isActive'] === true,
      payloadJson: r['payloadJson'],
      updatedAtMs: typeof r['updatedAtMs'] === 'number' && Number.isFinite(r['updatedAtMs']) ? r['updatedAtMs'] : 0,
    });
  }
  return out;
}

/** The layouts a user may see: never the session autosave. */
export function userLayouts(layouts: readonly WorkspaceLayoutRecord[]): WorkspaceLayoutRecord[] {
  return layouts.filter((l) => l.id !== SESSION_AUTOSAVE_ID);
}

export function sessionAutosaveRecord(workspace: Workspace, nowMs: number = Date.now()): WorkspaceLayoutRecord {
  return { id: SESSION_AUTOSAVE_ID, name: SESSION_AUTOSAVE_NAME, isActive: false, payloadJson: serializeWorkspace(workspace), updatedAtMs: nowMs };
}

/**
 * The records a start without stored tabs may restore from, best first: the autosave and
 * the active saved layout, the newer first (the autosave on a tie), then the first saved
 * layout when it is not already one of them.
 */
export function restoreCandidates(listed: readonly WorkspaceLayoutRecord[]): WorkspaceLayoutRecord[] {
  const autosave = listed.find((l) => l.id === SESSION_AUTOSAVE_ID);
  const saved = userLayouts(listed);
  const active = saved.find((l) => l.isActive);
  const out: WorkspaceLayoutRecord[] = [];
  if (autosave && active) {
    if (autosave.updatedAtMs >= active.updatedAtMs) out.push(autosave, active);
    else out.push(active, autosave);
  } else if (autosave) out.push(autosave);
  else if (active) out.push(active);
  const first = saved[0];
  if (first && !out.includes(first)) out.push(first);
  return out;
}

export type SessionRestore = {
  /** The layouts to list to the user. */
  savedLayouts: WorkspaceLayoutRecord[];
  /** The workspace for the active tab and its layout id, or nothing to restore. */
  restored: { workspace: Workspace; activeLayoutId: string | null } | null;
  /** The text the autosave compares against from now on. */
  lastAutosavedPayload: string;
};

/**
 * What the first listing of layouts decides at start-up. A detached window or one whose
 * tabs came from local storage only takes the list.
 */
export function planSessionRestore(
  listed: readonly WorkspaceLayoutRecord[],
  options: { isDetached: boolean; restoredFromTabsStorage: boolean; current: Workspace },
): SessionRestore {
  const savedLayouts = userLayouts(listed);
  const unchanged = { savedLayouts, restored: null, lastAutosavedPayload: serializeWorkspace(options.current) };
  if (options.isDetached || options.restoredFromTabsStorage) return unchanged;
  for (const candidate of restoreCandidates(listed)) {
    const workspace = parseWorkspace(candidate.payloadJson);
    if (workspace === null) continue;
    return {
      savedLayouts,
      restored: { workspace, activeLayoutId: candidate.id === SESSION_AUTOSAVE_ID ? null : candidate.id },
      lastAutosavedPayload: serializeWorkspace(workspace),
    };
  }
  return unchanged;
}

// ---- Debounced writers -------------------------------------------------------------

export type PersistenceTimers = {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
};

const pageTimers: PersistenceTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export type WorkspacePersistenceOptions = {
  isDetached: boolean;
  /** `save_workspace_layout` of the command layer. */
  saveLayout: (record: WorkspaceLayoutRecord) => Promise<unknown>;
  storage?: KeyValueStorage | null;
  timers?: PersistenceTimers;
};

/**
 * The two write timers of the main window: the tabs document 350 ms after the last tabs
 * change and the session autosave 900 ms after the last workspace change. Both stay
 * silent until `settle` (the start-up restore has decided) and in a detached window.
 */
export class WorkspacePersistence {
  private readonly timers: PersistenceTimers;
  private readonly storage: KeyValueStorage | null;
  private settled = false;
  private disposed = false;
  private tabsFrozen = false;
  private lastAutosaved: string | null = null;
  private tabsTimer: unknown = null;
  private autosaveTimer: unknown = null;

  constructor(private readonly options: WorkspacePersistenceOptions) {
    this.timers = options.timers ?? pageTimers;
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
  }

  get isSettled(): boolean {
    return this.settled;
  }

  get lastAutosavedPayload(): string | null {
    return this.lastAutosaved;
  }

  /** The restore has decided; from now on changes are written. */
  settle(lastAutosavedPayload: string): void {
    this.settled = true;
    this.lastAutosaved = lastAutosavedPayload;
  }

  /** A load, a save or the restore wrote this text already: only a real change autosaves. */
  setLastAutosavedPayload(payload: string): void {
    this.lastAutosaved = payload;
  }

  /** The tabs or the active tab changed. */
  tabsChanged(state: TabsState): void {
    if (!this.writes() || this.tabsFrozen) return;
    this.cancel('tabs');
    this.tabsTimer = this.timers.setTimeout(() => {
      this.tabsTimer = null;
      if (!this.disposed) writeWorkspaceTabs(state, this.storage);
    }, TABS_WRITE_DELAY_MS);
  }

  /** The current workspace changed (a switch to another tab counts). */
  workspaceChanged(workspace: Workspace, isNewTab: boolean): void {
    if (!this.writes() || isNewTab) return;
    const text = serializeWorkspace(workspace);
    if (text === this.lastAutosaved) {
      // Back to what is stored: a pending write of an in-between state would now be stale.
      this.cancel('autosave');
      return;
    }
    this.cancel('autosave');
    this.autosaveTimer = this.timers.setTimeout(() => {
      this.autosaveTimer = null;
      if (this.disposed) return;
      const record = sessionAutosaveRecord(workspace, this.timers.now());
      record.payloadJson = text;
      this.options.saveLayout(record).then(
        () => {
          this.lastAutosaved = text;
        },
        () => {
          // The next change tries again.
        },
      );
    }, AUTOSAVE_DELAY_MS);
  }

  /**
   * A backup restore wrote the tabs document for the next start; a write of this page's
   * tabs would replace it, so none follows for the rest of the page's life.
   */
  freezeTabs(): void {
    this.tabsFrozen = true;
    this.cancel('tabs');
  }

  dispose(): void {
    this.disposed = true;
    this.cancel('tabs');
    this.cancel('autosave');
  }

  private writes(): boolean {
    return this.settled && !this.disposed && !this.options.isDetached;
  }

  private cancel(which: 'tabs' | 'autosave'): void {
    const handle = which === 'tabs' ? this.tabsTimer : this.autosaveTimer;
    if (handle !== null) this.timers.clearTimeout(handle);
    if (which === 'tabs') this.tabsTimer = null;
    else this.autosaveTimer = null;
  }
}
