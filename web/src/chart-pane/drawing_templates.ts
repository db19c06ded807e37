// Style templates of the drawing tools: one default per drawing kind (what a new drawing
// of that kind looks like) and any number of named ones. The core keeps them; this module
// holds one page-wide cache, loaded once, rebuilt whenever any window changes a template
// ("drawing-templates-changed") and written through on every change. Templates that an
// older front end kept in local storage are moved into the core on the first load.

import { deleteDrawingTemplate, listDrawingTemplates, saveDrawingTemplate } from '../commands/drawings';
import { listen } from '../platform';
import type { DrawingObject, DrawingStyle } from '../../chart-engine/drawing_model';
import { pageStorage } from '../platform/storage';
import type { TemplateRecord } from '../model/drawing_templates';

export const LEGACY_TEMPLATE_PREFIX = 'orvex.drawingTemplate.v1.';
export const TEMPLATES_CHANGED_EVENT = 'drawing-templates-changed';

export interface TemplatePayload {
  style: DrawingStyle;
  visibleTimeframes: string[];
}

export interface TemplateDeps {
  list(): Promise<TemplateRecord[]>;
  save(kind: string, name: string, payloadJson: string): Promise<unknown>;
  remove(kind: string, name: string): Promise<unknown>;
  subscribe(handler: () => void): Promise<() => void>;
  storage(): Storage | null;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const deepCopy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** A payload from its stored text, or null when it is not one a drawing can use. */
export function parseTemplatePayload(text: unknown): TemplatePayload | null {
  if (typeof text !== 'string') return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const p = v as { style?: unknown; visibleTimeframes?: unknown };
  const style = p.style as { color?: unknown; lineWidth?: unknown } | null | undefined;
  if (!style || typeof style !== 'object' || typeof style.color !== 'string') return null;
  if (typeof style.lineWidth !== 'number' || !(style.lineWidth > 0)) return null;
  if (!Array.isArray(p.visibleTimeframes)) return null;
  return v as TemplatePayload;
}

const POSITION_FIELDS = ['x', 'y', 'url', 'assetKey', 'aspect'] as const;

function stripAnnotation(style: Record<string, unknown>, dropEmpty: boolean): void {
  const ann = style['annotation'];
  if (!ann || typeof ann !== 'object') return;
  const rest = { ...(ann as Record<string, unknown>) };
  for (const f of POSITION_FIELDS) delete rest[f];
  if (dropEmpty && Object.keys(rest).length === 0) delete style['annotation'];
  else style['annotation'] = rest;
}

/** The part of a style that templates compare: no text, visibility, position or picture. */
export function templateStyleOf(style: DrawingStyle): DrawingStyle {
  const copy = deepCopy(style) as unknown as Record<string, unknown>;
  delete copy['text'];
  delete copy['visibility'];
  stripAnnotation(copy, true);
  return copy as unknown as DrawingStyle;
}

export function templatePayloadOf(drawing: Pick<DrawingObject, 'style' | 'visibleTimeframes'>): TemplatePayload {
  const copy = deepCopy(drawing.style) as unknown as Record<string, unknown>;
  delete copy['text'];
  stripAnnotation(copy, false);
  return { style: copy as unknown as DrawingStyle, visibleTimeframes: [...(drawing.visibleTimeframes ?? [])] };
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((x, i) => deepEqual(x, b[i]));
  }
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(ra), ...Object.keys(rb)]);
  for (const k of keys) if (!deepEqual(ra[k], rb[k])) return false;
  return true;
}

/** Whether two styles differ in what a template would keep. */
export function templateStylesDiffer(a: DrawingStyle, b: DrawingStyle): boolean {
  return !deepEqual(templateStyleOf(a), templateStyleOf(b));
}

/** Kind and name of a legacy local-storage key, or null when the key names neither. */
export function parseLegacyTemplateKey(key: string): { kind: string; name: string } | null {
  if (!key.startsWith(LEGACY_TEMPLATE_PREFIX)) return null;
  const rest = key.slice(LEGACY_TEMPLATE_PREFIX.length);
  if (rest.endsWith('.default')) {
    const kind = rest.slice(0, -'.default'.length);
    return kind ? { kind, name: '' } : null;
  }
  const at = rest.indexOf('.named.', 1);
  if (at < 1) return null;
  return { kind: rest.slice(0, at), name: rest.slice(at + '.named.'.length) };
}

const cacheKey = (kind: string, name: string) => `${kind}\u0000${name}`;

export class DrawingTemplateStore {
  private readonly cache = new Map<string, TemplatePayload>();
  private loaded = false;
  private loading: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly pendingWrites = new Map<string, unknown>();
  private subscribed = false;

  constructor(private readonly deps: TemplateDeps) {}

  ensure(): Promise<void> {
    if (this.loaded) return Promise.resolve();
    if (!this.loading) {
      this.loading = this.load().catch((error: unknown) => {
        this.loading = null;
        throw error;
      });
    }
    return this.loading;
  }

