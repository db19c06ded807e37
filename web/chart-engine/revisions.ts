// Ordering of the revisions that bars and indicator values carry, so a late message never
// overwrites a newer snapshot. Both counters wrap, so "newer" means "less than half the
// counter ahead".

const BAR_REV_MOD = 2 ** 30;
const POINT_REV_MOD = 2 ** 32;

/** Whether the live points of an update carrying `revision` are newer than the applied
 *  indicator snapshot (32-bit revisions compared modulo 2^32). */
export function livePointsAreNewer(revision: number | undefined | null, applied: number | null): boolean {
  if (revision === undefined || revision === null || applied === null) return true;
  const d = (((revision - applied) % POINT_REV_MOD) + POINT_REV_MOD) % POINT_REV_MOD;
  return d > 0 && d < 2 ** 31;
}

/** Whether a live bar with `revision` is newer than the bar snapshot (30-bit revisions). */
export function barRevisionIsNewer(revision: number | undefined | null, snapshot: number | undefined): boolean {
  if (snapshot === undefined || revision === undefined || revision === null) return true;
  const g = (((revision - snapshot) % BAR_REV_MOD) + BAR_REV_MOD) % BAR_REV_MOD;
  return g !== 0 && g < 2 ** 29;
}
