// The workbench's account drawer, its collapsed monitoring settings and the notes it
// shows for a stored plan (missing drawings, a feed that is not running normally).

import { parseSymbolId } from '../../chart-engine/domain';
import { isTimeframeSupported } from '../workspace/timeframe_support';
import { planRuleDigest } from './plan_helpers';
import type { PlanAccount, PlanRecord, Sound, TradePlan } from './types';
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
  zh: boolean;
  savedHint: string;
  onChange: (next: PlanAccount) => void;
  onSaveDefault: () => void;
}) {
  const L = (a: string, b: string) => (p.zh ? a : b);
  const { account } = p;
  return (
    <div className="pw-account-drawer">
      <label className="pw-field">
        <span>{L('账户参考金额', 'Account equity')}</span>
        <input
          type="number"
          min={1}
          step="any"
          aria-label={L('账户参考金额', 'Account equity')}
          value={numberText(account.equity)}
          onChange={(e) => {
            const v = inputNumber(e.target.value);
            p.onChange({ ...account, equity: Number.isNaN(v) ? 0 : v });
          }}
        />
      </label>
      <label className="pw-field">
        <span>{L('币种', 'Currency')}</span>
        <select aria-label={L('币种', 'Currency')} value={account.currency} onChange={(e) => p.onChange({ ...account, currency: e.target.value })}>
          {[...new Set([...CURRENCIES, account.currency])].map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </label>
      <label className="pw-field">
        <span>{L('单笔风险警戒 (%)', 'Risk alert (%)')}</span>
        <input
          type="number"
          min={0.1}
          max={100}
          step={0.5}
          aria-label={L('单笔风险警戒 (%)', 'Risk alert (%)')}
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
        {L('设为全局默认', 'Save as default')}
      </button>
      {p.savedHint && <span className="pw-saved-hint">{`✓ ${p.savedHint}`}</span>}
    </div>
  );
}

const SOUNDS: readonly [string, string, string][] = [
  ['default', '系统默认', 'System default'],
  ['bell', '铃声', 'Bell'],
  ['glass', '玻璃', 'Glass'],
  ['silent', '静音', 'Silent'],
  ['custom', '自定义', 'Custom'],
];

const soundKey = (s: Sound): string => (typeof s === 'object' && s !== null ? 'custom' : s);

export function WorkbenchSettings(p: {
  plan: TradePlan;
  seed: WorkbenchSeed;
  symbols: readonly string[];
  sessionKinds: readonly string[];
  zh: boolean;
  edit: (change: (plan: TradePlan) => TradePlan) => void;
}) {
  const { plan, zh, edit } = p;
  const L = (a: string, b: string) => (zh ? a : b);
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
        <span className="pw-collapsible-title">{L('监控与提醒设置', 'Monitoring & alert settings')}</span>
        <span className="pw-collapsible-meta">
          {`${timeframe} · ${plan.evaluationMode === 'ON_BAR_CLOSE' ? L('收盘确认', 'Bar close') : L('实时行情', 'On tick')} · ${
            plan.exitMode === 'SAMPLED_PRICE' ? L('采样价确认', 'Sampled') : L('触及触发', 'Touch')
          }`}
        </span>
      </summary>
      <div className="pw-settings-grid">
        {select(
          L('标的', 'Symbol'),
          symbol,
          symbolChoices(symbol, p.seed.scope.symbol, p.symbols).map((s) => [s, pill(s)] as const),
          (s) => edit((x) => changeSymbol(x, s, isTimeframeSupported)),
        )}
        {select(
          L('计算周期', 'Timeframe'),
          timeframe,
          timeframeChoices(symbol, timeframe, isTimeframeSupported).map((tf) => [tf, tf] as const),
          (tf) => edit((x) => changeTimeframe(x, tf)),
        )}
        {!symbol.startsWith('CRYPTO:') &&
          select(
            L('复权', 'Adjustment'),
            adjustment,
            [
              ['NONE', L('不复权', 'Raw')],
              ['QFQ', L('前复权', 'Forward')],
              ['HFQ', L('后复权', 'Backward')],
            ] as const,
            (a) => edit((x) => ({ ...x, scope: { ...x.scope, adjustment: a } })),
            'pw-adjustment',
          )}
        {select(
          L('适用时段', 'Sessions'),
          session ?? '',
          [['', sessionChoiceLabel(null, zh)] as const, ...sessionChoices(p.sessionKinds, session).map((k) => [k, sessionChoiceLabel(k, zh)] as const)],
          (k) =>
            edit((x) => {
              const { session: _old, ...scope } = x.scope;
              return { ...x, scope: k === '' ? scope : { ...scope, session: k } };
            }),
        )}
        {select(
          L('评估时机', 'Evaluate'),
          plan.evaluationMode,
          [
            ['ON_TICK', L('每次行情更新', 'On each update')],
            ['ON_BAR_CLOSE', L('K 线收盘时', 'At bar close')],
          ] as const,
          (m) => edit((x) => ({ ...x, evaluationMode: m })),
        )}
        {select(
          L('退出确认方式', 'Exit confirmation'),
          plan.exitMode ?? 'TOUCH',
          [
            ['TOUCH', L('固定价位触及', 'Touch fixed levels')],
            ['SAMPLED_PRICE', L('采样价确认', 'Sampled price')],
          ] as const,
          (m) => edit((x) => ({ ...x, exitMode: m })),
        )}
        {select(
          L('重复策略', 'Frequency'),
          policy.repeat,
          [
            ['ONCE', L('单次（推荐）', 'Once')],
            ['ONCE_PER_BAR', L('每根 K 线一次', 'Once per bar')],
            ['COOLDOWN_SECONDS', L('冷却时间', 'Cooldown')],
          ] as const,
          (r) => edit((x) => ({ ...x, triggerPolicy: r === 'COOLDOWN_SECONDS' ? { repeat: r, cooldownSec: 300 } : { repeat: r } })),
        )}
        {policy.repeat === 'COOLDOWN_SECONDS' && (
          <label className="pw-field">
            <span>{L('冷却秒数', 'Cooldown (s)')}</span>
            <input
              type="number"
              min={1}
              step={1}
              required
              aria-label={L('冷却秒数', 'Cooldown (s)')}
              value={numberText(policy.cooldownSec)}
              onChange={(e) => {
                const v = inputNumber(e.target.value);
                edit((x) => ({ ...x, triggerPolicy: { repeat: 'COOLDOWN_SECONDS', cooldownSec: v } }));
              }}
            />
          </label>
        )}
        {select(
          L('本机提示音', 'Local sound'),
          soundKey(sound),
          SOUNDS.map(([k, z, e]) => [k, zh ? z : e] as const),
          (k) => edit((x) => ({ ...x, sound: k === 'custom' ? { custom: '' } : (k as Sound) })),
        )}
        {typeof sound === 'object' && sound !== null && (
          <label className="pw-field">
            <span>{L('系统声音名称', 'Sound name')}</span>
            <input
              required
              aria-label={L('系统声音名称', 'Sound name')}
              value={sound.custom}
              onChange={(e) => {
                const custom = e.target.value;
                edit((x) => ({ ...x, sound: { custom } }));
              }}
            />
          </label>
        )}
      </div>
      <div className="pw-rule-digest">{planRuleDigest(plan, zh)}</div>
    </details>
  );
}

