import { describe, expect, it } from 'vitest';
import type { JournalExecutionLeg } from '../model/plans';
import { entry, leg } from './journal_fixture';
import { prepareForSave } from './journal_store';
import { addManualLeg, changedLeg, editLeg, numberOrNull, removeLeg, setAccountBase, toggleTag, withChangesSince, workingCopy, type LegChange } from './review_edit';

// A long plan: entry 100 × 10 filled at plan, a 95 scale-in × 5, a take-profit at 110 for all 15.
const planned = () =>
  entry({
    plannedSl: 90,
    plannedTp: 110,
    executions: [
      leg('ENTRY', { id: 'e1', status: 'AUTO_FILLED', plannedPrice: 100, plannedQty: 10, actualPrice: 100, actualQty: 10, atMs: 1 }),
      leg('SCALE_IN', { id: 's1', status: 'AUTO_FILLED', plannedPrice: 95, plannedQty: 5, actualPrice: 95, actualQty: 5, atMs: 2 }),
      leg('TAKE_PROFIT', { id: 't1', status: 'AUTO_FILLED', plannedPrice: 110, plannedQty: 15, actualPrice: 110, actualQty: 15, atMs: 3 }),
    ],
  });

describe('changedLeg', () => {
  const auto = leg('ENTRY', { status: 'AUTO_FILLED', plannedPrice: 100, plannedQty: 10, actualPrice: 100, actualQty: 10 });
  const cases: [string, JournalExecutionLeg, LegChange, Partial<JournalExecutionLeg>][] = [
    ['auto leg typed at its planned price stays auto', auto, { actualPrice: 100 }, { status: 'AUTO_FILLED', actualPrice: 100 }],
    ['auto leg within 1e-6 of plan stays auto', auto, { actualPrice: 100.0000005 }, { status: 'AUTO_FILLED' }],
    ['auto leg away from its price is adjusted', auto, { actualPrice: 101 }, { status: 'ADJUSTED', actualPrice: 101 }],
    ['auto leg away from its quantity is adjusted', auto, { actualQty: 8 }, { status: 'ADJUSTED', actualQty: 8 }],
    ['a cleared price on an auto leg is not a difference', auto, { actualPrice: null }, { status: 'AUTO_FILLED', actualPrice: null }],
    ['a confirmed leg keeps its status', { ...auto, status: 'CONFIRMED' }, { actualPrice: 101 }, { status: 'CONFIRMED' }],
    ['a quantity that is no number stores 0', { ...auto, status: 'CONFIRMED' }, { actualQty: Number.NaN }, { actualQty: 0 }],
    ['skipping zeroes the quantity', auto, { status: 'SKIPPED' }, { status: 'SKIPPED', actualQty: 0 }],
    ['un-skipping restores the planned quantity', { ...auto, status: 'SKIPPED', actualQty: 0 }, { status: 'CONFIRMED' }, { status: 'CONFIRMED', actualQty: 10 }],
    ['un-skipping without a plan restores 1', { ...auto, status: 'SKIPPED', actualQty: 0, plannedQty: null }, { status: 'AUTO_FILLED' }, { actualQty: 1 }],
    ['un-skipping keeps a quantity typed while skipped', { ...auto, status: 'SKIPPED', actualQty: 3 }, { status: 'CONFIRMED' }, { actualQty: 3 }],
  ];
  it.each(cases)('%s', (_name, before, change, want) => {
    expect(changedLeg(before, change)).toMatchObject(want);
  });
});

