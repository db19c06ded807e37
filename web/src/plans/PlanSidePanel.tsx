// The trade desk in the side rail: the user's plans as cards with their live status,
// levels and risk, a switch to pause or resume each, the stored alerts page by page, the
// journal, a test notification and the way to the push channels.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { listPlanSignalsPage, savePlan, testPlanNotification } from '../commands/plans';
import { isDesktopShell } from '../platform';
import { coreErrorText, coreFailureText, type CoreFailure } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate } from '../workspace/i18n/translate';
import { Icon } from '../workspace/icons';
import { cachedAccountProfile, fetchAccountProfile } from './account_profile';
import {
  ALERT_PAGE_SIZE,
  alertCard,
  appendAlertPage,
  cardFoot,
  cardLevels,
  cardPosition,
  equityPillText,
  isActivePlan,
  matchesAlertFilter,
  matchesPlanFilter,
  oldestAlertId,
  planStatus,
  testAlertText,
  type AlertFilter,
  type PlanFilter,
} from './plan_desk';
import { planRiskModel } from './plan_risk';
import type { AccountProfile, PlanRecord, HistoryItem } from '../model/plans';
import { useRepeatingRefresh } from './use_repeating_refresh';
import './PlanSidePanel.css';

export interface PlanSidePanelProps {
  records: readonly PlanRecord[];
  /** Why the plan list could not be read, when it could not. */
  error: CoreFailure | null;
  refresh: () => void;
  historyRevision: number;
  onNew: () => void;
  onEdit: (record: PlanRecord) => void;
  /** An alert card was chosen: the shell opens the signal's chart. */
  onSignal: (signal: HistoryItem['signal']) => void;
  onOpenPushChannels?: () => void;
  /** The journal tab's content, which the shell composes. */
  journal?: ReactNode;
}

type Tab = 'plans' | 'history' | 'journal';

