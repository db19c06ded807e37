// A plan's run log in the workbench: each trigger with what became of its notification,
// and the monitor's latest coverage phases. It reads the log at once, every 4 s while
// shown, and again whenever the plans hook reports new signal history.

import { useEffect, useState } from 'react';
import { planRunLog } from '../commands/plans';
import { isDesktopShell } from '../platform';
import { coreFailure, coreFailureText, type CoreFailure } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import { COVERAGE_LINES, coverageLine, notificationText, runLogCount, signalLine } from './run_log';
import './PlanRunLog.css';
import { type PlanRunLogData } from '../model/plans';

export interface PlanRunLogProps {
  planId: string;
  historyRevision: number;
}

const POLL_MS = 4000;

export function PlanRunLog({ planId, historyRevision }: PlanRunLogProps) {
  const { t } = usePreferences();
  const [log, setLog] = useState<PlanRunLogData | null>(null);
  const [error, setError] = useState<CoreFailure | null>(null);

  useEffect(() => {
    setLog(null);
    setError(null);
    if (!isDesktopShell()) return undefined;
    let alive = true;
    // Replies can overtake each other; only the newest request may set what is shown.
    let issued = 0;
    let applied = 0;
    const load = () => {
      const n = ++issued;
      planRunLog(planId).then(
        (reply) => {
          if (!alive || n < applied) return;
          applied = n;
          setLog({ signals: reply?.signals ?? [], coverage: reply?.coverage ?? [] });
          setError(null);
        },
        (e: unknown) => {
          if (!alive || n < applied) return;
          applied = n;
          setError(coreFailure(e));
        },
      );
    };
    load();
    const timer = window.setInterval(load, POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [planId, historyRevision]);

  return (
    <details className="pw-collapsible plan-run-log">
      <summary>
        <span className="pw-collapsible-title">{t('planRunLog.title')}</span>
        <span className="pw-collapsible-meta plan-run-log-count">{runLogCount(log, t)}</span>
      </summary>
      <div className="pw-collapsible-body pw-runlog-body">
        {error && (
          <div className="plan-run-log-error" role="alert">
            {coreFailureText(error, t)}
          </div>
        )}
        <h4>{t('planRunLog.triggers')}</h4>
        <ul className="plan-run-log-signals">
          {!log || log.signals.length === 0 ? (
            <li className="plan-run-log-empty">—</li>
          ) : (
            log.signals.map((item) => {
              const state = notificationText(item, t);
              return (
                <li key={item.id} data-signal-id={item.id}>
                  {signalLine(item, t)}
                  {state !== null && <strong>{` · ${state}`}</strong>}
                </li>
              );
            })
          )}
        </ul>
        <h4>{t('planRunLog.coverage')}</h4>
        <ul className="plan-run-log-coverage">
          {(log?.coverage ?? []).slice(0, COVERAGE_LINES).map((row, i) => (
            <li key={`${i}-${row.at}-${row.phase}`} data-phase={row.phase}>
              {coverageLine(row, t)}
            </li>
          ))}
        </ul>
      </div>
    </details>
  );
}
