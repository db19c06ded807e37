// The licence notices asset: made by the build from the packages really bundled, kept
// as a script of its own and loaded the first time someone opens the third-party page.

export interface NoticeComponent {
  ecosystem: string;
  name: string;
  version: string;
  license: string;
  source: string;
  files: { name: string; text: number }[];
}

export interface NoticesInventory {
  components: NoticeComponent[];
  texts: string[];
}

export const NOTICES_URL = '/assets/third-party-notices.js';

let loaded: Promise<NoticesInventory> | null = null;
let failures = 0;

function isInventory(v: unknown): v is NoticesInventory {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return Array.isArray(r['components']) && Array.isArray(r['texts']);
}

/** A failed load is forgotten, so the next call (the retry) asks again. */
export function loadNotices(): Promise<NoticesInventory> {
  if (!loaded) {
    // A module whose load failed stays failed under its address in the page's module
    // map, so a retry asks under a new one.
    const address = new URL(failures === 0 ? NOTICES_URL : `${NOTICES_URL}?retry=${failures}`, window.location.href).href;
    const attempt = import(/* @vite-ignore */ address).then((m: { default?: unknown }) => {
      if (!isInventory(m.default)) throw new Error('the licence notices are damaged');
      return m.default;
    });
    loaded = attempt;
    attempt.catch(() => {
      failures += 1;
      if (loaded === attempt) loaded = null;
    });
  }
  return loaded;
}

/** Components whose name, a blank and licence expression contain the query, any case. */
export function filterComponents(components: readonly NoticeComponent[], query: string): NoticeComponent[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...components];
  return components.filter((c) => `${c.name} ${c.license}`.toLowerCase().includes(q));
}
