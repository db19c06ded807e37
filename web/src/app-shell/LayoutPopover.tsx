// The layout popover of the top bar: grid presets, the active pane's link group and
// sync flags, the open windows, and the saved workspaces. It holds no state but the name
// being typed and why its last save was refused: the name stays until a save takes it,
// and the refusal stays under it, as the dialogs keep theirs, until the name changes or
// a save goes through. The presets, link group and flags change the workspace store
// directly; windows and saved workspaces are the shell's, reached through the callbacks.

import { useEffect, useRef, useState } from 'react';
import { LINK_GROUPS, linkGroupStyles } from '../../chart-engine/domain';
import { Popover } from '../components/Popover';
import { coreFailureText, type CoreFailure } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import { PANE_COUNT_KEYS, translateCount } from '../workspace/i18n/translate';
import type { WindowInfo } from '../model/records';
import { LAYOUT_PRESET_LIST } from './key_maps';
import { useWorkspace, useWorkspaceDispatch } from '../state/use_workspace';
import type { SyncFlag } from '../state/workspace_ops';
import type { WorkspaceLayoutRecord } from '../state/workspace_storage';
import { selectActivePane, selectActiveTab, selectPaneCount } from '../state/workspace_store';
import './keyboard.css';
import type { LinkGroup } from '../../chart-engine/domain';

export interface LayoutPopoverProps {
  open: boolean;
  layouts: readonly WorkspaceLayoutRecord[];
  openWindows: readonly WindowInfo[];
  onClose: () => void;
  /** Saves the workspace under `name`: null once saved, else why the core refused it. */
  onSaveWorkspace: (name: string) => Promise<CoreFailure | null>;
  onLoadWorkspace: (layout: WorkspaceLayoutRecord) => void;
  onDeleteWorkspace: (id: string) => void;
  onOpenDetachedWindow: () => void;
  onFocusWindow: (label: string) => void;
  onCloseDetachedWindow: (label: string) => void;
}

const FLAGS: readonly { flag: SyncFlag; labelKey: string }[] = [
  { flag: 'syncSymbol', labelKey: 'settings.syncSymbol' },
  { flag: 'syncCrosshair', labelKey: 'settings.syncCrosshair' },
  { flag: 'syncTimeframe', labelKey: 'settings.syncTimeframe' },
  { flag: 'syncViewport', labelKey: 'settings.syncViewport' },
];

function LinkIcon({ group }: { group: LinkGroup }) {
  const color = linkGroupStyles[group].color;
  return (
    <svg width="14" height="14" viewBox="0 0 18 18" fill="none" stroke={color} strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
      {group === 'NONE' ? (
        <path d="M7.5 5.5l1-1a3 3 0 0 1 4.2 4.2l-1 1M10.5 12.5l-1 1a3 3 0 0 1-4.2-4.2l1-1M4 4l10 10" />
      ) : (
        <path d="M7.8 10.2a3 3 0 0 0 4.2 0l2-2a3 3 0 0 0-4.2-4.2l-.8.8M10.2 7.8a3 3 0 0 0-4.2 0l-2 2a3 3 0 0 0 4.2 4.2l.8-.8" />
      )}
    </svg>
  );
}

