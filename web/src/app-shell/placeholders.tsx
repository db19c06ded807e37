// Stand-ins for the dialogs, popovers and panels that the shell mounts but that other
// screens will supply: each takes the real component's properties, shows itself while
// open and closes through its close callback, so the shell's wiring is already the one
// the real screens will find.

import type { ReactNode } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';

function PendingFrame({ name, title, onClose, children }: { name: string; title: string; onClose: () => void; children?: ReactNode }) {
  const { t } = usePreferences();
  return (
    <Dialog
        onClose={onClose}
        modal={false}
        closeOnPress="pointerdown"
        className="qx-pending-dialog"
        label={title}
        data-placeholder={name}
        onPointerDown={(e) => e.stopPropagation()}>
        <div className="qx-pending-head">
          <strong>{title}</strong>
          <button type="button" className="qx-btn" aria-label={t('shell.close')} onClick={onClose}>
            ×
          </button>
        </div>
        {children}
    </Dialog>
  );
}

export type SourceMarket = 'ALL' | 'CRYPTO' | 'US' | 'CN' | 'BRIDGE';

// The dialogs and panels below load their code when first shown.
export { DataSourceManager, OnboardingDialog, PlanSidePanel, PlanWorkbench, PushChannelManager } from './on_demand_screens';
export { IndicatorsModal, SymbolSearchModal } from './on_demand_screens';
export type { DataSourceManagerProps } from '../data-sources/DataSourceManager';
export type { PushChannelManagerProps } from '../push/PushChannelManager';
export type { OnboardingDialogProps } from '../data-sources/OnboardingDialog';

export { ComparePopover, type ComparePopoverProps } from './ComparePopover';

export type { PlanDeskProps } from './PlanDesk';
export type { PlanWorkbenchProps } from '../plans/PlanWorkbench';

/** A side panel still to come (watchlist, object tree): its title and a close button. */
export function PendingSidePanel({ name, title, onCollapse }: { name: string; title: string; onCollapse: () => void }) {
  const { t } = usePreferences();
  return (
    <aside className="qx-side-panel" data-panel={name} aria-label={title}>
      <div className="qx-side-panel-head">
        <span>{title}</span>
        <button type="button" className="qx-btn" aria-label={t('shell.collapse')} onClick={onCollapse}>
          ×
        </button>
      </div>
    </aside>
  );
}

/** Any other dialog still to come: shown while open, closed by its close callback. */
export function PendingDialog({ open, name, title, onClose }: { open: boolean; name: string; title: string; onClose: () => void }) {
  if (!open) return null;
  return <PendingFrame name={name} title={title} onClose={onClose} />;
}

export type { IndicatorsModalProps } from '../indicators/IndicatorsModal';

export { WatchlistPanel, type WatchlistPanelProps } from '../watchlist/WatchlistPanel';
export type { SymbolSearchModalProps } from '../watchlist/SymbolSearchModal';
