// The workbench's account drawer, its collapsed monitoring settings and the notes it
// shows for a stored plan (missing drawings, a feed that is not running normally).

import { parseSymbolId } from '../../chart-engine/domain';
import type { Translate } from '../workspace/i18n/translate';
import { isTimeframeSupported } from '../model/timeframe_support';
import { storedFeedNote } from './feed_status';
import { planRuleDigest } from './plan_helpers';
import type { PlanAccount, PlanRecord, Sound, TradePlan } from '../model/plans';
import {
  changeSymbol,
  changeTimeframe,
  CURRENCIES,
  inputNumber,
  numberText,
  sessionChoiceLabel,
  sessionChoices,
  symbolChoices,
  timeframeChoices,
  type WorkbenchSeed,
} from './workbench_logic';

const pill = (symbol: string): string => {
  try {
    const { code, exchange } = parseSymbolId(symbol);
    return `${code} · ${exchange}`;
  } catch {
    return symbol;
  }
};

export function WorkbenchAccountDrawer(p: {
  account: PlanAccount;
  t: Translate;
  savedHint: string;
  onChange: (next: PlanAccount) => void;
  onSaveDefault: () => void;
}) {
  const { t } = p;
  const { account } = p;
  return (
    <div className="pw-account-drawer">
      <label className="pw-field">
        <span>{t('planSettings.accountEquity')}</span>
        <input
          type="number"
          min={1}
          step="any"
          aria-label={t('planSettings.accountEquity')}
          value={numberText(account.equity)}
          onChange={(e) => {
            const v = inputNumber(e.target.value);
            p.onChange({ ...account, equity: Number.isNaN(v) ? 0 : v });
          }}
        />
      </label>
      <label className="pw-field">
        <span>{t('planSettings.currency')}</span>
        <select aria-label={t('planSettings.currency')} value={account.currency} onChange={(e) => p.onChange({ ...account, currency: e.target.value })}>
          {[...new Set([...CURRENCIES, account.currency])].map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </label>
      <label className="pw-field">
        <span>{t('planSettings.riskAlert')}</span>
        <input
          type="number"
          min={0.1}
          max={100}
          step={0.5}
          aria-label={t('planSettings.riskAlert')}
          value={numberText(account.maxRiskPct)}
          onChange={(e) => {
            const v = inputNumber(e.target.value);
            p.onChange({ ...account, maxRiskPct: Number.isNaN(v) ? 2 : v });
          }}
        />
      </label>
      <button
        type="button"
        className="pw-btn-ghost pw-save-default"
        disabled={!(Number.isFinite(account.equity) && account.equity > 0)}
        onClick={p.onSaveDefault}>
        {t('planSettings.saveDefault')}
      </button>
      {p.savedHint && <span className="pw-saved-hint">{`✓ ${p.savedHint}`}</span>}
    </div>
  );
}

const SOUNDS: readonly [string, string][] = [
  ['default', 'planSettings.soundDefault'],
  ['bell', 'planSettings.soundBell'],
  ['glass', 'planSettings.soundGlass'],
  ['silent', 'planSettings.soundSilent'],
  ['custom', 'planSettings.soundCustom'],
];

const soundKey = (s: Sound): string => (typeof s === 'object' && s !== null ? 'custom' : s);

export function WorkbenchSettings(p: {
  plan: TradePlan;
  seed: WorkbenchSeed;
  symbols: readonly string[];
  sessionKinds: readonly string[];
  t: Translate;
  edit: (change: (plan: TradePlan) => TradePlan) => void;
}) {
  const { plan, t, edit } = p;
  const { symbol, timeframe, adjustment, session } = plan.scope;
  const policy = plan.triggerPolicy;
  const sound = plan.sound;
  const select = <T extends string>(label: string, value: string, options: readonly (readonly [T, string])[], onChange: (v: T) => void, extra?: string) => (
    <label className={`pw-field${extra ? ` ${extra}` : ''}`}>
      <span>{label}</span>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value as T)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <details className="pw-collapsible">
      <summary>
        <span className="pw-collapsible-title">{t('planSettings.title')}</span>
        <span className="pw-collapsible-meta">
          {`${timeframe} · ${plan.evaluationMode === 'ON_BAR_CLOSE' ? t('planSettings.barClose') : t('planSettings.onTick')} · ${
            plan.exitMode === 'SAMPLED_PRICE' ? t('planSettings.sampled') : t('planSettings.touch')
          }`}
        </span>
      </summary>
      <div className="pw-settings-grid">
        {select(
          t('planSettings.symbol'),
          symbol,
          symbolChoices(symbol, p.seed.scope.symbol, p.symbols).map((s) => [s, pill(s)] as const),
          (s) => edit((x) => changeSymbol(x, s, isTimeframeSupported)),
        )}
        {select(
          t('planSettings.timeframe'),
          timeframe,
          timeframeChoices(symbol, timeframe, isTimeframeSupported).map((tf) => [tf, tf] as const),
          (tf) => edit((x) => changeTimeframe(x, tf)),
        )}
        {!symbol.startsWith('CRYPTO:') &&
          select(
            t('planSettings.adjustment'),
            adjustment,
            [
              ['NONE', t('planSettings.adjustNone')],
              ['QFQ', t('planSettings.adjustForward')],
              ['HFQ', t('planSettings.adjustBackward')],
            ] as const,
            (a) => edit((x) => ({ ...x, scope: { ...x.scope, adjustment: a } })),
            'pw-adjustment',
          )}
        {select(
          t('planSettings.sessions'),
          session ?? '',
          [['', sessionChoiceLabel(null, t)] as const, ...sessionChoices(p.sessionKinds, session).map((k) => [k, sessionChoiceLabel(k, t)] as const)],
          (k) =>
            edit((x) => {
              const { session: _old, ...scope } = x.scope;
              return { ...x, scope: k === '' ? scope : { ...scope, session: k } };
            }),
        )}
        {select(
          t('planSettings.evaluate'),
          plan.evaluationMode,
          [
            ['ON_TICK', t('planSettings.evaluateTick')],
            ['ON_BAR_CLOSE', t('planSettings.evaluateClose')],
          ] as const,
          (m) => edit((x) => ({ ...x, evaluationMode: m })),
        )}
        {select(
          t('planSettings.exitConfirmation'),
          plan.exitMode ?? 'TOUCH',
          [
            ['TOUCH', t('planSettings.exitTouch')],
            ['SAMPLED_PRICE', t('planSettings.exitSampled')],
          ] as const,
          (m) => edit((x) => ({ ...x, exitMode: m })),
        )}
        {select(
          t('planSettings.frequency'),
          policy.repeat,
          [
            ['ONCE', t('planSettings.once')],
            ['ONCE_PER_BAR', t('planDescribe.oncePerBar')],
            ['COOLDOWN_SECONDS', t('planSettings.cooldown')],
          ] as const,
          (r) => edit((x) => ({ ...x, triggerPolicy: r === 'COOLDOWN_SECONDS' ? { repeat: r, cooldownSec: 300 } : { repeat: r } })),
        )}
        {policy.repeat === 'COOLDOWN_SECONDS' && (
          <label className="pw-field">
            <span>{t('planSettings.cooldownSeconds')}</span>
            <input
              type="number"
              min={1}
              step={1}
              required
              aria-label={t('planSettings.cooldownSeconds')}
              value={numberText(policy.cooldownSec)}
              onChange={(e) => {
                const v = inputNumber(e.target.value);
                edit((x) => ({ ...x, triggerPolicy: { repeat: 'COOLDOWN_SECONDS', cooldownSec: v } }));
              }}
            />
          </label>
        )}
        {select(
          t('planSettings.localSound'),
          soundKey(sound),
          SOUNDS.map(([k, key]) => [k, t(key)] as const),
          (k) => edit((x) => ({ ...x, sound: k === 'custom' ? { custom: '' } : (k as Sound) })),
        )}
        {typeof sound === 'object' && sound !== null && (
          <label className="pw-field">
            <span>{t('planSettings.soundName')}</span>
            <input
              required
              aria-label={t('planSettings.soundName')}
              value={sound.custom}
              onChange={(e) => {
                const custom = e.target.value;
                edit((x) => ({ ...x, sound: { custom } }));
              }}
            />
          </label>
        )}
      </div>
      <div className="pw-rule-digest">{planRuleDigest(plan, t)}</div>
    </details>
  );
}

/** What a stored plan's record says is wrong: drawings it cannot find, a feed not running normally. */
export function WorkbenchStoredNotes({ record, t }: { record: PlanRecord; t: Translate }) {
  const missing = record.missingDrawings ?? [];
  const feedNote = storedFeedNote(record.feedStatus, t);
  return (
    <>
      {missing.length > 0 && <div className="pw-status-note">{t('planSettings.missingDrawings', { n: missing.length })}</div>}
      {feedNote && <div className="pw-status-note">{feedNote}</div>}
    </>
  );
}