  private async reload(): Promise<void> {
    const records = await this.deps.list();
    this.cache.clear();
    for (const r of Array.isArray(records) ? records : []) {
      if (!r || typeof r.kind !== 'string') continue;
      const payload = parseTemplatePayload(r.payloadJson);
      if (payload) this.cache.set(cacheKey(r.kind, typeof r.name === 'string' ? r.name : ''), payload);
    }
  }

  private async load(): Promise<void> {
    await this.reload();
    await this.migrateLegacy();
    this.loaded = true;
    this.notify();
    if (!this.subscribed) {
      this.subscribed = true;
      this.deps
        .subscribe(() => {
          this.reload().then(() => this.notify(), () => undefined);
        })
        .catch(() => {
          this.subscribed = false;
        });
    }
  }

  private async migrateLegacy(): Promise<void> {
    const storage = this.deps.storage();
    if (!storage) return;
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i += 1) {
      const k = storage.key(i);
      if (k !== null && k.startsWith(LEGACY_TEMPLATE_PREFIX)) keys.push(k);
    }
    for (const key of keys) {
      const id = parseLegacyTemplateKey(key);
      if (!id) continue;
      const text = storage.getItem(key);
      const payload = parseTemplatePayload(text);
      if (!payload) {
        this.removeLocal(storage, key);
        continue;
      }
      const ck = cacheKey(id.kind, id.name);
      if (!this.cache.has(ck)) {
        this.cache.set(ck, payload);
        try {
          await this.deps.save(id.kind, id.name, JSON.stringify(payload));
        } catch {
          continue; // the key stays for the next load
        }
      }
      // Saved now, or the core already had this template: the core's copy wins.
      this.removeLocal(storage, key);
    }
  }

  private removeLocal(storage: Storage, key: string): void {
    try {
      storage.removeItem(key);
    } catch {
      // Left for the next load.
    }
  }

  private notify(): void {
    for (const fn of [...this.listeners]) {
      try {
        fn();
      } catch {
        // One failing listener must not keep the others from hearing of the change.
      }
    }
  }

  private startLoadIfNeeded(): void {
    if (!this.loaded) this.ensure().catch(() => undefined);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  listNamed(kind: string): string[] {
    this.startLoadIfNeeded();
    const prefix = `${kind}\u0000`;
    const names: string[] = [];
    for (const k of this.cache.keys()) if (k.startsWith(prefix) && k.length > prefix.length) names.push(k.slice(prefix.length));
    return names.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  get(kind: string, name = ''): TemplatePayload | undefined {
    this.startLoadIfNeeded();
    return deepCopy(this.cache.get(cacheKey(kind, name)));
  }

  private cancelPending(ck: string): void {
    if (!this.pendingWrites.has(ck)) return;
    this.deps.clearTimeout(this.pendingWrites.get(ck));
    this.pendingWrites.delete(ck);
  }

  put(kind: string, name = '', payload?: TemplatePayload): void {
    const ck = cacheKey(kind, name);
    this.cancelPending(ck);
    if (payload) {
      this.cache.set(ck, deepCopy(payload));
      this.deps.save(kind, name, JSON.stringify(payload)).catch(() => undefined);
    } else {
      this.cache.delete(ck);
      this.deps.remove(kind, name).catch(() => undefined);
    }
    this.notify();
  }

  /** Makes a drawing's style its kind's default, keeping the default's visibility settings. */
  rememberDefaultStyle(drawing: Pick<DrawingObject, 'kind' | 'style'>, debounceMs: number): void {
    const current = this.get(drawing.kind);
    const style = templateStyleOf(drawing.style);
    if (current?.style.visibility !== undefined) style.visibility = deepCopy(current.style.visibility);
    const payload: TemplatePayload = { style, visibleTimeframes: current ? [...current.visibleTimeframes] : [] };
    const ck = cacheKey(drawing.kind, '');
    this.cancelPending(ck);
    this.cache.set(ck, deepCopy(payload));
    this.notify();
    const text = JSON.stringify(payload);
    const send = () => void this.deps.save(drawing.kind, '', text).catch(() => undefined);
    if (debounceMs > 0) {
      this.pendingWrites.set(
        ck,
        this.deps.setTimeout(() => {
          this.pendingWrites.delete(ck);
          send();
        }, debounceMs),
      );
    } else send();
  }
}

const pageStore = new DrawingTemplateStore({
  list: listDrawingTemplates,
  save: saveDrawingTemplate,
  remove: deleteDrawingTemplate,
  subscribe: (handler) => listen(TEMPLATES_CHANGED_EVENT, () => handler()),
  storage: pageStorage,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
});

export const ensureDrawingTemplates = (): Promise<void> => pageStore.ensure();
export const subscribeDrawingTemplates = (listener: () => void): (() => void) => pageStore.subscribe(listener);
export const listNamedTemplates = (kind: string): string[] => pageStore.listNamed(kind);
export const getDrawingTemplate = (kind: string, name?: string): TemplatePayload | undefined => pageStore.get(kind, name ?? '');
export const putDrawingTemplate = (kind: string, name?: string, payload?: TemplatePayload): void => pageStore.put(kind, name ?? '', payload);
export const rememberDefaultStyle = (drawing: Pick<DrawingObject, 'kind' | 'style'>, debounceMs: number): void =>
  pageStore.rememberDefaultStyle(drawing, debounceMs);
