// Workspace layouts, the sync bus between windows, the windows themselves, backups and
// files saved for the user.

import { Channel, isDesktopShell } from '../platform';
import type {
  AdjustmentMode,
  DetachedWindowRequest,
  JsonObject,
  SymbolId,
  Timeframe,
  WindowInfo,
} from '../model/records';
import { call, command, optional, required, returns, send } from './call';
import { subscribeWithChannels } from './subscriptions';
import type { PriceScaleMode } from '../../chart-engine/price_scale';
import type { LinkGroup } from '../../chart-engine/domain';

const LIST_WORKSPACE_LAYOUTS = command('list_workspace_layouts', {}, returns<unknown[]>());
const SAVE_WORKSPACE_LAYOUT = command('save_workspace_layout', { layout: required<unknown>() }, returns<unknown>());
const SET_ACTIVE_WORKSPACE_LAYOUT = command('set_active_workspace_layout', { layoutId: required<string>() }, returns<unknown>());
const DELETE_WORKSPACE_LAYOUT = command('delete_workspace_layout', { layoutId: required<string>() }, returns<unknown>());
const SUBSCRIBE_SYNC_BUS = command(
  'subscribe_sync_bus',
  { windowId: required<string>(), onEvent: required<Channel<JsonObject>>() },
  returns<number>(),
);
const UNSUBSCRIBE_SYNC_BUS = command('unsubscribe_sync_bus', { windowId: required<string>(), subId: optional<number>() }, returns<void>());
const PUBLISH_CROSSHAIR_SYNC = command(
  'publish_crosshair_sync',
  {
    sourceWindowId: required<string>(),
    sourcePaneId: required<string>(),
    linkGroup: required<LinkGroup>(),
    utcMs: optional<number>(),
    visible: required<boolean>(),
  },
  returns<void>(),
);
const PUBLISH_VIEWPORT_SYNC = command(
  'publish_viewport_sync',
  {
    sourceWindowId: required<string>(),
    sourcePaneId: required<string>(),
    linkGroup: required<LinkGroup>(),
    centerUtcMs: required<number>(),
  },
  returns<void>(),
);
const PUBLISH_LINK_GROUP_SYNC = command(
  'publish_link_group_sync',
  {
    sourceWindowId: required<string>(),
    sourcePaneId: required<string>(),
    linkGroup: required<LinkGroup>(),
    symbolId: optional<SymbolId>(),
    timeframe: optional<Timeframe>(),
  },
  returns<void>(),
);
const PUBLISH_DRAWING_PREVIEW = command(
  'publish_drawing_preview',
  { sourceWindowId: required<string>(), sourcePaneId: required<string>(), drawing: required<unknown>() },
  returns<void>(),
);
const PUBLISH_DRAWING_PREVIEW_CLEARED = command(
  'publish_drawing_preview_cleared',
  {
    sourceWindowId: required<string>(),
    sourcePaneId: required<string>(),
    symbolId: required<SymbolId>(),
    drawingId: required<string>(),
  },
  returns<void>(),
);
const OPEN_DETACHED_WINDOW = command(
  'open_detached_window',
  {
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    linkGroup: required<LinkGroup>(),
    adjustment: optional<AdjustmentMode | string>(),
    scaleMode: optional<PriceScaleMode | string>(),
    regularHours: optional<boolean>(),
    magnetMode: optional<string>(),
    paneState: optional<string>(),
  },
  returns<WindowInfo>(),
);
const SET_WINDOW_TITLE = command('set_window_title', { label: required<string>(), title: required<string>() }, returns<void>());
const LIST_OPEN_WINDOWS = command('list_open_windows', {}, returns<WindowInfo[]>());
const FOCUS_WINDOW = command('focus_window', { label: required<string>() }, returns<void>());
const CLOSE_DETACHED_WINDOW = command('close_detached_window', { label: required<string>() }, returns<void>());
const EXPORT_WORKSPACE_BACKUP = command('export_workspace_backup', { includeSnapshots: optional<boolean>() }, returns<JsonObject>());
const IMPORT_WORKSPACE_BACKUP = command('import_workspace_backup', { payload: required<unknown>() }, returns<JsonObject>());
const SAVE_TEXT_DOWNLOAD = command(
  'save_text_download',
  { filename: required<string>(), contents: required<string>() },
  returns<JsonObject>(),
);
const SAVE_BASE64_DOWNLOAD = command(
  'save_base64_download',
  { filename: required<string>(), base64Data: required<string>() },
  returns<JsonObject>(),
);
const REVEAL_SAVED_FILE = command('reveal_saved_file', { path: required<string>() }, returns<void>());

