// Journal entries and legs that the journal tests change field by field.

import type { JournalEntryRecord, JournalExecutionLeg } from '../model/plans';

export function leg(role: JournalExecutionLeg['role'], over: Partial<JournalExecutionLeg> = {}): JournalExecutionLeg {
  return { id: `leg-${role}`, legId: role, role, status: 'CONFIRMED', plannedPrice: null, plannedQty: null, actualPrice: null, actualQty: 1, atMs: 0, note: null, ...over };
}

export function entry(over: Partial<JournalEntryRecord> = {}): JournalEntryRecord {
  return {
    id: 'j1', planId: 'manual', symbol: 'US:NASDAQ:AAPL', timeframe: '1d', side: 'LONG', planName: 'AAPL', accountSize: 10000,
    currency: 'USD', thesis: '', planSnapshot: null, executions: [], entryPrice: null, exitPrice: null, plannedSl: null,
    plannedTp: null, realizedPnl: null, accountReturnPct: null, outcome: 'OPEN', rMultiple: null, holdingHigh: null,
    holdingLow: null, deviations: [], tags: [], notes: '', snapshotDataUrl: null, openedAtMs: 0, closedAtMs: null, updatedAtMs: 0,
    ...over,
  };
}
