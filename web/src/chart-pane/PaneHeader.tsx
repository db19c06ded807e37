// The header row of a pane in a multi-pane tab (link picker, symbol, interval, status
// dot, maximise and the pane actions) and the link picker itself, which moves into the
// readout bar of a single-pane tab.

import { useEffect, useRef, useState } from 'react';
import { linkGroupStyles, LINK_GROUPS, type LinkGroup } from '../../chart-engine/domain';
import { Popover } from '../components/Popover';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolbarPopover } from '../workspace/toolbar_popover';
import { isTimeframeSupported } from '../model/timeframe_support';
import { linkTooltip, symbolVenueLabel } from './pane_format';
import { PaneIntervalSelect } from './TimeframeStrip';

export const CLOSE_LINK_POPOVERS = 'qx-close-link-popovers';

export function LinkIcon({ group, linked, size = 13 }: { group: string; linked: boolean; size?: number }) {
  const color = linkGroupStyles[group as LinkGroup]?.color ?? linkGroupStyles.NONE.color;
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke={color} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {linked ? (
        <g strokeWidth={1.7}>
          <path d="M6.5 9.5l3-3" />
          <path d="M7.2 4.6l1.1-1.1a2.6 2.6 0 013.7 3.7l-1.1 1.1" />
          <path d="M8.8 11.4l-1.1 1.1a2.6 2.6 0 01-3.7-3.7l1.1-1.1" />
        </g>
      ) : (
        <g strokeWidth={1.55}>
          <path d="M9.2 3.9l.6-.6a2.4 2.4 0 013.4 3.4l-.6.6" />
          <path d="M6.8 12.1l-.6.6a2.4 2.4 0 01-3.4-3.4l.6-.6" />
          <path d="M2 2l12 12" opacity={0.72} />
        </g>
      )}
    </svg>
  );
}

export interface LinkPickerProps {
  paneId: string;
  group: string;
  syncSymbol?: boolean;
  syncCrosshair?: boolean;
  syncTimeframe?: boolean;
  syncViewport?: boolean;
  compact?: boolean;
  onChangeLinkGroup: (paneId: string, group: LinkGroup) => void;
  onToggleSync: (paneId: string, flag: 'syncSymbol' | 'syncCrosshair' | 'syncTimeframe' | 'syncViewport') => void;
}

export function LinkPicker(p: LinkPickerProps) {
  const { t } = usePreferences();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement>(null);
  const style = linkGroupStyles[p.group as LinkGroup] ?? linkGroupStyles.NONE;
  const none = p.group === 'NONE';

  useEffect(() => {
    const onClose = (e: Event) => {
      if ((e as CustomEvent).detail !== p.paneId) setOpen(false);
    };
    window.addEventListener(CLOSE_LINK_POPOVERS, onClose);
    return () => window.removeEventListener(CLOSE_LINK_POPOVERS, onClose);
  }, [p.paneId]);

  const toggle = () => {
    if (!open) window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: p.paneId }));
    setOpen(!open);
  };
  const flags: [keyof Pick<LinkPickerProps, 'syncSymbol' | 'syncCrosshair' | 'syncTimeframe' | 'syncViewport'>, string][] = [
    ['syncSymbol', 'settings.syncSymbol'],
    ['syncCrosshair', 'settings.syncCrosshair'],
    ['syncTimeframe', 'settings.syncTimeframe'],
    ['syncViewport', 'settings.syncViewport'],
  ];
  return (
    <span className={`qx-link-picker${p.compact ? ' compact' : ''}`} ref={root} onPointerDown={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="qx-link-badge"
        data-group={p.group}
        title={linkTooltip(p.group, p, t)}
        aria-label={linkTooltip(p.group, p, t)}
        aria-expanded={open}
        style={{
          borderColor: none ? 'var(--qx-link-off-border)' : style.color,
          background: none ? 'var(--qx-link-off-bg)' : style.bg,
        }}
        onClick={toggle}>
        <LinkIcon group={p.group} linked={!none} size={p.compact ? 11.5 : 12.5} />
      </button>
      {open && (
        <Popover className="qx-link-popover" label={t('link.popoverTitle')} anchor={() => root.current} onClose={() => setOpen(false)}>
          <div className="qx-link-popover-title">{t('link.popoverTitle')}</div>
          <div className="qx-link-swatches">
            {LINK_GROUPS.map((g) => (
              <button
                key={g}
                type="button"
                className={`qx-link-swatch${g === p.group ? ' active' : ''}`}
                aria-pressed={g === p.group}
                data-group={g}
                onClick={() => {
                  p.onChangeLinkGroup(p.paneId, g);
                  if (g === 'NONE') setOpen(false);
                }}>
                <LinkIcon group={g} linked={g !== 'NONE'} />
                <span>{t(`link.${g}`)}</span>
              </button>
            ))}
          </div>
          {!none &&
            flags.map(([flag, key]) => (
              <label key={flag} className="qx-link-flag">
                <input type="checkbox" checked={p[flag] === true} onChange={() => p.onToggleSync(p.paneId, flag)} />
                {t(key)}
              </label>
            ))}
        </Popover>
      )}
    </span>
  );
}

