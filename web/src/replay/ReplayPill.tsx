// The top bar's Replay pill: enters bar replay, or leaves it while it runs.

import { usePreferences } from '../workspace/i18n/preferences';

export function ReplayPill({ active, onToggle }: { active: boolean; onToggle: () => void }) {
  const { t } = usePreferences();
  return (
    <button
      type="button"
      className={`qx-topbar-pill qx-replay-pill${active ? ' active' : ''}`}
      title={t('replay.pillTooltip')}
      aria-label={t('replay.pillLabel')}
      aria-pressed={active}
      onClick={onToggle}>
      <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
        <path d="M6 2 2 6l4 4M10 2 6 6l4 4" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <span className="qx-topbar-word">{t('replay.pill')}</span>
    </button>
  );
}
