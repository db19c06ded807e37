// What the settings dialog shows for a sample kind of each family of drawing kinds: its
// tabs, the tab it opens on, and the sections of each tab in order, read from the
// dialog's markup and from the family table that drives it. A section name may carry
// the fields that set it apart within its family after a colon.

import { createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { anchorCountOf, DRAWING_KINDS, isAnnotationKind, toolCapabilities } from '../../chart-engine/drawing_model';
import { renderIn } from '../workspace/i18n/language_check';
import { settingsLayout, type SettingsLayout } from './settings_families';
import type { SettingsTab } from './settings_logic';
import { testDrawing } from './test_drawing';

// The markup shows one tab at a time: the test picks the one the dialog opens on.
const opening = vi.hoisted(() => ({ tab: null as string | null }));
vi.mock('./settings_logic', async (original) => {
  const real = await original<typeof import('./settings_logic')>();
  return { ...real, firstTab: (kind: string) => opening.tab ?? real.firstTab(kind) };
});

const { DrawingSettingsDialog } = await import('./DrawingSettingsDialog');

interface Shown {
  kind: string;
  tabs: SettingsTab[];
  first: SettingsTab;
  inputs?: string[];
  style: string[];
  text?: string[];
  coordinates?: string[];
}

const TIME_PRICE = ['time', 'price'];
const NOTE_TABS: SettingsTab[] = ['style', 'text', 'coordinates', 'visibility'];
const PLAIN_TABS: SettingsTab[] = ['style', 'coordinates', 'visibility'];
const INPUT_TABS: SettingsTab[] = ['inputs', 'style', 'coordinates', 'visibility'];

const SHOWN: readonly Shown[] = [
  // measurements: the flags as inputs; a main line and a fill where the kind has them
  { kind: 'Measure', tabs: INPUT_TABS, first: 'inputs', inputs: ['measurement'], style: ['line', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'PriceRange', tabs: INPUT_TABS, first: 'inputs', inputs: ['measurement'], style: ['objectActions'], coordinates: TIME_PRICE },
  { kind: 'DateRange', tabs: INPUT_TABS, first: 'inputs', inputs: ['measurement'], style: ['line', 'fill', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'HLine', tabs: INPUT_TABS, first: 'inputs', inputs: ['measurement'], style: ['line', 'objectActions'], coordinates: ['price'] },
  { kind: 'VLine', tabs: INPUT_TABS, first: 'inputs', inputs: ['measurement'], style: ['line', 'objectActions'], coordinates: ['time'] },
  // positions and the two studies with inputs
  { kind: 'LongPosition', tabs: INPUT_TABS, first: 'inputs', inputs: ['position'], style: ['objectActions'], coordinates: TIME_PRICE },
  { kind: 'Regression', tabs: INPUT_TABS, first: 'inputs', inputs: ['regression'], style: ['line', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'BarsPattern', tabs: INPUT_TABS, first: 'inputs', inputs: ['barsPattern'], style: ['objectActions'], coordinates: TIME_PRICE },
  // Fibonacci and Gann levels
  { kind: 'Fib', tabs: PLAIN_TABS, first: 'style', style: ['line', 'levels: trendLine rows levelText reverse labels', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'FibExtension', tabs: PLAIN_TABS, first: 'style', style: ['line', 'levels: rows', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'GannFan', tabs: PLAIN_TABS, first: 'style', style: ['line', 'levels: rows', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'FibSpiral', tabs: PLAIN_TABS, first: 'style', style: ['line', 'levels: reverse', 'objectActions'], coordinates: TIME_PRICE },
  // anchored VWAP and volume profiles
  { kind: 'AnchoredVWAP', tabs: ['inputs', 'style', 'visibility'], first: 'inputs', inputs: ['vwap'], style: ['line: VWAP', 'vwap', 'objectActions'] },
  { kind: 'AnchoredVP', tabs: INPUT_TABS, first: 'inputs', inputs: ['profile'], style: ['line', 'profile', 'objectActions'], coordinates: ['time'] },
  { kind: 'FixedRangeVP', tabs: INPUT_TABS, first: 'inputs', inputs: ['profile: extendRight'], style: ['line', 'profile', 'objectActions'], coordinates: ['time'] },
  // the rectangle and the text box
  { kind: 'Rect', tabs: NOTE_TABS, first: 'style', style: ['rectangle', 'objectActions'], text: ['text', 'rectangleText'], coordinates: TIME_PRICE },
  { kind: 'Text', tabs: NOTE_TABS, first: 'style', style: ['line', 'fill', 'objectActions'], text: ['font: 12', 'text'], coordinates: TIME_PRICE },
  // annotations
  { kind: 'Note', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['font: 14', 'text'], coordinates: TIME_PRICE },
  { kind: 'AnchoredText', tabs: ['style', 'text', 'visibility'], first: 'text', style: ['line', 'fill', 'objectActions'], text: ['font: 14', 'text'] },
  { kind: 'Image', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['image', 'text'], coordinates: TIME_PRICE },
  { kind: 'XPost', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['link', 'font: 14', 'text'], coordinates: TIME_PRICE },
  { kind: 'Sticker', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['stickers', 'font: 14', 'text'], coordinates: TIME_PRICE },
  { kind: 'Table', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['font: 14', 'tableNote', 'text'], coordinates: TIME_PRICE },
  { kind: 'Emoji', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['font: 14', 'emojis', 'text'], coordinates: TIME_PRICE },
  { kind: 'Icon', tabs: NOTE_TABS, first: 'text', style: ['line', 'fill', 'objectActions'], text: ['font: 14', 'icons', 'text'], coordinates: TIME_PRICE },
  { kind: 'FlagMark', tabs: PLAIN_TABS, first: 'style', style: ['line', 'fill', 'objectActions'], coordinates: TIME_PRICE },
  // every other line, shape and pattern
  { kind: 'TrendLine', tabs: PLAIN_TABS, first: 'style', style: ['line', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'Path', tabs: PLAIN_TABS, first: 'style', style: ['line', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'Circle', tabs: PLAIN_TABS, first: 'style', style: ['line', 'fill', 'objectActions'], coordinates: TIME_PRICE },
  { kind: 'HeadShoulders', tabs: PLAIN_TABS, first: 'style', style: ['line', 'objectActions'], coordinates: TIME_PRICE },
];

// ---- reading the markup -------------------------------------------------------------------

type Marker = readonly [name: string, pattern: RegExp];

const SECTION_MARKERS: Record<Exclude<SettingsTab, 'visibility'>, readonly Marker[]> = {
  inputs: [
    ['measurement', /data-family="measurement"/],
    ['position', /data-family="position"/],
    ['regression', /<span>Upper deviations<\/span>/],
    ['barsPattern', /<span>Reverse time<\/span>/],
    ['vwap', /data-family="vwap"/],
    ['profile', /data-family="profile"/],
  ],
  style: [
    ['line', /class="qx-stroke-sample" aria-label="(?:Line|VWAP)"/],
    ['levels', /data-family="fib"/],
    ['vwap', /data-family="vwap"/],
    ['profile', /data-family="profile"/],
    ['rectangle', /data-family="rect"/],
    ['fill', /<span>Fill Background<\/span><input type="text"/],
    ['objectActions', />DELETE DRAWING<\/button>/],
  ],
  text: [
    ['image', /type="file"/],
    ['link', /<span>URL<\/span>/],
    ['stickers', />📈<\/button>/],
    ['font', /<span>Size \(px\)<\/span>/],
    ['tableNote', /class="ds-note"/],
    ['emojis', />🙂<\/button>/],
    ['icons', />▲<\/button>/],
    ['text', /<textarea/],
    ['rectangleText', /<span>Vertical alignment<\/span>/],
  ],
  coordinates: [
    ['time', / UTC<\/span>/],
    ['price', /<span>Price<\/span>/],
  ],
};

// The fields that set a section apart within its family.
const FIELD_MARKERS: Readonly<Record<string, readonly Marker[]>> = {
  levels: [
    ['trendLine', /<span>Trend line<\/span>/],
    ['rows', /class="ds-levels"/],
    ['levelText', />Edit level text<\/button>/],
    ['reverse', /<span>Reverse<\/span>/],
    ['labels', /<span>Percentage labels<\/span>/],
  ],
  profile: [['extendRight', /<span>Extend right<\/span>/]],
  line: [['VWAP', /aria-label="VWAP"/]],
};

function found(html: string, markers: readonly Marker[]): string[] {
  return markers
    .map(([name, pattern]) => [name, html.search(pattern)] as const)
    .filter(([, at]) => at >= 0)
    .sort((a, b) => a[1] - b[1])
    .map(([name]) => name);
}

function sectionsIn(body: string, tab: Exclude<SettingsTab, 'visibility'>): string[] {
  return found(body, SECTION_MARKERS[tab]).map((name) => {
    if (name === 'font') return `font: ${/<span>Size \(px\)<\/span><input[^>]*value="(\d+)"/.exec(body)?.[1]}`;
    const own = found(body, FIELD_MARKERS[name] ?? []);
    return own.length > 0 ? `${name}: ${own.join(' ')}` : name;
  });
}

function dialogOn(kind: string, tab: SettingsTab | null): string {
  opening.tab = tab;
  const anchors = Array.from({ length: anchorCountOf(kind) ?? 1 }, (_, i) => ({ utcMs: Date.UTC(2026, 0, 1 + i), price: 100 + i }));
  const noop = () => undefined;
  const html = renderIn('en', createElement(DrawingSettingsDialog, { drawing: testDrawing(kind, {}, { anchors }), engine: null, onUpdate: noop, onClose: noop, onDelete: noop }));
  opening.tab = null;
  return html;
}

const bodyOf = (html: string): string => html.slice(html.indexOf('<div class="ds-body"'), html.indexOf('<footer'));

function shownBy(kind: string): Shown {
  const opened = dialogOn(kind, null);
  const tabs = [...opened.matchAll(/<button type="button" class="ds-tab(?: active)?"[^>]*>([^<]*)<\/button>/g)].map((m) => m[1]!.toLowerCase() as SettingsTab);
  const first = /class="ds-tab active"[^>]*>([^<]*)</.exec(opened)![1]!.toLowerCase() as SettingsTab;
  const shown: Shown = { kind, tabs, first, style: [] };
  for (const tab of tabs) {
    if (tab === 'visibility') continue;
    shown[tab] = sectionsIn(bodyOf(dialogOn(kind, tab)), tab);
  }
  return shown;
}

// The family table's layout in the form the markup is read into.
function listedBy(kind: string): Shown {
  const layout: SettingsLayout = settingsLayout(kind);
  const detail = (name: string, fields: readonly string[]) => (fields.length > 0 ? `${name}: ${fields.join(' ')}` : name);
  const shown: Shown = {
    kind,
    tabs: layout.tabs,
    first: layout.first,
    style: layout.style.map((name) => (name === 'levels' ? detail(name, layout.levels) : name === 'line' ? detail(name, layout.lineLabel ? [layout.lineLabel] : []) : name)),
  };
  if (layout.inputs) shown.inputs = [layout.inputs === 'profile' ? detail('profile', layout.extendRight ? ['extendRight'] : []) : layout.inputs];
  if (layout.text.length > 0) shown.text = layout.text.map((name) => (name === 'font' ? `font: ${layout.textSize}` : name));
  if (layout.tabs.includes('coordinates')) shown.coordinates = layout.coordinates;
  return shown;
}

describe('each family of drawing kinds', () => {
  it.each(SHOWN)('$kind: the dialog shows its tabs and sections', (expected) => {
    expect(shownBy(expected.kind)).toEqual(expected);
  });

  it.each(SHOWN)('$kind: the family table lists them', (expected) => {
    expect(listedBy(expected.kind)).toEqual(expected);
  });

  // The engine's capabilities say which kinds have inputs, text, coordinates, a main
  // line, a fill and a sub-style of their own; the table must place every kind the same.
  it('places every kind of the chart engine as its capabilities say', () => {
    for (const kind of [...DRAWING_KINDS, 'NoSuchKind']) {
      const caps = toolCapabilities(kind);
      const layout = settingsLayout(kind);
      const tabs: SettingsTab[] = ['inputs', 'style', 'text', 'coordinates', 'visibility'];
      const expectedTabs = tabs.filter((tab) => (tab === 'inputs' ? caps?.inputs : tab === 'text' ? caps?.text : tab === 'coordinates' ? caps?.coordinates : true));
      expect(layout.tabs, kind).toEqual(expectedTabs);
      expect(layout.first, kind).toBe(isAnnotationKind(kind) && kind !== 'FlagMark' ? 'text' : caps?.inputs ? 'inputs' : 'style');
      expect(layout.style.includes('line'), kind).toBe(caps?.stroke === true && kind !== 'Rect');
      expect(layout.style.includes('fill'), kind).toBe(caps?.fill === true && kind !== 'Rect');
      expect(layout.style.includes('levels'), kind).toBe(caps?.levelEditor === true);
      expect(layout.style.includes('vwap') || layout.style.includes('profile'), kind).toBe(caps?.volumeStyle === true);
      expect(layout.style.at(-1), kind).toBe('objectActions');
    }
  });

  it('shows the visibility inputs on every kind', () => {
    for (const { kind } of SHOWN) {
      const body = bodyOf(dialogOn(kind, 'visibility'));
      expect(body.match(/data-unit="/g)).toHaveLength(6);
      expect(body).toContain('>ALL TIMEFRAMES</button>');
    }
  });
});