const DOT: Readonly<Record<string, string>> = { LIVE: 'live', POLL: 'live', QUIET: 'quiet', SIM: 'sim', ERROR: 'err', STALE: 'err' };

export interface PaneHeaderProps extends Omit<LinkPickerProps, 'compact'> {
  symbolId: string;
  timeframe: string;
  status: string;
  maximized: boolean;
  onOpenSymbolSearch: (paneId: string) => void;
  onChangeTimeframe: (paneId: string, timeframe: string) => void;
  onToggleMaximize: (paneId: string) => void;
  onOpenIndicators: (paneId: string) => void;
  onSplit: (paneId: string, direction: 'HORIZONTAL' | 'VERTICAL') => void;
  onDetachWindow: (paneId: string) => void;
  onClosePane: (paneId: string) => void;
}

export function PaneHeader(p: PaneHeaderProps) {
  const { t, locale } = usePreferences();
  const [market = '', exchange = ''] = p.symbolId.split(':');
  const code = p.symbolId.split(':')[2] ?? p.symbolId;
  const dot = DOT[p.status];
  return (
    <div className="qx-pane-header">
      <div className="qx-pane-header-left">
        <LinkPicker {...p} />
        <button type="button" className="qx-pane-symbol" title={t('pane.switchSymbol')} onClick={() => p.onOpenSymbolSearch(p.paneId)}>
          <span className={`qx-tag qx-tag-${market.toLowerCase()}`}>{market}</span>
          <span className="qx-pane-symbol-code">{code}</span>
          {market === 'CRYPTO' && exchange && <span className="qx-pane-venue">{symbolVenueLabel(p.symbolId, locale)}</span>}
        </button>
        <PaneIntervalSelect
          activeTimeframe={p.timeframe}
          allowed={(tf) => isTimeframeSupported(p.symbolId, tf)}
          onSelect={(tf) => p.onChangeTimeframe(p.paneId, tf)}
        />
      </div>
      <div className="qx-pane-header-right">
        <span className={`qx-dot${dot ? ` ${dot}` : ''}`} title={`${t('pane.feedChannel')}: ${p.status}`} />
        <button
          type="button"
          className={`qx-pane-max${p.maximized ? ' active' : ''}`}
          title={t('pane.maximize')}
          aria-label={t('pane.maximize')}
          onClick={() => p.onToggleMaximize(p.paneId)}>
          <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
            {p.maximized ? <path d="M4 1v3H1M8 1v3h3M4 11V8H1M8 11V8h3" /> : <path d="M1 4V1h3M11 4V1H8M1 8v3h3M11 8v3H8" />}
          </svg>
        </button>
        <ToolbarPopover label={t('pane.actions')} icon={<Icon name="more" size={14} />} className="qx-icon-button qx-pane-act-btn">
          <button type="button" onClick={() => p.onOpenIndicators(p.paneId)}>
            {t('pane.indicators')}
          </button>
          <button type="button" onClick={() => p.onSplit(p.paneId, 'HORIZONTAL')}>
            {t('pane.splitRight')}
          </button>
          <button type="button" onClick={() => p.onSplit(p.paneId, 'VERTICAL')}>
            {t('pane.splitDown')}
          </button>
          <button type="button" onClick={() => p.onDetachWindow(p.paneId)}>
            {t('pane.detach')}
          </button>
          <button type="button" onClick={() => p.onClosePane(p.paneId)}>
            {t('pane.close')}
          </button>
        </ToolbarPopover>
      </div>
    </div>
  );
}
