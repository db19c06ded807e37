// Drawings, drawing templates and the pictures of image drawings. Every drawing write
// names the window that made it, so the core's commit notice reaches only the other
// windows.

import type { TemplateRecord } from '../model/drawing_templates';
import type { SymbolId } from '../model/records';
import { call, callRaw, command, optional, rawCommand, required, returns } from './call';

const LIST_DRAWINGS = command('list_drawings', { symbolId: required<SymbolId>() }, returns<unknown[]>());
const UPSERT_DRAWING = command(
  'upsert_drawing',
  {
    drawing: required<unknown>(),
    expectedRevision: optional<number>(),
    restore: optional<boolean>(),
    sourceWindowId: optional<string>(),
  },
  returns<unknown>(),
);
const UPSERT_DRAWINGS_BATCH = command(
  'upsert_drawings_batch',
  { drawings: required<readonly unknown[]>(), sourceWindowId: optional<string>() },
  returns<number>(),
);
const REORDER_DRAWINGS = command(
  'reorder_drawings',
  { symbolId: required<SymbolId>(), orderedIds: required<readonly string[]>(), sourceWindowId: optional<string>() },
  returns<unknown>(),
);
const DELETE_DRAWING = command(
  'delete_drawing',
  {
    drawingId: required<string>(),
    symbolId: optional<SymbolId>(),
    expectedRevision: optional<number>(),
    sourceWindowId: optional<string>(),
  },
  returns<unknown>(),
);
const CLEAR_SYMBOL_DRAWINGS = command(
  'clear_symbol_drawings',
  {
    symbolId: required<SymbolId>(),
    expectedRevisions: optional<Record<string, number>>(),
    sourceWindowId: optional<string>(),
  },
  returns<unknown>(),
);
const LIST_DRAWING_TEMPLATES = command('list_drawing_templates', {}, returns<TemplateRecord[]>());
const SAVE_DRAWING_TEMPLATE = command(
  'save_drawing_template',
  { kind: required<string>(), name: required<string>(), payloadJson: required<string>() },
  returns<unknown>(),
);
const DELETE_DRAWING_TEMPLATE = command(
  'delete_drawing_template',
  { kind: required<string>(), name: required<string>() },
  returns<unknown>(),
);
const SAVE_DRAWING_IMAGE = rawCommand('save_drawing_image', returns<unknown>());
const LOAD_DRAWING_IMAGE = command('load_drawing_image', { assetKey: required<string>() }, returns<unknown>());

export function listDrawings(symbolId: SymbolId): Promise<unknown[]> {
  return call(LIST_DRAWINGS, { symbolId });
}

export function upsertDrawing(
  drawing: unknown,
  sourceWindowId: string,
  expectedRevision?: number,
  restore = false,
): Promise<unknown> {
  const args = { drawing, sourceWindowId, restore };
  return call(UPSERT_DRAWING, expectedRevision === undefined ? args : { ...args, expectedRevision });
}

export async function upsertDrawingsBatch(drawings: readonly unknown[], sourceWindowId: string): Promise<number> {
  if (drawings.length === 0) return 0;
  return call(UPSERT_DRAWINGS_BATCH, { drawings, sourceWindowId });
}

export async function reorderDrawings(
  symbolId: SymbolId,
  orderedIds: readonly string[],
  sourceWindowId: string,
): Promise<void> {
  if (orderedIds.length === 0) return;
  await call(REORDER_DRAWINGS, { symbolId, orderedIds, sourceWindowId });
}

export function deleteDrawing(
  symbolId: SymbolId,
  drawingId: string,
  sourceWindowId: string,
  expectedRevision?: number,
): Promise<unknown> {
  const args = { drawingId, symbolId, sourceWindowId };
  return call(DELETE_DRAWING, expectedRevision === undefined ? args : { ...args, expectedRevision });
}

export function clearSymbolDrawings(
  symbolId: SymbolId,
  sourceWindowId: string,
  expectedRevisions?: Record<string, number>,
): Promise<unknown> {
  const args = { symbolId, sourceWindowId };
  return call(CLEAR_SYMBOL_DRAWINGS, expectedRevisions === undefined ? args : { ...args, expectedRevisions });
}

export function listDrawingTemplates(): Promise<TemplateRecord[]> {
  return call(LIST_DRAWING_TEMPLATES, {});
}

export function saveDrawingTemplate(kind: string, name: string, payloadJson: string): Promise<unknown> {
  return call(SAVE_DRAWING_TEMPLATE, { kind, name, payloadJson });
}

export function deleteDrawingTemplate(kind: string, name: string): Promise<unknown> {
  return call(DELETE_DRAWING_TEMPLATE, { kind, name });
}

/** Stores picture bytes under their key (the SHA-256 of the bytes). */
export function saveDrawingImage(bytes: ArrayBuffer, key: string, mime: string): Promise<unknown> {
  return callRaw(SAVE_DRAWING_IMAGE, bytes, { 'x-asset-key': key, 'x-mime-type': mime });
}

/** The stored picture of a key: a type byte and the bytes, or nothing. */
export function loadDrawingImage(key: string): Promise<unknown> {
  return call(LOAD_DRAWING_IMAGE, { assetKey: key });
}
