import { describe, expect, it } from 'vitest';
import type { DrawingStyle } from '../../chart-engine/drawing_model';
import { DrawingTemplateStore, LEGACY_TEMPLATE_PREFIX, parseLegacyTemplateKey, parseTemplatePayload, templatePayloadOf, templateStyleOf, templateStylesDiffer, type TemplateDeps } from './drawing_templates';
import { type TemplateRecord } from '../model/drawing_templates';

class MemoryStorage {
  readonly data = new Map<string, string>();
  get length() {
    return this.data.size;
  }
  key(i: number) {
    return [...this.data.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

function fakeCore(records: TemplateRecord[] = [], storage = new MemoryStorage()) {
  const sent: string[] = [];
  const timers = new Map<number, () => void>();
  let nextTimer = 1;
  let failSave = false;
  let changed: (() => void) | null = null;
  const deps: TemplateDeps = {
    list: async () => records.map((r) => ({ ...r })),
    save: async (kind, name, payloadJson) => {
      if (failSave) throw new Error('disk full');
      sent.push(`save ${kind}/${name}`);
      const at = records.findIndex((r) => r.kind === kind && r.name === name);
      if (at >= 0) records.splice(at, 1);
      records.push({ kind, name, payloadJson });
    },
    remove: async (kind, name) => {
      sent.push(`delete ${kind}/${name}`);
      const at = records.findIndex((r) => r.kind === kind && r.name === name);
      if (at >= 0) records.splice(at, 1);
    },
    subscribe: async (fn) => {
      changed = fn;
      return () => undefined;
    },
    storage: () => storage as unknown as Storage,
    setTimeout: (fn) => {
      timers.set(nextTimer, fn);
      return nextTimer++;
    },
    clearTimeout: (id) => void timers.delete(id as number),
  };
  return {
    deps,
    sent,
    records,
    storage,
    timers,
    runTimers: () => {
      for (const [id, fn] of [...timers]) {
        timers.delete(id);
        fn();
      }
    },
    setFailSave: (on: boolean) => (failSave = on),
    emitChanged: () => changed?.(),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const payload = (color: string, lineWidth = 1) => ({ style: { color, lineWidth }, visibleTimeframes: [] as string[] });

describe('template payloads', () => {
  it.each([
    { text: JSON.stringify(payload('#fff')), ok: true },
    { text: JSON.stringify({ style: { color: '#fff', lineWidth: 0 }, visibleTimeframes: [] }), ok: false },
    { text: JSON.stringify({ style: { color: 3, lineWidth: 1 }, visibleTimeframes: [] }), ok: false },
    { text: JSON.stringify({ style: { color: '#fff', lineWidth: 1 } }), ok: false },
    { text: JSON.stringify({ visibleTimeframes: [] }), ok: false },
    { text: 'not json', ok: false },
    { text: 'null', ok: false },
  ])('$text valid: $ok', ({ text, ok }) => {
    expect(parseTemplatePayload(text) !== null).toBe(ok);
  });

  const style: DrawingStyle = {
    color: '#f00',
    lineWidth: 2,
    text: 'note',
    visibility: [{ unit: 'm', min: 1, max: 59 }] as never,
    annotation: { x: 1, y: 2, url: 'https://x', assetKey: 'k', aspect: 2, fontSize: 14 } as never,
  };

  it('strips position, picture and text fields for comparison and payloads', () => {
    expect(templateStyleOf(style)).toEqual({ color: '#f00', lineWidth: 2, annotation: { fontSize: 14 } });
    expect(templateStyleOf({ color: '#f00', lineWidth: 2, annotation: { x: 1 } as never })).toEqual({ color: '#f00', lineWidth: 2 });
    const p = templatePayloadOf({ style: { ...style, annotation: { x: 1 } as never }, visibleTimeframes: ['1h'] });
    expect(p).toEqual({ style: { color: '#f00', lineWidth: 2, visibility: style.visibility, annotation: {} }, visibleTimeframes: ['1h'] });
  });

  it.each([
    { name: 'text only', b: { ...style, text: 'other' }, differ: false },
    { name: 'visibility only', b: { ...style, visibility: [] }, differ: false },
    { name: 'picture and position', b: { ...style, annotation: { fontSize: 14, assetKey: 'z', x: 9 } as never }, differ: false },
    { name: 'absent equals undefined', b: { ...style, fillColor: undefined }, differ: false },
    { name: 'colour', b: { ...style, color: '#0f0' }, differ: true },
    { name: 'line width', b: { ...style, lineWidth: 3 }, differ: true },
    { name: 'dash array', b: { ...style, lineDash: [4, 2] }, differ: true },
    { name: 'font size', b: { ...style, annotation: { fontSize: 16 } as never }, differ: true },
  ])('styles differ by $name: $differ', ({ b, differ }) => {
    expect(templateStylesDiffer(style, b as DrawingStyle)).toBe(differ);
  });
});

describe('legacy template keys', () => {
  it.each([
    { key: `${LEGACY_TEMPLATE_PREFIX}Fib.named.Gold`, want: { kind: 'Fib', name: 'Gold' } },
    { key: `${LEGACY_TEMPLATE_PREFIX}Fib.default`, want: { kind: 'Fib', name: '' } },
    { key: `${LEGACY_TEMPLATE_PREFIX}Fib.named.a.named.b`, want: { kind: 'Fib', name: 'a.named.b' } },
    { key: `${LEGACY_TEMPLATE_PREFIX}.default`, want: null },
    { key: `${LEGACY_TEMPLATE_PREFIX}.named.Gold`, want: null },
    { key: `${LEGACY_TEMPLATE_PREFIX}Fib`, want: null },
    { key: 'other.Fib.default', want: null },
  ])('$key', ({ key, want }) => {
    expect(parseLegacyTemplateKey(key)).toEqual(want);
  });

  it('moves legacy templates into the core; the core wins and bad values go', async () => {
    const core = fakeCore([{ kind: 'Ray', name: 'Mine', payloadJson: JSON.stringify(payload('#core')) }]);
    const s = core.storage;
    s.setItem(`${LEGACY_TEMPLATE_PREFIX}Fib.named.Gold`, JSON.stringify(payload('#gold')));
    s.setItem(`${LEGACY_TEMPLATE_PREFIX}Fib.default`, JSON.stringify(payload('#def')));
    s.setItem(`${LEGACY_TEMPLATE_PREFIX}Line.default`, 'garbage');
    s.setItem(`${LEGACY_TEMPLATE_PREFIX}Ray.named.Mine`, JSON.stringify(payload('#local')));
    s.setItem('unrelated', 'x');
    const store = new DrawingTemplateStore(core.deps);
    await store.ensure();
    expect(core.sent.sort()).toEqual(['save Fib/', 'save Fib/Gold']);
    expect([...s.data.keys()]).toEqual(['unrelated']);
    expect(store.get('Fib', 'Gold')?.style.color).toBe('#gold');
    expect(store.get('Fib')?.style.color).toBe('#def');
    expect(store.get('Ray', 'Mine')?.style.color).toBe('#core');
    expect(store.listNamed('Fib')).toEqual(['Gold']);
  });

  it('keeps a legacy key whose save failed for the next load', async () => {
    const core = fakeCore();
    core.storage.setItem(`${LEGACY_TEMPLATE_PREFIX}Fib.default`, JSON.stringify(payload('#def')));
    core.setFailSave(true);
    await new DrawingTemplateStore(core.deps).ensure();
    expect(core.storage.data.size).toBe(1);
    core.setFailSave(false);
    await new DrawingTemplateStore(core.deps).ensure();
    expect(core.storage.data.size).toBe(0);
    expect(core.records.map((r) => r.kind)).toEqual(['Fib']);
  });
});

describe('template store', () => {
  it('shares one load, lists named templates only and reloads on the change event', async () => {
    const core = fakeCore([
      { kind: 'Fib', name: '', payloadJson: JSON.stringify(payload('#d')) },
      { kind: 'Fib', name: 'b', payloadJson: JSON.stringify(payload('#b')) },
      { kind: 'Fib', name: 'a', payloadJson: JSON.stringify(payload('#a')) },
      { kind: 'Fib', name: 'bad', payloadJson: '{' },
    ]);
    const store = new DrawingTemplateStore(core.deps);
    let notified = 0;
    store.subscribe(() => (notified += 1));
    store.subscribe(() => {
      throw new Error('a broken listener');
    });
    await Promise.all([store.ensure(), store.ensure()]);
    expect(notified).toBe(1);
    expect(store.listNamed('Fib')).toEqual(['a', 'b']);
    // Another window saves a template; the event rebuilds this window's cache.
    core.records.push({ kind: 'Fib', name: 'c', payloadJson: JSON.stringify(payload('#c')) });
    core.emitChanged();
    await flush();
    expect(store.listNamed('Fib')).toEqual(['a', 'b', 'c']);
    expect(notified).toBe(2);
    const copy = store.get('Fib', 'a')!;
    copy.style.color = 'changed';
    expect(store.get('Fib', 'a')!.style.color).toBe('#a');
  });

  it('writes a colour drag once after the quiet period and a width change at once', async () => {
    const core = fakeCore();
    const store = new DrawingTemplateStore(core.deps);
    await store.ensure();
    const d = (color: string, lineWidth = 1) => ({ kind: 'TrendLine', style: { color, lineWidth } });
    store.rememberDefaultStyle(d('#100'), 250);
    store.rememberDefaultStyle(d('#200'), 250);
    store.rememberDefaultStyle(d('#300'), 250);
    expect(store.get('TrendLine')?.style.color).toBe('#300');
    expect(core.timers.size).toBe(1);
    core.runTimers();
    await flush();
    expect(core.sent).toEqual(['save TrendLine/']);
    expect(JSON.parse(core.records[0]!.payloadJson).style.color).toBe('#300');
    store.rememberDefaultStyle(d('#300', 3), 0);
    await flush();
    expect(core.sent).toEqual(['save TrendLine/', 'save TrendLine/']);
  });

  it('keeps the default visibility when remembering a style', async () => {
    const vis = [{ unit: 'h', min: 1, max: 4 }];
    const core = fakeCore([{ kind: 'Ray', name: '', payloadJson: JSON.stringify({ style: { color: '#a', lineWidth: 1, visibility: vis }, visibleTimeframes: ['1h'] }) }]);
    const store = new DrawingTemplateStore(core.deps);
    await store.ensure();
    store.rememberDefaultStyle({ kind: 'Ray', style: { color: '#b', lineWidth: 2, text: 'x', visibility: [] as never } }, 0);
    expect(store.get('Ray')).toEqual({ style: { color: '#b', lineWidth: 2, visibility: vis }, visibleTimeframes: ['1h'] });
  });

  it('saves and deletes named templates', async () => {
    const core = fakeCore();
    const store = new DrawingTemplateStore(core.deps);
    await store.ensure();
    store.put('Fib', 'Gold', payload('#gold'));
    store.put('Fib', 'Gold');
    await flush();
    expect(core.sent).toEqual(['save Fib/Gold', 'delete Fib/Gold']);
    expect(store.listNamed('Fib')).toEqual([]);
  });
});