export function listWorkspaceLayouts(): Promise<unknown[]> {
  return call(LIST_WORKSPACE_LAYOUTS);
}

export function saveWorkspaceLayout(layout: unknown): Promise<unknown> {
  return call(SAVE_WORKSPACE_LAYOUT, { layout });
}

export async function setActiveWorkspaceLayout(layoutId: string): Promise<void> {
  await call(SET_ACTIVE_WORKSPACE_LAYOUT, { layoutId });
}

export async function deleteWorkspaceLayout(layoutId: string): Promise<void> {
  await call(DELETE_WORKSPACE_LAYOUT, { layoutId });
}

export function subscribeSyncBus(windowId: string, onEvent: (message: JsonObject) => void): Promise<() => void> {
  const messages = new Channel<JsonObject>((m) => onEvent(m));
  return subscribeWithChannels(
    () => call(SUBSCRIBE_SYNC_BUS, { windowId, onEvent: messages }),
    [messages],
    (subId) => send(UNSUBSCRIBE_SYNC_BUS, { windowId, subId }),
  );
}

export function publishCrosshairSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  utcMs: number | null | undefined,
  visible: boolean,
): void {
  if (linkGroup === 'NONE') return;
  const at = visible && typeof utcMs === 'number' && Number.isFinite(utcMs) ? Math.round(utcMs) : null;
  send(PUBLISH_CROSSHAIR_SYNC, { sourceWindowId, sourcePaneId, linkGroup, utcMs: at, visible });
}

export function publishViewportSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  centerUtcMs: number,
): void {
  if (linkGroup === 'NONE' || typeof centerUtcMs !== 'number' || !Number.isFinite(centerUtcMs)) return;
  send(PUBLISH_VIEWPORT_SYNC, { sourceWindowId, sourcePaneId, linkGroup, centerUtcMs: Math.round(centerUtcMs) });
}

export function publishLinkGroupSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  symbolId?: SymbolId | null,
  timeframe?: Timeframe | null,
): void {
  if (linkGroup === 'NONE') return;
  send(PUBLISH_LINK_GROUP_SYNC, {
    sourceWindowId,
    sourcePaneId,
    linkGroup,
    symbolId: symbolId ?? null,
    timeframe: timeframe ?? null,
  });
}

export function publishDrawingPreview(sourceWindowId: string, sourcePaneId: string, drawing: unknown): void {
  send(PUBLISH_DRAWING_PREVIEW, { sourceWindowId, sourcePaneId, drawing });
}

export function publishDrawingPreviewCleared(
  sourceWindowId: string,
  sourcePaneId: string,
  symbolId: SymbolId,
  drawingId: string,
): void {
  send(PUBLISH_DRAWING_PREVIEW_CLEARED, { sourceWindowId, sourcePaneId, symbolId, drawingId });
}

export function openDetachedWindow(request: DetachedWindowRequest): Promise<WindowInfo> {
  return call(OPEN_DETACHED_WINDOW, {
    symbolId: request.symbolId,
    timeframe: request.timeframe,
    linkGroup: request.linkGroup,
    adjustment: request.adjustment ?? 'QFQ',
    regularHours: request.regularHours ?? false,
    scaleMode: request.scaleMode ?? 'LINEAR',
    magnetMode: request.magnetMode ?? 'WEAK',
    ...(request.paneState ? { paneState: request.paneState } : {}),
  });
}

export async function setWindowTitle(label: string, title: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call(SET_WINDOW_TITLE, { label, title }).catch(() => undefined);
}

export function listOpenWindows(): Promise<WindowInfo[]> {
  return call(LIST_OPEN_WINDOWS);
}

export async function focusWindow(label: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call(FOCUS_WINDOW, { label });
}

export async function closeDetachedWindow(label: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call(CLOSE_DETACHED_WINDOW, { label });
}

export function exportWorkspaceBackup(includeSnapshots = true): Promise<JsonObject> {
  return call(EXPORT_WORKSPACE_BACKUP, { includeSnapshots });
}

export function importWorkspaceBackup(payload: unknown): Promise<JsonObject> {
  return call(IMPORT_WORKSPACE_BACKUP, { payload });
}

export function saveTextDownload(filename: string, contents: string): Promise<JsonObject> {
  return call(SAVE_TEXT_DOWNLOAD, { filename, contents });
}

export function saveBase64Download(filename: string, base64Data: string): Promise<JsonObject> {
  return call(SAVE_BASE64_DOWNLOAD, { filename, base64Data });
}

export async function revealSavedFile(path: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call(REVEAL_SAVED_FILE, { path });
}