export function PlanSidePanel(props: PlanSidePanelProps) {
  const { records, error, refresh, historyRevision, onNew, onEdit, onSignal, onOpenPushChannels, journal } = props;
  const { t } = usePreferences();
  const desktop = isDesktopShell();
  const [tab, setTab] = useState<Tab>('plans');
  const [planFilter, setPlanFilter] = useState<PlanFilter>('ALL');
  const [alertFilter, setAlertFilter] = useState<AlertFilter>('ALL');
  const [alerts, setAlerts] = useState<HistoryItem[]>([]);
  const [moreAlerts, setMoreAlerts] = useState(false);
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState('');
  const [switching, setSwitching] = useState<string | null>(null);
  const [profile, setProfile] = useState<AccountProfile>(cachedAccountProfile);
  const alertRequest = useRef(0);
  const switchingRef = useRef(false);
  const alive = useRef(true);
  // The language a refusal is worded in when it arrives, without making every loader depend on it.
  const words = useRef(t);
  words.current = t;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The pill follows the profile a workbench may have saved as the new default.
  useEffect(() => {
    void fetchAccountProfile().then((p) => alive.current && setProfile(p));
  }, [records.length]);

  useRepeatingRefresh(refresh, desktop);

  useEffect(() => {
    setMessage('');
    // Leaving the tab or new history makes every reply in flight stale.
    const request = ++alertRequest.current;
    if (tab !== 'history' || !desktop) {
      setLoading(false);
      return;
    }
    setLoading(true);
    listPlanSignalsPage(null).then(
      (page) => {
        if (alertRequest.current !== request) return;
        setAlerts(page);
        setMoreAlerts(page.length === ALERT_PAGE_SIZE);
        setLoading(false);
      },
      (e: unknown) => {
        if (alertRequest.current !== request) return;
        setMessage(coreErrorText(e, words.current));
        setLoading(false);
      },
    );
  }, [tab, historyRevision, desktop]);

  const loadEarlier = useCallback(() => {
    const before = oldestAlertId(alerts);
    if (before === null || loading) return;
    const request = ++alertRequest.current;
    setLoading(true);
    listPlanSignalsPage(before).then(
      (page) => {
        if (alertRequest.current !== request) return;
        setAlerts((list) => appendAlertPage(list, page));
        setMoreAlerts(page.length === ALERT_PAGE_SIZE);
        setLoading(false);
      },
      (e: unknown) => {
        if (alertRequest.current !== request) return;
        setMessage(coreErrorText(e, words.current));
        setLoading(false);
      },
    );
  }, [alerts, loading]);

  const toggleMonitoring = useCallback(
    async (record: PlanRecord) => {
      if (!desktop || switchingRef.current) return;
      switchingRef.current = true;
      setSwitching(record.plan.id);
      setMessage('');
      try {
        await savePlan({ ...record.plan, enabled: !record.plan.enabled }, record.revision, false);
        refresh();
      } catch (e) {
        if (alive.current) setMessage(coreErrorText(e, words.current));
      } finally {
        switchingRef.current = false;
        if (alive.current) setSwitching(null);
      }
    },
    [desktop, refresh],
  );

  const testNotification = useCallback(async () => {
    setMessage('');
    try {
      const answer = await testPlanNotification();
      if (alive.current) setMessage(testAlertText(answer, t));
    } catch (e) {
      if (alive.current) setMessage(coreErrorText(e, words.current));
    }
  }, [t]);

  const activeCount = useMemo(() => records.filter(isActivePlan).length, [records]);
  const shownPlans = useMemo(() => records.filter((r) => matchesPlanFilter(r, planFilter)), [records, planFilter]);
  const shownAlerts = useMemo(() => alerts.filter((a) => matchesAlertFilter(a, alertFilter)), [alerts, alertFilter]);
  const banner = message || (error ? coreFailureText(error, t) : '');

  const tabButton = (id: Tab, label: string, count?: number) => (
    <button type="button" role="tab" aria-selected={tab === id} className={`qx-ps-tab${tab === id ? ' active' : ''}`} data-tab={id} onClick={() => setTab(id)}>
      {label}
      {count !== undefined && count > 0 && <span className="qx-ps-tab-count">{count}</span>}
    </button>
  );

  const pill = <T extends string>(value: T, current: T, set: (v: T) => void, label: string) => (
    <button key={value} type="button" className={`qx-ps-filter-pill${value === current ? ' active' : ''}`} aria-pressed={value === current} data-filter={value} onClick={() => set(value)}>
      {label}
    </button>
  );

  return (
    <aside className="qx-side-panel qx-plan-sidebar" data-panel="plans" aria-label={t('planDesk.panelLabel')}>
      <div className="qx-side-heading qx-ps-head">
        <span className="qx-ps-title">{t('planDesk.title')}</span>
        <span className="qx-ps-acct-pill" title={t('planDesk.accountTooltip')}>
          {equityPillText(profile.equity, profile.currency)}
        </span>
        <button type="button" className="qx-icon-button qx-ps-new-btn" aria-label={t('planDesk.newPlan')} title={t('planDesk.newPlan')} onClick={onNew}>
          <Icon name="plus" />
        </button>
      </div>
      <div className="qx-ps-tabs" role="tablist">
        {tabButton('plans', t('planDesk.tabPlans'), activeCount)}
        {tabButton('history', t('planDesk.tabAlerts'))}
        {tabButton('journal', t('planDesk.tabJournal'))}
      </div>
      {banner && (
        <div className="qx-ps-banner-msg" role="status">
          {banner}
        </div>
      )}

      {tab === 'journal' && (
        <div className="qx-ps-journal">
          {journal}
        </div>
      )}

      {tab === 'plans' && (
        <div className="qx-ps-body">
          {records.length > 0 && (
            <div className="qx-ps-filter-bar">
              {pill<PlanFilter>('ALL', planFilter, setPlanFilter, t('planDesk.filterAll'))}
              {pill<PlanFilter>('ACTIVE', planFilter, setPlanFilter, t('planDesk.filterActive'))}
              {pill<PlanFilter>('MANAGING', planFilter, setPlanFilter, t('planDesk.filterOpen'))}
              {pill<PlanFilter>('COMPLETED', planFilter, setPlanFilter, t('planDesk.filterDone'))}
            </div>
          )}
          {shownPlans.length > 0 ? (
            <div className="qx-side-list qx-ps-card-list">
              {shownPlans.map((record) => (
                <PlanCard
                  key={record.plan.id}
                  record={record}
                  t={t}
                  desktop={desktop}
                  switching={switching === record.plan.id}
                  onEdit={onEdit}
                  onToggle={toggleMonitoring}
                />
              ))}
            </div>
          ) : error ? null : records.length === 0 ? (
            <div className="qx-ps-empty">
              <p>{t('planDesk.noPlans')}</p>
              <button type="button" className="qx-btn qx-ps-empty-new" onClick={onNew}>
                {`+ ${t('planDesk.newPlan')}`}
              </button>
            </div>
          ) : (
            <div className="qx-ps-empty">{t('planDesk.noMatch')}</div>
          )}
        </div>
      )}

      {tab === 'history' && (
        <div className="qx-ps-body">
          <div className="qx-ps-filter-bar">
            {pill<AlertFilter>('ALL', alertFilter, setAlertFilter, t('planDesk.filterAll'))}
            {pill<AlertFilter>('ENTRIES', alertFilter, setAlertFilter, t('planDesk.filterEntries'))}
            {pill<AlertFilter>('EXITS', alertFilter, setAlertFilter, t('planDesk.filterExits'))}
          </div>
          {shownAlerts.length > 0 && (
            <div className="qx-side-list qx-ps-alert-list">
              {shownAlerts.map((item) => (
                <AlertCard key={item.id} item={item} t={t} onSignal={onSignal} />
              ))}
            </div>
          )}
          {shownAlerts.length === 0 && !loading && !message && <div className="qx-ps-empty">{t('planDesk.noAlerts')}</div>}
          {loading && <div className="qx-ps-loading">{t('planDesk.loading')}</div>}
          {moreAlerts && (
            <button type="button" className="qx-btn qx-ps-more-btn" disabled={loading} onClick={loadEarlier}>
              {t('planDesk.loadEarlier')}
            </button>
          )}
        </div>
      )}

      <div className="qx-side-footer-actions">
        {onOpenPushChannels && (
          <button type="button" className="qx-btn qx-side-test" onClick={onOpenPushChannels}>
            {t('planDesk.push')}
          </button>
        )}
        {desktop && (
          <button type="button" className="qx-btn qx-side-test" onClick={() => void testNotification()}>
            {t('planDesk.testAlert')}
          </button>
        )}
      </div>
    </aside>
  );
}

