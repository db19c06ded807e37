// What a new tab shows until the user fills it: the saved workspaces as cards with a
// small preview, the grid presets, a symbol search and a copy of the previous tab.

import { useMemo, useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { PANE_COUNT_KEYS, translateCount } from '../workspace/i18n/translate';
import { symbolCode } from '../state/compare_symbols';
import { formatSavedAt, workspaceSummary } from './tab_titles';
import {
  computeTileLayout,
  GRID_PRESETS,
  leafPaneIds,
  parseWorkspace,
  type GridPresetId,
  type Workspace,
} from '../state/workspace_model';
import type { WorkspaceLayoutRecord } from '../state/workspace_storage';
import { useWorkspace, useWorkspaceDispatch } from '../state/use_workspace';
import { selectHasPreviousTab } from '../state/workspace_store';

export interface NewTabPageProps {
  layouts: readonly WorkspaceLayoutRecord[];
  onSelectWorkspace: (layout: WorkspaceLayoutRecord) => void;
  onDeleteWorkspace: (id: string) => void;
  onOpenSymbolSearch: () => void;
}

export const NEW_TAB_PRESETS: readonly GridPresetId[] = ['1', '2H', '2V', '4', '6', '8'];

/** Cards get a filter field once there are more saved layouts than this. */
const FILTER_FROM = 4;
/** A preview names its panes' codes up to this many panes. */
const PREVIEW_CODES_UP_TO = 4;

interface CardModel {
  layout: WorkspaceLayoutRecord;
  workspace: Workspace | null;
  paneCount: number;
  summary: string;
}

function WorkspacePreview({ workspace }: { workspace: Workspace | null }) {
  if (!workspace) {
    return (
      <div className="qx-nt-preview">
        <div className="qx-nt-preview-pane" style={{ left: 2, top: 2, width: 'calc(100% - 4px)', height: 'calc(100% - 4px)' }} />
      </div>
    );
  }
  const { paneRects } = computeTileLayout(workspace.root, null);
  const ids = leafPaneIds(workspace.root);
  const withCodes = ids.length <= PREVIEW_CODES_UP_TO;
  const p = (v: number) => (v * 100).toFixed(2);
  return (
    <div className="qx-nt-preview">
      {ids.map((id) => {
        const r = paneRects[id];
        if (!r) return null;
        return (
          <div
            key={id}
            className="qx-nt-preview-pane"
            style={{
              left: `calc(${p(r.x)}% + 2px)`,
              top: `calc(${p(r.y)}% + 2px)`,
              width: `calc(${p(r.w)}% - 4px)`,
              height: `calc(${p(r.h)}% - 4px)`,
            }}>
            {withCodes && <span className="qx-nt-preview-code">{symbolCode(workspace.panes[id].symbolId)}</span>}
          </div>
        );
      })}
    </div>
  );
}

function PresetIcon({ preset }: { preset: GridPresetId }) {
  const { columns, rows } = GRID_PRESETS[preset];
  return (
    <span
      className="qx-nt-preset-icon"
      aria-hidden="true"
      style={{ gridTemplateColumns: `repeat(${columns}, 1fr)`, gridTemplateRows: `repeat(${rows}, 1fr)` }}>
      {Array.from({ length: columns * rows }, (_, i) => (
        <span key={i} className="qx-nt-preset-cell" />
      ))}
    </span>
  );
}

export function NewTabPage({ layouts, onSelectWorkspace, onDeleteWorkspace, onOpenSymbolSearch }: NewTabPageProps) {
  const { t, locale } = usePreferences();
  const hasPreviousTab = useWorkspace(selectHasPreviousTab);
  const dispatch = useWorkspaceDispatch();
  const onStartPreset = (preset: GridPresetId) => dispatch({ type: 'tab/startPreset', preset });
  const onDuplicatePrevious = () => dispatch({ type: 'tab/duplicatePrevious' });
  const [filter, setFilter] = useState('');

  const cards: CardModel[] = useMemo(
    () =>
      [...layouts]
        .sort((a, b) => (b.updatedAtMs || 0) - (a.updatedAtMs || 0))
        .map((layout) => {
          const workspace = parseWorkspace(layout.payloadJson);
          return workspace
            ? { layout, workspace, paneCount: leafPaneIds(workspace.root).length, summary: workspaceSummary(workspace) }
            : { layout, workspace: null, paneCount: 1, summary: '' };
        }),
    [layouts],
  );
  const showFilter = layouts.length > FILTER_FROM;
  const needle = showFilter ? filter.trim().toLowerCase() : '';
  const shown = needle
    ? cards.filter((c) => c.layout.name.toLowerCase().includes(needle) || c.summary.toLowerCase().includes(needle))
    : cards;

  return (
    <div className="qx-newtab-page">
      <div className="qx-newtab-hero">
        <div className="qx-newtab-brand">
          <img src="/orvex-icon.png" alt="" width={28} height={28} />
          <span>Orvex</span>
        </div>
        <h1>{t('newTab.title')}</h1>
        <p>{t('newTab.subtitle')}</p>
        <div className="qx-newtab-actions">
          <button type="button" className="qx-btn qx-newtab-open-symbol" onClick={onOpenSymbolSearch}>
            {t('newTab.openSymbol')}
            <span className="qx-kbd">⌘K</span>
          </button>
          {hasPreviousTab && (
            <button type="button" className="qx-btn qx-newtab-duplicate" onClick={onDuplicatePrevious}>
              {t('newTab.duplicatePrev')}
            </button>
          )}
        </div>
      </div>

      <section className="qx-newtab-section qx-newtab-saved">
        <div className="qx-newtab-section-head">
          <h2>
            {t('newTab.savedTemplates')} <span className="qx-newtab-count">{layouts.length}</span>
          </h2>
          {showFilter && (
            <input
              className="qx-newtab-filter"
              type="search"
              value={filter}
              placeholder={t('newTab.filterPlaceholder')}
              aria-label={t('newTab.filterPlaceholder')}
              onChange={(e) => setFilter(e.target.value)}
            />
          )}
        </div>
        {layouts.length === 0 ? (
          <div className="qx-newtab-empty">
            <strong>{t('newTab.noTemplatesTitle')}</strong>
            <span>{t('newTab.noTemplatesHint')}</span>
          </div>
        ) : shown.length === 0 ? (
          <div className="qx-newtab-empty">{t('newTab.noMatch')}</div>
        ) : (
          <div className="qx-newtab-grid">
            {shown.map((c) => {
              const saved = formatSavedAt(c.layout.updatedAtMs, locale);
              return (
                <div
                  key={c.layout.id}
                  className="qx-nt-card"
                  role="button"
                  tabIndex={0}
                  data-layout-id={c.layout.id}
                  onClick={() => onSelectWorkspace(c.layout)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' || e.key === ' ') {
                      e.preventDefault();
                      onSelectWorkspace(c.layout);
                    }
                  }}>
                  <WorkspacePreview workspace={c.workspace} />
                  <div className="qx-nt-card-main">
                    <span className="qx-nt-card-name" title={c.layout.name}>
                      {c.layout.name}
                    </span>
                    <span className="qx-nt-card-badge">{translateCount(locale, PANE_COUNT_KEYS, c.paneCount)}</span>
                  </div>
                  {c.summary && (
                    <div className="qx-nt-card-meta" title={c.summary}>
                      {c.summary}
                    </div>
                  )}
                  {saved && <div className="qx-nt-card-time">{saved}</div>}
                  <button
                    type="button"
                    className="qx-nt-card-del"
                    title={t('settings.deleteWorkspace')}
                    aria-label={t('settings.deleteWorkspace')}
                    onClick={(e) => {
                      e.stopPropagation();
                      onDeleteWorkspace(c.layout.id);
                    }}>
                    ×
                  </button>
                </div>
              );
            })}
          </div>
        )}
      </section>

      <section className="qx-newtab-section qx-newtab-quick">
        <h2>{t('newTab.quickStart')}</h2>
        <div className="qx-nt-preset-row">
          {NEW_TAB_PRESETS.map((preset) => (
            <button
              key={preset}
              type="button"
              className="qx-nt-preset-card"
              data-preset={preset}
              onClick={() => onStartPreset(preset)}>
              <PresetIcon preset={preset} />
              <span className="qx-nt-preset-label">{t(`settings.preset${preset}`)}</span>
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
