// What the front end adds around the core's update check: the stored preferences, when
// a launch check is due, when a newer version is worth showing, and the small display
// helpers of the updates dialog. Pure apart from the storage it is handed.

import { PROJECT, RELEASES_PAGE_URL } from '../legal/project';
import type { KeyValueStorage } from '../platform/storage';
import { intlLocale, translate } from '../workspace/i18n/translate';
import type { AppVersionInfo, ReleaseAsset, UpdateCheckResult } from '../model/app_version';

export const UPDATE_PREFS_KEY = 'orvex.updates.prefs.v1';
export const AUTO_CHECK_INTERVAL_MS = 86_400_000;
/** The silent check waits this long after the shell starts, so start-up work goes first. */
export const LAUNCH_CHECK_DELAY_MS = 3_500;

export interface UpdatePrefs {
  autoCheckEnabled: boolean;
  skippedVersion: string | null;
  lastCheckedAtMs: number | null;
}

export const DEFAULT_UPDATE_PREFS: Readonly<UpdatePrefs> = { autoCheckEnabled: true, skippedVersion: null, lastCheckedAtMs: null };

/** Each field is taken only in its right form; anything unreadable gives the defaults. */
export function parseUpdatePrefs(text: string | null): UpdatePrefs {
  if (text === null) return { ...DEFAULT_UPDATE_PREFS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_UPDATE_PREFS };
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return { ...DEFAULT_UPDATE_PREFS };
  const r = raw as Record<string, unknown>;
  const skipped = typeof r['skippedVersion'] === 'string' ? r['skippedVersion'].trim() : '';
  const last = r['lastCheckedAtMs'];
  return {
    autoCheckEnabled: typeof r['autoCheckEnabled'] === 'boolean' ? r['autoCheckEnabled'] : true,
    skippedVersion: skipped === '' ? null : skipped,
    lastCheckedAtMs: typeof last === 'number' && Number.isFinite(last) ? last : null,
  };
}

export function readUpdatePrefs(storage: KeyValueStorage | null): UpdatePrefs {
  try {
    return parseUpdatePrefs(storage ? storage.getItem(UPDATE_PREFS_KEY) : null);
  } catch {
    return { ...DEFAULT_UPDATE_PREFS };
  }
}

/** A refused write is lost: the launch check then simply runs again next time. */
export function writeUpdatePrefs(storage: KeyValueStorage | null, prefs: UpdatePrefs): void {
  try {
    storage?.setItem(UPDATE_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // Storage full or refused.
  }
}

export function shouldAutoCheck(prefs: UpdatePrefs, nowMs: number): boolean {
  if (!prefs.autoCheckEnabled) return false;
  if (prefs.lastCheckedAtMs === null) return true;
  return nowMs - prefs.lastCheckedAtMs >= AUTO_CHECK_INTERVAL_MS;
}

export function shouldNotifyUpdate(result: UpdateCheckResult | null, prefs: UpdatePrefs): boolean {
  if (!result || result.status !== 'update_available') return false;
  const latest = result.latestVersion;
  return typeof latest === 'string' && latest !== '' && latest !== prefs.skippedVersion;
}

/** The newer version the top bar and the settings popover announce, or null. */
export function availableVersion(result: UpdateCheckResult | null, prefs: UpdatePrefs): string | null {
  return shouldNotifyUpdate(result, prefs) ? (result?.latestVersion ?? null) : null;
}

/** The settings button's tooltip, naming a newer version when one waits. */
export function settingsButtonTitle(settingsTitle: string, version: string | null, locale: string): string {
  if (!version) return settingsTitle;
  return translate(locale, 'settings.updateTitle', { title: settingsTitle, version });
}

export function formatAssetSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '';
  if (bytes < 1024) return `${Math.trunc(bytes)} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function formatReleaseDate(text: string | null | undefined, locale: string): string | null {
  if (!text) return null;
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return null;
  return new Date(ms).toLocaleDateString(intlLocale(locale), { year: 'numeric', month: 'short', day: 'numeric' });
}

const OS_LABELS: Readonly<Record<string, string>> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };
const ARCH_LABELS: Readonly<Record<string, string>> = { aarch64: 'Apple Silicon / ARM64', x86_64: 'x86_64' };

export function platformLabel(os: string, arch: string): string {
  return `${OS_LABELS[os] ?? os} · ${ARCH_LABELS[arch] ?? arch}`;
}

/**
 * Only pages of our own repository on the code-hosting service may be opened from the
 * updates dialog: the release notes are text from outside, and an address in them must
 * never send the user anywhere else.
 */
export function isAllowedReleaseUrl(address: unknown): address is string {
  if (typeof address !== 'string') return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || url.port !== '') return false;
  if (url.hostname !== new URL(PROJECT.webBase).hostname) return false;
  const path = url.pathname;
  // "/orvex-terminal/orvex-fork" is another repository.
  return path === PROJECT.repositoryPath || path.startsWith(`${PROJECT.repositoryPath}/`);
}

export interface DialogFacts {
  currentVersion: string;
  os: string;
  arch: string;
  releaseUrl: string;
  asset: ReleaseAsset | null;
  skipped: boolean;
}

/** What the dialog shows when the check or the version query left something out. */
export function dialogFacts(versionInfo: AppVersionInfo | null, result: UpdateCheckResult | null, prefs: UpdatePrefs): DialogFacts {
  const pick = (a: string | null | undefined, b: string | undefined, fallback: string) => (a ? a : b ? b : fallback);
  const latest = result?.latestVersion ?? null;
  return {
    currentVersion: pick(result?.currentVersion, versionInfo?.version, '0.2.1'),
    os: pick(result?.os, versionInfo?.os, 'macos'),
    arch: pick(result?.arch, versionInfo?.arch, 'aarch64'),
    releaseUrl: pick(result?.releaseUrl, versionInfo?.releasesUrl, RELEASES_PAGE_URL),
    asset: result?.recommendedAsset ?? null,
    skipped: typeof latest === 'string' && latest !== '' && latest === prefs.skippedVersion,
  };
}
