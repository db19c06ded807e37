// The shortcuts dialog: the window's keys in three columns. Escape and "?" close it
// through the window key handler (which also knows "?"); the backdrop and its own button
// close it here.

import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import { SHORTCUT_TABLE, type ShortcutColumn } from './key_maps';
import './keyboard.css';

const COLUMNS: readonly { id: ShortcutColumn; titleKey: string }[] = [
  { id: 'nav', titleKey: 'shortcuts.nav' },
  { id: 'draw', titleKey: 'shortcuts.draw' },
  { id: 'layout', titleKey: 'shortcuts.layout' },
];

export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = usePreferences();
  if (!open) return null;
  return (
    <Dialog onClose={onClose} onEscape={null} className="qx-shortcuts" label={t('shortcuts.title')} onMouseDown={(e) => e.stopPropagation()}>
        <div className="qx-shortcuts-head">
          <span>{t('shortcuts.title')}</span>
          <button type="button" className="qx-kbd qx-shortcuts-close" onClick={onClose}>
            ESC
          </button>
        </div>
        <div className="qx-shortcuts-cols">
          {COLUMNS.map((col) => (
            <section key={col.id} className="qx-shortcuts-col" data-column={col.id}>
              <h3>{t(col.titleKey)}</h3>
              {SHORTCUT_TABLE.filter((r) => r.column === col.id).map((r) => (
                <div key={r.keys} className="qx-shortcut-row">
                  <kbd className="qx-kbd">{r.keys}</kbd>
                  <span>{t(r.textKey)}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
    </Dialog>
  );
}