describe('editing the working copy', () => {
  it('marks a repriced auto entry adjusted and recomputes average, result and deviations', () => {
    const copy = workingCopy(planned());
    expect(copy).toMatchObject({ outcome: 'WIN', entryPrice: 98.3333, realizedPnl: 175, deviations: [] });
    const next = editLeg(copy, 0, { actualPrice: 101 });
    expect(next.executions[0]).toMatchObject({ status: 'ADJUSTED', actualPrice: 101 });
    expect(next.entryPrice).toBe(99); // (101 × 10 + 95 × 5) / 15
    expect(next.realizedPnl).toBe(165);
    expect(next.deviations).toEqual(['ENTRY_SLIPPAGE']);
  });

  it('skipping a scale-in zeroes it and lists the deviation; un-skipping restores both', () => {
    const skipped = editLeg(workingCopy(planned()), 1, { status: 'SKIPPED' });
    expect(skipped.executions[1]).toMatchObject({ status: 'SKIPPED', actualQty: 0 });
    expect(skipped.deviations).toContain('SKIPPED_SCALE_IN');
    expect(skipped.entryPrice).toBe(100);
    const back = editLeg(skipped, 1, { status: 'CONFIRMED' });
    expect(back.executions[1]).toMatchObject({ status: 'CONFIRMED', actualQty: 5 });
    expect(back.deviations).toEqual([]);
    expect(back.entryPrice).toBe(98.3333);
  });

  it('an entry marked WIN by hand while its legs leave it open is saved OPEN', () => {
    const open = editLeg(workingCopy(planned()), 2, { actualQty: 5 });
    expect(open.outcome).toBe('OPEN');
    expect(prepareForSave({ ...open, outcome: 'WIN' }).outcome).toBe('OPEN');
    // Without legs the outcome typed is the outcome stored.
    expect(prepareForSave(entry({ outcome: 'WIN' })).outcome).toBe('WIN');
  });

  it('adds manual fills and exits at the current entry price, each with its own id', () => {
    const now = Date.UTC(2024, 2, 8);
    const first = addManualLeg(workingCopy(planned()), 'ADD', now);
    const added = first.executions[3]!;
    expect(added).toEqual({
      id: `ex-manual-${now.toString(36)}`, legId: 'M_ADD', role: 'MANUAL_ADD', status: 'CONFIRMED',
      plannedPrice: null, plannedQty: null, actualPrice: 98.3333, actualQty: 1, atMs: now, note: null,
    });
    expect(first.deviations).toContain('EXTRA_MANUAL_ADD');
    const second = addManualLeg(first, 'EXIT', now);
    expect(second.executions[4]).toMatchObject({ legId: 'M_EXIT', role: 'MANUAL_EXIT', id: `ex-manual-${now.toString(36)}-2` });
    // On an entry without a price the fill starts empty.
    expect(addManualLeg(entry(), 'ADD', now).executions[0]!.actualPrice).toBeNull();
  });

  it('removing a leg and changing the account base recompute; a bad index changes nothing', () => {
    const copy = workingCopy(planned());
    const removed = removeLeg(copy, 2);
    expect(removed.executions.map((l) => l.id)).toEqual(['e1', 's1']);
    expect(removed.outcome).toBe('OPEN');
    expect(removeLeg(copy, 7)).toBe(copy);
    expect(setAccountBase(copy, 5000).accountReturnPct).toBe(3.5);
  });

  it('keeps the working copy apart from the entry it was opened from', () => {
    const original = planned();
    const copy = workingCopy(original);
    editLeg(copy, 0, { actualPrice: 120 });
    copy.executions[0]!.actualPrice = 1;
    expect(original.executions[0]!.actualPrice).toBe(100);
  });
});

describe('small edits', () => {
  it('toggles tags in the order they were chosen', () => {
    expect(toggleTag(['a', 'b'], 'c')).toEqual(['a', 'b', 'c']);
    expect(toggleTag(['a', 'b', 'c'], 'b')).toEqual(['a', 'c']);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['abc', null],
    ['1e400', null],
    ['12.5', 12.5],
    ['0', 0],
  ])('number input %j stores %j', (raw, want) => {
    expect(numberOrNull(raw)).toBe(want);
  });
});

describe('saving over an entry the core changed meanwhile', () => {
  const entryLeg = leg('ENTRY', { id: 'e1', actualPrice: 100, actualQty: 10, plannedPrice: 100, plannedQty: 10, status: 'AUTO_FILLED', atMs: 1 });
  const manual = leg('MANUAL_EXIT', { id: 'm1', actualPrice: 104, actualQty: 2, atMs: 2 });
  const exitLeg = leg('TAKE_PROFIT', { id: 't1', actualPrice: 110, actualQty: 10, plannedPrice: 110, plannedQty: 10, status: 'AUTO_FILLED', atMs: 3 });
  const opened = entry({ executions: [entryLeg, manual], updatedAtMs: 100 });
  // The user corrected the entry fill, removed the manual exit and wrote a note.
  const draft = { ...opened, executions: [{ ...entryLeg, actualPrice: 101, status: 'ADJUSTED' as const }], notes: 'late fill' };

  it('keeps the edits and adds the legs recorded after the dialog opened', () => {
    const stored = entry({ executions: [entryLeg, manual, exitLeg], updatedAtMs: 200, snapshotDataUrl: 'data:image/png;base64,AA==' });
    const saved = withChangesSince(opened, draft, stored);
    expect(saved.executions.map((l) => [l.id, l.actualPrice])).toEqual([['e1', 101], ['t1', 110]]);
    expect(saved.notes).toBe('late fill');
    expect(saved.snapshotDataUrl).toBe('data:image/png;base64,AA==');
    expect(saved.outcome).toBe('WIN');
  });

  it.each([
    ['the stored entry is not newer', entry({ executions: [entryLeg, manual, exitLeg], updatedAtMs: 100 })],
    ['the entry is gone', null],
    ['only legs the dialog knew of are stored', entry({ executions: [entryLeg, manual], updatedAtMs: 300 })],
  ])('leaves the review as it is when %s', (_why, stored) => {
    expect(withChangesSince(opened, draft, stored)).toBe(draft);
  });
});
