import { createElement } from 'react';
import { describe, expect, it } from 'vitest';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import { renderIn } from '../workspace/i18n/language_check';
import { IndicatorsModal } from './IndicatorsModal';

const noop = () => undefined;

function modal(catalog: readonly IndicatorMeta[], catalogFailed: boolean): string {
  return renderIn(
    'en',
    createElement(IndicatorsModal, {
      open: true,
      onClose: noop,
      catalog,
      catalogFailed,
      onRetryCatalog: noop,
      customIndicators: [],
      activeIndicators: [{ instanceId: 'e', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } }],
      onAddIndicator: noop,
      onApplyTemplate: noop,
      onEditIndicator: noop,
    }),
  );
}

describe('the built-in tab and the core catalog', () => {
  it.each([
    { name: 'waits for the catalog', catalog: [], failed: false, note: 'Loading indicators...', retry: false, rows: 0 },
    { name: 'offers a retry when the load failed', catalog: [], failed: true, note: 'Could not load the indicator list', retry: true, rows: 0 },
    { name: 'lists the catalog once it arrived', catalog: fixtureCatalog, failed: false, note: null, retry: false, rows: fixtureCatalog.length },
    { name: 'keeps listing it when a later load failed', catalog: fixtureCatalog, failed: true, note: null, retry: false, rows: fixtureCatalog.length },
  ])('$name', ({ catalog, failed, note, retry, rows }) => {
    const html = modal(catalog, failed);
    for (const text of ['Loading indicators...', 'Could not load the indicator list']) expect(html.includes(text)).toBe(text === note);
    expect(html.includes('>Retry</button>')).toBe(retry);
    expect(html.match(/class="qx-ind-row"/g)?.length ?? 0).toBe(rows);
    // The pane's own instances are listed whatever the catalog.
    expect(html).toContain('data-instance="e"');
    expect(html).not.toContain('No matching indicators');
  });
});
