// The lines of a drawing that plan conditions may compare against, and their names.
// A reference reads drawing:{drawingId}:{line}.

import { activeFibLevels, toolCapabilities } from '../../chart-engine/drawing_model';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import type { Translate } from '../workspace/i18n/translate';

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
export function drawingReferenceLabel(drawing: DrawingObject, reference: string, t: Translate): string {
  const line = reference.startsWith('drawing:') ? reference.split(':').slice(2).join(':') : reference;
  if (line === 'main') return t('planCondition.lineMain');
  const level = (drawing.style?.fib?.levels ?? activeFibLevels(drawing)).find((l) => l.key === line);
  if (level) {
    const text = (level.text ?? '').trim();
    return text !== '' ? `${text} (${level.ratio})` : `Fib ${level.ratio}`;
  }
  if (line.startsWith('fib_')) return `Fib ${line.slice(4)}`;
  const rect = drawing.kind === 'Rect';
  if (line === 'upper') return t(rect ? 'planCondition.rectUpper' : 'planCondition.bandUpper');
  if (line === 'lower') return t(rect ? 'planCondition.rectLower' : 'planCondition.bandLower');
  if (line === 'mid') return t('planCondition.bandMid');
  return line;
}
