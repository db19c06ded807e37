// The account profile that sizes new plans: a local cache in front of the core's two
// profile commands, so a plain browser (and a failed read) still has figures to size with.

import { getPlanAccountProfile, savePlanAccountProfile } from '../commands/plans';
import { isDesktopShell } from '../platform';
import { round2 } from './plan_risk';
import type { AccountProfile } from '../model/plans';
import { pageStorage as storage } from '../platform/storage';

export const ACCOUNT_PROFILE_KEY = 'orvex.planAccountProfile.v1';
export const DEFAULT_ACCOUNT_PROFILE: Readonly<AccountProfile> = Object.freeze({ equity: 10000, currency: 'USD', maxRiskPct: 2 });

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;
const defaults = (): AccountProfile => ({ ...DEFAULT_ACCOUNT_PROFILE });

/** A profile from any JSON value; anything without a positive equity reads as the defaults. */
export function readAccountProfile(value: unknown): AccountProfile {
  if (typeof value !== 'object' || value === null) return defaults();
  const v = value as Record<string, unknown>;
  if (!positive(v['equity'])) return defaults();
  const currency = typeof v['currency'] === 'string' && v['currency'].trim() !== '' ? v['currency'].trim().toUpperCase() : 'USD';
  return { equity: v['equity'], currency, maxRiskPct: positive(v['maxRiskPct']) ? v['maxRiskPct'] : 2 };
}

export function cachedAccountProfile(): AccountProfile {
  const store = storage();
  if (!store) return defaults();
  try {
    const text = store.getItem(ACCOUNT_PROFILE_KEY);
    return text === null ? defaults() : readAccountProfile(JSON.parse(text));
  } catch {
    return defaults();
  }
}

export function cacheAccountProfile(profile: AccountProfile): void {
  try {
    storage()?.setItem(ACCOUNT_PROFILE_KEY, JSON.stringify(profile));
  } catch {
    // A full or blocked storage only costs the cache; the core keeps the profile.
  }
}

export async function fetchAccountProfile(): Promise<AccountProfile> {
  if (!isDesktopShell()) return cachedAccountProfile();
  try {
    const profile = readAccountProfile(await getPlanAccountProfile());
    cacheAccountProfile(profile);
    return profile;
  } catch {
    return cachedAccountProfile();
  }
}

/** The profile as it will be stored: equity to cents, an upper-case code, a risk of at most 100 %. */
export function normalizeAccountProfile(profile: AccountProfile): AccountProfile {
  const currency = typeof profile.currency === 'string' ? profile.currency.trim().toUpperCase() : '';
  return {
    equity: round2(profile.equity),
    currency: currency === '' ? 'USD' : currency,
    maxRiskPct: positive(profile.maxRiskPct) ? Math.min(100, profile.maxRiskPct) : 2,
  };
}

export const EQUITY_NOT_POSITIVE = 'Account equity must be a positive number';

/**
 * Saves the profile; in the shell a refusal of the core reaches the caller. An equity that
 * is not positive is refused here too, before the cache, so it cannot overwrite the last
 * good profile with one that would only read back as the defaults.
 */
export async function saveAccountProfile(profile: AccountProfile): Promise<AccountProfile> {
  const normalized = normalizeAccountProfile(profile);
  if (!positive(normalized.equity)) throw EQUITY_NOT_POSITIVE;
  cacheAccountProfile(normalized);
  if (!isDesktopShell()) return normalized;
  const saved = readAccountProfile(await savePlanAccountProfile(normalized));
  cacheAccountProfile(saved);
  return saved;
}
