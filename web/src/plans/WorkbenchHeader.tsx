// The workbench's header: the symbol, the plan's name, the long/short switch, the account
// chip that opens the account drawer, and the close button.

import { parseSymbolId } from '../../chart-engine/domain';
import type { Translate } from '../workspace/i18n/translate';
import { formatEquity } from './plan_format';
import type { PlanAccount, TradePlan } from '../model/plans';

function symbolPill(symbol: string): string {
  try {
    const { code, exchange } = parseSymbolId(symbol);
    return `${code} · ${exchange}`;
  } catch {
    return symbol;
  }
}

export interface WorkbenchHeaderProps {
  t: Translate;
  plan: TradePlan;
  account: PlanAccount;
  busy: boolean;
  drawerOpen: boolean;
  edit: (change: (p: TradePlan) => TradePlan) => void;
  onToggleDrawer(): void;
  onClose(): void;
}

export function WorkbenchHeader({ t, plan, account, busy, drawerOpen, edit, onToggleDrawer, onClose }: WorkbenchHeaderProps) {
  return (
    <header className="pw-header">
      <div className="pw-header-left">
        <span className="pw-symbol-pill">{symbolPill(plan.scope.symbol)}</span>
        <input
          className="pw-name-input"
          form="pw-form"
          required
          aria-label={t('planWorkbench.planName')}
          placeholder={t('planWorkbench.namePlaceholder')}
          value={plan.name}
          disabled={busy}
          onChange={(e) => {
            const name = e.target.value;
            edit((p) => ({ ...p, name }));
          }}
        />
      </div>
      <div className="pw-header-right">
        <div className="pw-segmented pw-side-toggle" role="group" aria-label={t('planWorkbench.direction')}>
          {(['LONG', 'SHORT'] as const).map((side) => (
            <button
              key={side}
              type="button"
              className={plan.side === side ? 'active' : ''}
              aria-pressed={plan.side === side}
              disabled={busy}
              onClick={() => edit((p) => ({ ...p, side }))}>
              {side === 'LONG' ? t('planWorkbench.long') : t('planWorkbench.short')}
            </button>
          ))}
        </div>
        <button
          type="button"
          className={`pw-account-chip${drawerOpen ? ' active' : ''}`}
          title={t('planWorkbench.accountTooltip')}
          aria-expanded={drawerOpen}
          onClick={onToggleDrawer}>
          {t('planWorkbench.accountPill', { equity: formatEquity(account.equity), currency: account.currency })}
        </button>
        <button type="button" className="plan-close" aria-label={t('planWorkbench.close')} onClick={onClose}>
          ×
        </button>
      </div>
    </header>
  );
}