interface PlanCardProps {
  record: PlanRecord;
  t: Translate;
  desktop: boolean;
  switching: boolean;
  onEdit: (record: PlanRecord) => void;
  onToggle: (record: PlanRecord) => void;
}

function PlanCard({ record, t, desktop, switching, onEdit, onToggle }: PlanCardProps) {
  const plan = record.plan;
  const model = useMemo(() => planRiskModel(plan), [plan]);
  const status = planStatus(record, t);
  const side = plan.side.toLowerCase();
  const code = plan.scope.symbol.split(':')[2] ?? plan.scope.symbol;
  const position = cardPosition(record, model, t);
  const levels = cardLevels(record, model, t);
  const foot = cardFoot(record, model);
  const unfinished = record.state?.stage !== 'COMPLETED';
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onEdit(record);
    }
  };
  return (
    <div className={`qx-plan-card side-${side} tone-${status.tone}`} role="button" tabIndex={0} data-plan-id={plan.id} onClick={() => onEdit(record)} onKeyDown={onKey}>
      <div className="qx-pc-top">
        <span className="qx-pc-symbol">{code}</span>
        <span className="qx-pc-tf">{plan.scope.timeframe}</span>
        <span className={`qx-pc-side ${side}`}>{t(plan.side === 'LONG' ? 'planDesk.sideLong' : 'planDesk.sideShort')}</span>
        <span className={`qx-pc-status tone-${status.tone}`}>
          <span className="qx-pc-dot" aria-hidden="true" />
          {status.label}
        </span>
        {unfinished && desktop && (
          <button
            type="button"
            className={`qx-pc-toggle ${plan.enabled ? 'on' : 'off'}`}
            title={plan.enabled ? (t('planDesk.pause')) : t('planDesk.resume')}
            aria-label={plan.enabled ? (t('planDesk.pause')) : t('planDesk.resume')}
            disabled={switching}
            onClick={(e) => {
              // The switch acts on the plan without opening it.
              e.stopPropagation();
              onToggle(record);
            }}
            onKeyDown={(e) => e.stopPropagation()}>
            {plan.enabled ? '❚❚' : '▶'}
          </button>
        )}
      </div>
      <div className="qx-pc-name" title={plan.name}>
        {plan.name}
      </div>
      {position && (
        <div className="qx-pc-live-pos">
          <span>{position.text}</span>
          {position.pnl && <span className={position.pnl.up ? 'up' : 'down'}>{position.pnl.text}</span>}
        </div>
      )}
      {levels.length > 0 && (
        <div className="qx-pc-levels">
          {levels.map((l) => (
            <span key={l.kind} className={`qx-pc-lvl ${l.kind}`}>
              {l.text}
            </span>
          ))}
        </div>
      )}
      <div className="qx-pc-foot">
        {foot.rr && <span className="qx-pc-rr">{foot.rr}</span>}
        {foot.risk && <span className={`qx-pc-risk${foot.risk.warn ? ' warn' : ''}`}>{foot.risk.text}</span>}
        <span className="qx-pc-time">{foot.time}</span>
      </div>
    </div>
  );
}

function AlertCard({ item, t, onSignal }: { item: HistoryItem; t: Translate; onSignal: (signal: HistoryItem['signal']) => void }) {
  const card = alertCard(item, t);
  return (
    <button type="button" className={`qx-alert-card tone-${card.tone}`} data-signal-id={item.id} onClick={() => onSignal(item.signal)}>
      <span className="qx-ac-top">
        <span className={`qx-ac-badge ${card.tone}`}>{card.badge}</span>
        <span className="qx-ac-time">{card.time}</span>
      </span>
      <span className="qx-ac-main">{card.main}</span>
      {card.position && (
        <span className="qx-ac-pos">
          {card.position.text}
          {card.position.pnl && <span className={card.position.pnl.up ? 'up' : 'down'}>{` ${card.position.pnl.text}`}</span>}
        </span>
      )}
      <span className="qx-ac-foot">
        <span className="qx-ac-plan">{card.plan}</span>
        <span className="qx-ac-date">{card.date}</span>
      </span>
    </button>
  );
}
