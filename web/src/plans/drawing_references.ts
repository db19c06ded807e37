// The lines of a drawing that plan conditions may compare against, and their names.
// A reference reads drawing:{drawingId}:{line}.

import { activeFibLevels, toolCapabilities } from '../drawing-tools';
import type { DrawingObject } from '../drawing-tools';

const drawingRef = (drawing: DrawingObject, line: string): string => `drawing:${drawing.id}:${line}`;

/** Every line of the drawing a plan may reference, in the order offered. */
export function drawingPlanReferences(drawing: DrawingObject): string[] {
  const parts = toolCapabilities(drawing.kind)?.planParts ?? 'none';
  if (parts === 'main') return [drawingRef(drawing, 'main')];
  if (parts !== 'levels') return [];
  // A rectangle's mid line is a drawing aid, not a level anyone trades at.
  if (drawing.kind === 'Rect') return ['upper', 'lower'].map((l) => drawingRef(drawing, l));
  if (drawing.kind === 'Fib') return activeFibLevels(drawing).map((l) => drawingRef(drawing, l.key));
  return ['upper', 'mid', 'lower'].map((l) => drawingRef(drawing, l));
}

export const firstDrawingPlanReference = (drawing: DrawingObject): string | null => drawingPlanReferences(drawing)[0] ?? null;

/** The name of one line of a drawing, from a reference or a bare line key. */
export function drawingReferenceLabel(drawing: DrawingObject, reference: string, zh: boolean): string {
  const pick = (zhText: string, enText: string) => (zh ? zhText : enText);
  const line = reference.startsWith('drawing:') ? reference.split(':').slice(2).join(':') : reference;
  if (line === 'main') return pick('主线', 'Main');
  const level = (drawing.style?.fib?.levels ?? activeFibLevels(drawing)).find((l) => l.key === line);
  if (level) {
    const text = (level.text ?? '').trim();
    return text !== '' ? `${text} (${level.ratio})` : `Fib ${level.ratio}`;
  }
  if (line.startsWith('fib_')) return `Fib ${line.slice(4)}`;
  const rect = drawing.kind === 'Rect';
  if (line === 'upper') return rect ? pick('上边界', 'Upper') : pick('上轨', 'Upper');
  if (line === 'lower') return rect ? pick('下边界', 'Lower') : pick('下轨', 'Lower');
  if (line === 'mid') return pick('中轨', 'Mid');
  return line;
}
