// The shell's side of the update check: the running version, the last check's result
// and error, the stored preferences, the silent launch check and the one way a check
// runs (one at a time per window; a second call while one runs is dropped).

import { useCallback, useEffect, useRef, useState } from 'react';
import { checkForUpdates, getAppVersion } from '../commands/app';
import { isDesktopShell } from '../platform';
import { availableVersion, LAUNCH_CHECK_DELAY_MS, readUpdatePrefs, shouldAutoCheck, writeUpdatePrefs, type UpdatePrefs } from './update_prefs';
import { pageStorage } from '../platform/storage';
import { coreFailure, type CoreFailure } from '../workspace/i18n/core_message';
import { type AppVersionInfo, type UpdateCheckResult } from '../model/app_version';

export interface UpdateCheckState {
  versionInfo: AppVersionInfo | null;
  result: UpdateCheckResult | null;
  checking: boolean;
  /** Why the last check the user asked for found no answer. */
  error: CoreFailure | null;
  prefs: UpdatePrefs;
  /** The newer version to announce, or null. */
  availableVersion: string | null;
  runUpdateCheck: (manual: boolean) => void;
  setAutoCheck: (enabled: boolean) => void;
  setSkippedVersion: (version: string | null) => void;
}

export function useUpdateCheck(isDetached: boolean): UpdateCheckState {
  const [versionInfo, setVersionInfo] = useState<AppVersionInfo | null>(null);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<CoreFailure | null>(null);
  const [prefs, setPrefs] = useState<UpdatePrefs>(() => readUpdatePrefs(pageStorage()));
  const prefsRef = useRef(prefs);
  const inFlight = useRef(false);
  const alive = useRef(true);

  const storePrefs = useCallback((change: Partial<UpdatePrefs>) => {
    const next = { ...prefsRef.current, ...change };
    prefsRef.current = next;
    writeUpdatePrefs(pageStorage(), next);
    setPrefs(next);
  }, []);

  const runUpdateCheck = useCallback(
    (manual: boolean) => {
      if (inFlight.current) return;
      inFlight.current = true;
      setChecking(true);
      if (manual) setError(null);
      checkForUpdates()
        .then(
          (answer) => {
            if (!alive.current) return;
            setResult(answer);
            setError(null);
            const at = typeof answer?.checkedAtMs === 'number' && answer.checkedAtMs > 0 ? answer.checkedAtMs : Date.now();
            storePrefs({ lastCheckedAtMs: at });
          },
          (e: unknown) => {
            // A silent check that failed says nothing and leaves the last check time,
            // so the next launch tries again.
            if (alive.current && manual) setError(coreFailure(e));
          },
        )
        .finally(() => {
          inFlight.current = false;
          if (alive.current) setChecking(false);
        });
    },
    [storePrefs],
  );

  useEffect(() => {
    alive.current = true;
    getAppVersion()
      .then((v) => {
        if (alive.current && v && typeof v === 'object') setVersionInfo(v);
      })
      .catch(() => undefined);
    let timer: number | null = null;
    if (!isDetached && isDesktopShell() && shouldAutoCheck(prefsRef.current, Date.now())) {
      timer = window.setTimeout(() => {
        timer = null;
        runUpdateCheck(false);
      }, LAUNCH_CHECK_DELAY_MS);
    }
    return () => {
      alive.current = false;
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [isDetached, runUpdateCheck]);

  return {
    versionInfo,
    result,
    checking,
    error,
    prefs,
    availableVersion: availableVersion(result, prefs),
    runUpdateCheck,
    setAutoCheck: useCallback((enabled: boolean) => storePrefs({ autoCheckEnabled: enabled }), [storePrefs]),
    setSkippedVersion: useCallback((version: string | null) => storePrefs({ skippedVersion: version }), [storePrefs]),
  };
}