export function LayoutPopover(p: LayoutPopoverProps) {
  const { t, locale } = usePreferences();
  const [name, setName] = useState('');
  const [refused, setRefused] = useState<CoreFailure | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const { open, onClose } = p;
  const pane = useWorkspace(selectActivePane);
  const paneCount = useWorkspace(selectPaneCount);
  const activeLayoutId = useWorkspace((s) => selectActiveTab(s).activeLayoutId ?? null);
  const dispatch = useWorkspaceDispatch();

  if (!open) return null;
  const save = () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    void p.onSaveWorkspace(trimmed).then((failure) => {
      if (!mounted.current) return;
      setRefused(failure);
      // A refused name stays to be mended; a saved one leaves the field for the next.
      if (failure === null) setName((typed) => (typed.trim() === trimmed ? '' : typed));
    });
  };

  return (
    // The shell's key handler closes it on Escape in its own order; the frame's Escape
    // serves when the handler leaves the key (the focus in the name field).
    <Popover className="qx-layout-popover" label={t('topbar.layout')} anchor={() => document.querySelector('.qx-layout-pill')} escapeAfterContent onClose={onClose}>
      <section className="qx-layout-section" data-section="presets">
        <div className="qx-layout-head">
          <span>{t('settings.gridPresets')}</span>
          <span className="qx-layout-hint">{translateCount(locale, PANE_COUNT_KEYS, paneCount)}</span>
        </div>
        <div className="qx-layout-presets">
          {LAYOUT_PRESET_LIST.map((preset) => (
            <button
              key={preset.id}
              type="button"
              className="qx-layout-item"
              data-preset={preset.id}
              onClick={() => {
                dispatch({ type: 'tab/applyPreset', preset: preset.id });
                onClose();
              }}>
              <span>{t(preset.labelKey)}</span>
              <kbd className="qx-kbd">{preset.hint}</kbd>
            </button>
          ))}
        </div>
      </section>

      {pane && (
        <section className="qx-layout-section" data-section="link">
          <div className="qx-layout-head">{t('settings.activeLinkGroup')}</div>
          <div className="qx-layout-links">
            {LINK_GROUPS.map((group) => (
              <button
                key={group}
                type="button"
                className="qx-layout-item qx-layout-link"
                data-link-group={group}
                aria-pressed={pane.linkGroup === group}
                onClick={() => dispatch({ type: 'pane/linkGroup', paneId: pane.paneId, linkGroup: group })}>
                <LinkIcon group={group} />
                <span>{t(`link.${group}`)}</span>
              </button>
            ))}
          </div>
          {pane.linkGroup !== 'NONE' && (
            <div className="qx-layout-flags">
              {FLAGS.map(({ flag, labelKey }) => (
                <label key={flag}>
                  <input type="checkbox" data-flag={flag} checked={pane[flag] === true} onChange={() => dispatch({ type: 'pane/toggleSync', paneId: pane.paneId, flag })} />
                  {t(labelKey)}
                </label>
              ))}
            </div>
          )}
        </section>
      )}

      <section className="qx-layout-section" data-section="windows">
        <div className="qx-layout-head">{t('settings.multiScreen')}</div>
        <button
          type="button"
          className="qx-layout-item qx-layout-detach"
          onClick={() => {
            p.onOpenDetachedWindow();
            onClose();
          }}>
          {t('settings.detachWindow')}
        </button>
        <div className="qx-layout-windows">
          {p.openWindows.map((w) => (
            <div key={w.label} className="qx-layout-row" data-window={w.label}>
              <button type="button" className="qx-layout-item" onClick={() => p.onFocusWindow(w.label)}>
                <span className="qx-tag">{t(w.isMain ? 'settings.windowMain' : 'settings.windowExt')}</span>
                <span className="qx-layout-row-title">{w.title}</span>
              </button>
              {!w.isMain && (
                <button
                  type="button"
                  className="qx-layout-x qx-layout-close-window"
                  title={t('settings.closeDetached')}
                  aria-label={t('settings.closeDetached')}
                  onClick={() => p.onCloseDetachedWindow(w.label)}>
                  ×
                </button>
              )}
            </div>
          ))}
        </div>
      </section>

      <section className="qx-layout-section" data-section="workspaces">
        <div className="qx-layout-head">{t('settings.savedWorkspaces')}</div>
        <div className="qx-layout-save">
          <input
            value={name}
            placeholder={t('settings.savePlaceholder')}
            onChange={(e) => {
              setName(e.target.value);
              setRefused(null);
            }}
            aria-invalid={refused !== null}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing && e.keyCode !== 229) save();
            }}
          />
          <button type="button" className="qx-layout-item qx-layout-save-button" style={{ width: 'auto' }} onClick={save}>
            {t('settings.save')}
          </button>
        </div>
        {refused && (
          <div className="qx-layout-refused" role="alert">
            {coreFailureText(refused, t)}
          </div>
        )}
        {p.layouts.length === 0 ? (
          <div className="qx-layout-empty">{t('settings.noWorkspaces')}</div>
        ) : (
          <div className="qx-layout-windows">
            {p.layouts.map((layout) => (
              <div key={layout.id} className="qx-layout-row" data-layout={layout.id}>
                <button
                  type="button"
                  className="qx-layout-item"
                  onClick={() => {
                    p.onLoadWorkspace(layout);
                    onClose();
                  }}>
                  <span className="qx-layout-row-title">{layout.name}</span>
                  {layout.id === activeLayoutId && <span className="qx-tag">{t('settings.current')}</span>}
                </button>
                <button
                  type="button"
                  className="qx-layout-x"
                  title={t('settings.deleteWorkspace')}
                  aria-label={t('settings.deleteWorkspace')}
                  onClick={() => p.onDeleteWorkspace(layout.id)}>
                  ×
                </button>
              </div>
            ))}
          </div>
        )}
      </section>
    </Popover>
  );
}
