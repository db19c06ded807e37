// The indicator catalog, indicator templates and the user's formula indicators.

import { listen } from '../platform';
import type { IndicatorInstance, IndicatorTemplate, IndicatorTemplateRecord } from '../model/records';
import { call, command, required, returns } from './call';

const LIST_INDICATORS = command('list_indicators', {}, returns<unknown[]>());
const LIST_INDICATOR_TEMPLATES = command('list_indicator_templates', {}, returns<IndicatorTemplateRecord[]>());
const SAVE_INDICATOR_TEMPLATE = command(
  'save_indicator_template',
  { id: required<string>(), name: required<string>(), payloadJson: required<string>() },
  returns<IndicatorTemplateRecord>(),
);
const DELETE_INDICATOR_TEMPLATE = command('delete_indicator_template', { id: required<string>() }, returns<unknown>());
const LIST_CUSTOM_INDICATORS = command('list_custom_indicators', {}, returns<unknown[]>());
const VALIDATE_CUSTOM_INDICATOR = command('validate_custom_indicator', { source: required<string>() }, returns<unknown>());
const SAVE_CUSTOM_INDICATOR = command(
  'save_custom_indicator',
  { record: required<unknown>() },
  returns<{ record: unknown; metadata: unknown }>(),
);
const DELETE_CUSTOM_INDICATOR = command('delete_custom_indicator', { id: required<string>() }, returns<unknown>());

export function listIndicators(): Promise<unknown[]> {
  return call(LIST_INDICATORS);
}

const BUILT_IN_KINDS: ReadonlySet<string> = new Set([
  'SMA', 'EMA', 'WMA', 'BOLL', 'VWAP', 'VOL', 'MACD', 'RSI', 'RS', 'KDJ',
  'ATR', 'OBV', 'ADX', 'SUPERTREND', 'EMA_RIBBON', 'SESSION_HL', 'DONCHIAN', 'FVG', 'SMC',
]);

/** A stored built-in indicator instance; custom-formula instances do not pass. */
export function isValidIndicatorInstance(value: unknown): value is IndicatorInstance {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.instanceId === 'string' &&
    typeof v.kind === 'string' &&
    BUILT_IN_KINDS.has(v.kind) &&
    typeof v.visible === 'boolean' &&
    typeof v.params === 'object' &&
    v.params !== null &&
    !Array.isArray(v.params)
  );
}

/** A stored template as the screens use it, or null when its payload is unreadable. */
export function parseIndicatorTemplate(record: IndicatorTemplateRecord): IndicatorTemplate | null {
  let items: unknown;
  try {
    items = JSON.parse(record.payloadJson);
  } catch {
    return null;
  }
  if (!Array.isArray(items)) return null;
  return {
    id: record.id,
    name: record.name,
    items: items.filter(isValidIndicatorInstance),
    updatedAtMs: record.updatedAtMs,
  };
}

export async function listIndicatorTemplates(): Promise<IndicatorTemplate[]> {
  const records = await call(LIST_INDICATOR_TEMPLATES);
  const out: IndicatorTemplate[] = [];
  // One damaged template is left out rather than taking the whole list down.
  for (const r of Array.isArray(records) ? records : []) {
    const t = r && typeof r.payloadJson === 'string' ? parseIndicatorTemplate(r) : null;
    if (t) out.push(t);
  }
  return out;
}

export async function saveIndicatorTemplate(
  id: string,
  name: string,
  items: IndicatorInstance[],
): Promise<IndicatorTemplate> {
  const saved = await call(SAVE_INDICATOR_TEMPLATE, { id, name, payloadJson: JSON.stringify(items) });
  return { id: saved.id, name: saved.name, items, updatedAtMs: saved.updatedAtMs };
}

export async function deleteIndicatorTemplate(id: string): Promise<void> {
  await call(DELETE_INDICATOR_TEMPLATE, { id });
}

export function listCustomIndicators(): Promise<unknown[]> {
  return call(LIST_CUSTOM_INDICATORS);
}

export function validateCustomIndicator(source: string): Promise<unknown> {
  return call(VALIDATE_CUSTOM_INDICATOR, { source });
}

export function saveCustomIndicator(record: unknown): Promise<{ record: unknown; metadata: unknown }> {
  return call(SAVE_CUSTOM_INDICATOR, { record });
}

export async function deleteCustomIndicator(id: string): Promise<void> {
  await call(DELETE_CUSTOM_INDICATOR, { id });
}

/**
 * Listens to formula changes and returns its dispose at once. A dispose that runs
 * before the registration completes removes the listener as soon as it arrives, so no
 * listener outlives its owner.
 */
export function onCustomIndicatorsChanged(callback: () => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;
  listen('custom-indicators-changed', () => {
    if (!disposed) callback();
  }).then(
    (stop) => {
      if (disposed) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    if (disposed) return;
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}
