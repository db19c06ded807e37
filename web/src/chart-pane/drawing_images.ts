// Pictures shown by image drawings. A picture is known by the SHA-256 of its bytes, kept
// in the core and fetched back as a decoded bitmap. Pictures an older front end kept in
// the web view's IndexedDB move into the core the first time they are shown.

import { loadDrawingImage as loadFromCore, saveDrawingImage } from '../commands/drawings';

export const IMAGE_MIME_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export const UNSUPPORTED_IMAGE = 'PNG / JPEG / WebP';
export const LEGACY_IMAGE_DB = 'orvex-drawing-images';
export const LEGACY_IMAGE_STORE = 'images';

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A `load_drawing_image` answer: its MIME type and bytes, or null when the core has none. */
export function decodeImageAnswer(answer: unknown): { mime: string; bytes: Uint8Array } | null {
  let view: Uint8Array | null = null;
  if (answer instanceof ArrayBuffer) view = new Uint8Array(answer);
  else if (ArrayBuffer.isView(answer)) view = new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (!view || view.byteLength <= 1) return null;
  const mime = IMAGE_MIME_TYPES[view[0]!];
  if (mime === undefined) return null;
  return { mime, bytes: view.subarray(1) };
}

function saveToCore(bytes: ArrayBuffer, key: string, mime: string): Promise<unknown> {
  return saveDrawingImage(bytes, key, mime);
}

/** Stores a picked picture in the core; answers its key and width-to-height ratio. */
export async function storeDrawingImage(file: Blob): Promise<{ key: string; aspect: number }> {
  if (!(IMAGE_MIME_TYPES as readonly string[]).includes(file.type)) throw new Error(UNSUPPORTED_IMAGE);
  const bitmap = await createImageBitmap(file);
  const aspect = bitmap.width / bitmap.height;
  bitmap.close();
  const bytes = await file.arrayBuffer();
  const key = await sha256Hex(bytes);
  await saveToCore(bytes, key, file.type);
  return { key, aspect };
}

// ---- The older front end's picture database ------------------------------------------

let legacyDb: Promise<IDBDatabase> | null = null;

function openLegacyDb(): Promise<IDBDatabase> {
  if (!legacyDb) {
    legacyDb = new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === 'undefined') {
        reject(new Error('no IndexedDB'));
        return;
      }
      const req = indexedDB.open(LEGACY_IMAGE_DB, 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(LEGACY_IMAGE_STORE)) req.result.createObjectStore(LEGACY_IMAGE_STORE);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error ?? new Error('open failed'));
    });
    // A failed open is forgotten so that a later call can try again.
    legacyDb.catch(() => {
      legacyDb = null;
    });
  }
  return legacyDb;
}

function legacyRequest<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return openLegacyDb().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        const req = run(db.transaction(LEGACY_IMAGE_STORE, mode).objectStore(LEGACY_IMAGE_STORE));
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error ?? new Error('request failed'));
      }),
  );
}

async function readLegacy(key: string): Promise<Blob | null> {
  try {
    const v = await legacyRequest<unknown>('readonly', (s) => s.get(key));
    return v instanceof Blob ? v : null;
  } catch {
    return null;
  }
}

async function migrateLegacy(key: string, blob: Blob): Promise<void> {
  const mime = (IMAGE_MIME_TYPES as readonly string[]).includes(blob.type) ? blob.type : 'image/png';
  await saveToCore(await blob.arrayBuffer(), key, mime);
  await legacyRequest('readwrite', (s) => s.delete(key));
}

/** The decoded picture of a key, or null when neither the core nor the legacy store has it. */
export async function loadDrawingImage(key: string): Promise<ImageBitmap | null> {
  let found: { mime: string; bytes: Uint8Array } | null = null;
  try {
    found = decodeImageAnswer(await loadFromCore(key));
  } catch {
    found = null;
  }
  if (found) return createImageBitmap(new Blob([found.bytes as BlobPart], { type: found.mime }));
  const legacy = await readLegacy(key);
  if (!legacy) return null;
  // Not awaited: the picture shows at once, and a failed move is retried on the next load.
  migrateLegacy(key, legacy).catch(() => undefined);
  return createImageBitmap(legacy);
}
