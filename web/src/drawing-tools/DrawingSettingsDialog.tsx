// The settings dialog of one drawing: a header with its name, the tabs its family shows,
// the chosen tab's sections, the error line and the footer with the template menu. The
// state lives in useDrawingSettings; the sections come from the family table.

import type { ComponentType } from 'react';
import { Dialog } from '../components/Dialog';
import { CoordinatesTab } from './CoordinatesTab';
import { DrawingInputsPanel } from './DrawingInputsPanel';
import { StyleTab } from './StyleTab';
import { TemplateMenu } from './TemplateMenu';
import { TextTab } from './TextTab';
import { useDrawingSettings, type DrawingSettings, type DrawingSettingsDialogProps } from './use_drawing_settings';
import { VisibilityTab } from './VisibilityTab';
import type { SettingsTab } from './settings_logic';

export type { DrawingSettingsDialogProps, SettingsEngine } from './use_drawing_settings';

const TAB_LABELS: Record<SettingsTab, string> = {
  inputs: 'drawSettings.tabInputs',
  style: 'drawSettings.tabStyle',
  text: 'drawSettings.tabText',
  coordinates: 'drawSettings.tabCoordinates',
  visibility: 'drawSettings.tabVisibility',
};

function InputsTab({ s }: { s: DrawingSettings }) {
  return <DrawingInputsPanel drawing={s.working} change={s.setStyle} tickSize={s.tickSize()} layout={s.layout} tab="inputs" />;
}

const TAB_BODIES: Record<SettingsTab, ComponentType<{ s: DrawingSettings }>> = {
  inputs: InputsTab,
  style: StyleTab,
  text: TextTab,
  coordinates: CoordinatesTab,
  visibility: VisibilityTab,
};

export function DrawingSettingsDialog(props: DrawingSettingsDialogProps) {
  const s = useDrawingSettings(props);
  const Body = TAB_BODIES[s.tab];
  return (
    <Dialog onClose={s.close} onEscape={s.escape} backdropClassName="ds-backdrop" closeOnPress="pointerdown" className="ds-dialog" label={s.kindName} onSubmit={s.commit}>
      <SettingsHeader s={s} />
      <div className="ds-tabs" role="group" aria-label={s.t('drawSettings.drawingSettings')}>
        {s.layout.tabs.map((x) => (
          <button key={x} type="button" className={`ds-tab${s.tab === x ? ' active' : ''}`} aria-pressed={s.tab === x} onClick={() => s.chooseTab(x)}>
            {s.t(TAB_LABELS[x])}
          </button>
        ))}
      </div>
      <div className="ds-body" data-tab={s.tab}>
        <Body s={s} />
      </div>
      {s.alert && (
        <div className="ds-alert" role="alert">
          {s.alert}
        </div>
      )}
      <footer className="ds-foot">
        <TemplateMenu s={s} />
        <button type="button" className="qx-btn" onClick={s.close}>
          {s.t('drawSettings.cancel')}
        </button>
        <button type="submit" className="qx-btn active" disabled={s.stale || s.busy}>
          {s.t('drawSettings.done')}
        </button>
      </footer>
    </Dialog>
  );
}

function SettingsHeader({ s }: { s: DrawingSettings }) {
  const { t, working, kindName } = s;
  return (
    <header className="ds-head">
      {s.renaming ? (
        <input
          ref={s.nameRef}
          className="ds-name"
          aria-label={t('drawSettings.drawingName')}
          placeholder={kindName}
          value={working.name ?? ''}
          onChange={(e) => {
            const name = e.target.value;
            s.edit((w) => ({ ...w, name }));
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              s.setRenaming(false);
            }
          }}
          onBlur={() => s.setRenaming(false)}
        />
      ) : (
        <h2 className="ds-title">{working.name?.trim() || kindName}</h2>
      )}
      <button type="button" className="qx-icon-button" aria-label={t('drawSettings.drawingName')} onClick={() => s.setRenaming(true)}>
        ✎
      </button>
      <button type="button" className="qx-icon-button" aria-label={t('drawSettings.close')} onClick={s.close}>
        ×
      </button>
    </header>
  );
}