const QUIET_FEEDS = new Set(['LIVE', 'CONNECTING', 'IDLE', 'CLOSED']);

/** What a stored plan's record says is wrong: drawings it cannot find, a feed not running normally. */
export function WorkbenchStoredNotes({ record, zh }: { record: PlanRecord; zh: boolean }) {
  const L = (a: string, b: string) => (zh ? a : b);
  const missing = record.missingDrawings ?? [];
  const feed = record.feedStatus;
  let feedNote: string | null = null;
  if (feed && !QUIET_FEEDS.has(feed)) {
    feedNote =
      feed === 'STALE'
        ? L('行情停滞，等待新的有效行情。', 'No recent market update.')
        : feed === 'REVIEW_PRICE_BASIS'
          ? L('此计划使用了旧版后复权价位，请核对固定价位并保存。', 'Review adjusted levels and save.')
          : feed === 'UNSUPPORTED_REFERENCE'
            ? L('此计划含有已停用引用，请重新选择。', 'Select a supported reference and save.')
            : L('行情暂不可用，请检查数据源。', 'Market data unavailable.');
  }
  return (
    <>
      {missing.length > 0 && <div className="pw-status-note">{`${L('找不到引用的画线', 'Missing drawing')} · ${missing.length}`}</div>}
      {feedNote && <div className="pw-status-note">{feedNote}</div>}
    </>
  );
}
