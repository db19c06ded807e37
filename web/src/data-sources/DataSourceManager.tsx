// The data-source manager: every market-data provider of the core with its endpoints
// and their health, switched on and off, given tokens, preferred for charts, extended
// by custom APIs and local bridges, and the application-wide proxy. It keeps no
// settings of its own: each change is a command, after which the statuses are read again
// (use_source_manager); this file lays out the frame and the pane of the chosen tab.

import { useRef } from 'react';
import { UsKeyGuide } from '../push/UsKeyGuide';
import { Dialog } from '../components/Dialog';
import { BridgePane } from './BridgeSetup';
import { ManagerBanners, ManagerHeader, ManagerNav } from './ManagerFrame';
import { CryptoPane, MarketPane, OverviewPane } from './SourcePanes';
import type { SourceTab } from './source_model';
import { useSourceManager, type SourceManager } from './use_source_manager';
import './data_sources.css';

export interface DataSourceManagerProps {
  open: boolean;
  initialMarket: SourceTab | string;
  onClose: () => void;
  /** Reloads the host's symbol list; true when the action switched a source on. */
  onChanged: (enabledSomething: boolean) => void;
}

/** Mounted only while open, so every opening starts fresh. */
export function DataSourceManager(props: DataSourceManagerProps) {
  if (!props.open) return null;
  return <ManagerDialog {...props} />;
}

function ManagerDialog({ initialMarket, onClose, onChanged }: DataSourceManagerProps) {
  const m = useSourceManager({ initialMarket, onChanged });
  const { t } = m;
  // Escape and a press outside close the dialog, unless the key guide is open over it.
  const guideRef = useRef(m.guide);
  guideRef.current = m.guide;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  return (
    <Dialog
      onClose={() => closeRef.current()}
      canClose={() => guideRef.current === null}
      backdropClassName="qx-ds-backdrop"
      closeOnPress="pointerdown"
      over={m.guide !== null && <UsKeyGuide initialSection={m.guide} onClose={() => m.setGuide(null)} onConfigureProvider={m.configureFromGuide} />}
      className="qx-sources-modal qx-ds-modal"
      labelledBy="qx-ds-title"
      onPointerDown={stop}
      onMouseDown={stop}
      onKeyDown={stop}>
      <ManagerHeader m={m} onClose={onClose} />
      <div className="qx-ds-body">
        <ManagerNav m={m} />
        <div className="qx-ds-content" role="tabpanel" data-tab={m.tab}>
          <ManagerBanners m={m} />
          <TabPane m={m} />
        </div>
      </div>
      <footer className="qx-ds-footer">
        <p>{t('sources.footerNote')}</p>
        <button type="button" className="qx-btn qx-ds-primary" onClick={onClose}>
          {t('sources.done')}
        </button>
      </footer>
    </Dialog>
  );
}

function TabPane({ m }: { m: SourceManager }) {
  const { tab, views } = m;
  if (!views) return <p className="qx-ds-loading">{m.t('sources.loading')}</p>;
  if (tab === 'ALL') return <OverviewPane m={m} />;
  if (tab === 'CRYPTO') return <CryptoPane m={m} />;
  if (tab === 'US' || tab === 'CN') return <MarketPane m={m} market={tab} />;
  return (
    <BridgePane
      rows={views.bridgeRows}
      rowHandlers={m.rowHandlers}
      form={m.bridgeForm}
      onForm={m.setBridgeForm}
      disabled={m.locked}
      busyKey={m.busyKey}
      savedPath={m.savedPath}
      onConnect={(market, url, token) => void m.add(market, url, token, null)}
      onSaveScript={() => void m.saveScript()}
      onRevealScript={m.revealScript}
    />
  );
}
