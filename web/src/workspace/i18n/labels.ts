// Display names of the drawing kinds in both languages, as the rail, menus, object tree
// and settings dialog show them.

import { enDictionary } from './en';
import { zhDrawingKinds } from './parts/drawing_kinds.zh';
import { translate } from './translate';
import { zhDictionary } from './zh';

const KIND_PREFIX = 'drawKind.';

/** Each drawing kind's name in both languages, read from the dictionaries. */
export const drawingKindLabels: Readonly<Record<string, { readonly zh: string; readonly en: string }>> = Object.fromEntries(
  Object.keys(zhDrawingKinds).map((key) => [key.slice(KIND_PREFIX.length), { zh: translate('zh', key), en: translate('en', key) }]),
);

/** The kind's name in `locale`, or the kind itself when it has none there. */
export function drawingKindLabel(kind: string, locale: string): string {
  const entry = Object.hasOwn(drawingKindLabels, kind) ? drawingKindLabels[kind] : undefined;
  if (entry && (locale === 'zh' || locale === 'en')) return entry[locale];
  return kind;
}

/** The name of a link group ("NONE" reads as "Off" / "独立"). */
export function linkGroupLabel(group: string, locale: string): string {
  const dictionary: Readonly<Record<string, string>> = locale === 'en' ? enDictionary : zhDictionary;
  const key = `link.${group}`;
  return Object.hasOwn(dictionary, key) ? dictionary[key] : group;
}
