import { describe, expect, it } from 'vitest';
import type { ChangeMode } from '../workspace/quote_format';
import { groupFormCommand, initialPanelState, panelReducer, type PanelAction, type PanelState } from './watchlist_panel_state';

const base = initialPanelState();
const run = (state: PanelState, ...actions: PanelAction[]) => actions.reduce(panelReducer, state);
const DAY_ONLY: ChangeMode[] = ['last', 'day'];
const CRYPTO: ChangeMode[] = ['last', 'day', 'rolling'];

describe('dragging a row', () => {
  const dragging = run(base, { type: 'dragStart', symbol: 'A' }, { type: 'dragOver', symbol: 'B' });

  it.each<{ name: string; action: PanelAction; drag: PanelState['drag'] | 'same' }>([
    { name: 'over another row marks it', action: { type: 'dragOver', symbol: 'C' }, drag: { source: 'A', target: 'C' } },
    { name: 'over the marked row changes nothing', action: { type: 'dragOver', symbol: 'B' }, drag: 'same' },
    { name: 'over the dragged row changes nothing', action: { type: 'dragOver', symbol: 'A' }, drag: 'same' },
    { name: 'leaving another row changes nothing', action: { type: 'dragLeave', symbol: 'C' }, drag: 'same' },
    { name: 'leaving the marked row unmarks it', action: { type: 'dragLeave', symbol: 'B' }, drag: { source: 'A', target: null } },
    { name: 'the end forgets the drag', action: { type: 'dragEnd' }, drag: { source: null, target: null } },
  ])('$name', ({ action, drag }) => {
    const next = panelReducer(dragging, action);
    if (drag === 'same') expect(next).toBe(dragging);
    else expect(next.drag).toEqual(drag);
  });

  it('marks nothing while no drag started here', () => {
    expect(panelReducer(base, { type: 'dragOver', symbol: 'B' })).toBe(base);
  });
});

describe('sorting and the change metric', () => {
  it.each<{ name: string; sort: PanelState['sort']; actions: PanelAction[]; expected: PanelState['sort']; mode?: ChangeMode }>([
    { name: 'a new key sorts descending', sort: { key: 'day', direction: 0 }, actions: [{ type: 'sortBy', key: 'last', modes: DAY_ONLY }], expected: { key: 'last', direction: -1 } },
    {
      name: 'the same key cycles to ascending and back to unsorted',
      sort: { key: 'last', direction: -1 },
      actions: [
        { type: 'sortBy', key: 'last', modes: DAY_ONLY },
        { type: 'sortBy', key: 'last', modes: DAY_ONLY },
      ],
      expected: { key: 'last', direction: 0 },
    },
    {
      // The rolling sort of a list that lost its crypto rows shows as the day's sort, so
      // a click on the day button is its second click.
      name: 'a key the list no longer offers counts as the day',
      sort: { key: 'rolling', direction: -1 },
      actions: [{ type: 'sortBy', key: 'day', modes: DAY_ONLY }],
      expected: { key: 'day', direction: 1 },
    },
    {
      name: 'a list sorted by the change follows a new metric',
      sort: { key: 'day', direction: -1 },
      actions: [{ type: 'pickChangeMode', mode: 'rolling', modes: CRYPTO }],
      expected: { key: 'rolling', direction: -1 },
      mode: 'rolling',
    },
    {
      name: 'a list sorted by the last price keeps its sort',
      sort: { key: 'last', direction: 1 },
      actions: [{ type: 'pickChangeMode', mode: 'rolling', modes: CRYPTO }],
      expected: { key: 'last', direction: 1 },
      mode: 'rolling',
    },
    {
      name: 'an unsorted list stays unsorted',
      sort: { key: 'day', direction: 0 },
      actions: [{ type: 'pickChangeMode', mode: 'rolling', modes: CRYPTO }],
      expected: { key: 'day', direction: 0 },
      mode: 'rolling',
    },
  ])('$name', ({ sort, actions, expected, mode }) => {
    const next = run({ ...base, sort }, ...actions);
    expect(next.sort).toEqual(expected);
    expect(next.changeMode).toBe(mode ?? 'day');
  });
});

describe('edit mode, forms and the flag filter', () => {
  it.each<{ name: string; state: Partial<PanelState>; action: PanelAction; expected: Partial<PanelState> }>([
    {
      name: 'leaving edit mode drops a rename in progress',
      state: { editMode: true, form: { kind: 'rename', groupId: 'g' }, formText: 'x' },
      action: { type: 'toggleEditMode' },
      expected: { editMode: false, form: null, formText: '' },
    },
    {
      name: 'leaving edit mode keeps a new group being named',
      state: { editMode: true, form: { kind: 'new' }, formText: 'x' },
      action: { type: 'toggleEditMode' },
      expected: { editMode: false, form: { kind: 'new' }, formText: 'x' },
    },
    {
      name: 'entering edit mode keeps a rename',
      state: { form: { kind: 'rename', groupId: 'g' }, formText: 'x' },
      action: { type: 'toggleEditMode' },
      expected: { editMode: true, form: { kind: 'rename', groupId: 'g' }, formText: 'x' },
    },
    {
      name: 'the new-group button replaces a rename with an empty form',
      state: { form: { kind: 'rename', groupId: 'g' }, formText: 'x' },
      action: { type: 'toggleNewGroupForm' },
      expected: { form: { kind: 'new' }, formText: '' },
    },
    { name: 'the new-group button closes its own form', state: { form: { kind: 'new' }, formText: 'x' }, action: { type: 'toggleNewGroupForm' }, expected: { form: null, formText: '' } },
    { name: 'a flag pill filters', state: {}, action: { type: 'pickFilter', flag: 'RED' }, expected: { filter: 'RED' } },
    { name: 'the active pill clears the filter', state: { filter: 'RED' }, action: { type: 'pickFilter', flag: 'RED' }, expected: { filter: null } },
    { name: 'another pill moves the filter', state: { filter: 'RED' }, action: { type: 'pickFilter', flag: 'BLUE' }, expected: { filter: 'BLUE' } },
    { name: '"All" clears the filter', state: { filter: 'RED' }, action: { type: 'pickFilter', flag: null }, expected: { filter: null } },
  ])('$name', ({ state, action, expected }) => {
    expect(panelReducer({ ...base, ...state }, action)).toMatchObject(expected);
  });
});

describe('confirming the group form', () => {
  const groups = [
    { id: 'wl-us-tech', name: '美股科技' },
    { id: 'mine', name: 'Mine' },
  ];
  const nameOf = (g: { id: string; name: string }) => (g.id === 'wl-us-tech' ? 'US Tech' : g.name);

  it.each([
    { name: 'creates a group under the trimmed name', form: { kind: 'new' } as const, text: '  Swing ', expected: { kind: 'create', name: 'Swing' } },
    { name: 'sends nothing for a blank name', form: { kind: 'new' } as const, text: '   ', expected: null },
    { name: 'renames a group', form: { kind: 'rename', groupId: 'mine' } as const, text: 'Longs', expected: { kind: 'rename', groupId: 'mine', name: 'Longs' } },
    { name: 'renames a shipped group to a new name', form: { kind: 'rename', groupId: 'wl-us-tech' } as const, text: 'Chips', expected: { kind: 'rename', groupId: 'wl-us-tech', name: 'Chips' } },
    { name: 'keeps a shipped group confirmed under its translated name', form: { kind: 'rename', groupId: 'wl-us-tech' } as const, text: 'US Tech ', expected: null },
  ])('$name', ({ form, text, expected }) => {
    expect(groupFormCommand(form, text, groups, nameOf)).toEqual(expected);
  });
});
