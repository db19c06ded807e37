// What the watchlist panel itself holds, as one reducer: the flag filter, edit mode, the
// group-name and section-title forms, the open menu, the drag in progress, the sort and
// the change metric. The quotes, the groups and the stored flags live elsewhere; this is
// only how the panel's controls move from one state to the next.

import type { ChangeMode } from '../workspace/quote_format';
import { effectiveMode, nextSort, type SortDirection, type SortKey } from './watchlist_logic';
import type { WatchlistFlag } from './watchlist_store';

export type GroupForm = { kind: 'new' } | { kind: 'rename'; groupId: string };
export type PanelMenu = { kind: 'symbol'; symbol: string; x: number; y: number } | { kind: 'group'; groupId: string; x: number; y: number };
export interface DragState {
  source: string | null;
  target: string | null;
}
export interface SortState {
  key: SortKey;
  direction: SortDirection;
}

export interface PanelState {
  filter: WatchlistFlag | null;
  editMode: boolean;
  form: GroupForm | null;
  formText: string;
  sectionTarget: { symbol: string; text: string } | null;
  menu: PanelMenu | null;
  importOpen: boolean;
  drag: DragState;
  sort: SortState;
  changeMode: ChangeMode;
}

export type PanelAction =
  /** A flag pill (or "All" with null): the active filter again clears it. */
  | { type: 'pickFilter'; flag: WatchlistFlag | null }
  | { type: 'toggleEditMode' }
  | { type: 'toggleNewGroupForm' }
  | { type: 'openRename'; groupId: string; text: string }
  | { type: 'formText'; text: string }
  | { type: 'closeForm' }
  | { type: 'openSection'; symbol: string; text: string }
  | { type: 'sectionText'; text: string }
  | { type: 'closeSection' }
  | { type: 'openMenu'; menu: PanelMenu }
  | { type: 'closeMenu' }
  | { type: 'setImportOpen'; open: boolean }
  | { type: 'dragStart'; symbol: string }
  | { type: 'dragOver'; symbol: string }
  | { type: 'dragLeave'; symbol: string }
  | { type: 'dragEnd' }
  /** A sort button; `modes` are the metrics the list offers now. */
  | { type: 'sortBy'; key: SortKey; modes: readonly ChangeMode[] }
  | { type: 'pickChangeMode'; mode: ChangeMode; modes: readonly ChangeMode[] };

const NO_DRAG: DragState = { source: null, target: null };

export function initialPanelState(): PanelState {
  return {
    filter: null,
    editMode: false,
    form: null,
    formText: '',
    sectionTarget: null,
    menu: null,
    importOpen: false,
    drag: NO_DRAG,
    sort: { key: 'day', direction: 0 },
    changeMode: 'day',
  };
}

export function panelReducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'pickFilter':
      return { ...state, filter: state.filter === action.flag ? null : action.flag };
    case 'toggleEditMode': {
      // Leaving edit mode drops a rename in progress; a new group being named stays.
      const closeRename = state.editMode && state.form?.kind === 'rename';
      return { ...state, editMode: !state.editMode, ...(closeRename ? { form: null, formText: '' } : {}) };
    }
    case 'toggleNewGroupForm':
      return state.form?.kind === 'new' ? { ...state, form: null, formText: '' } : { ...state, form: { kind: 'new' }, formText: '' };
    case 'openRename':
      return { ...state, form: { kind: 'rename', groupId: action.groupId }, formText: action.text };
    case 'formText':
      return { ...state, formText: action.text };
    case 'closeForm':
      return { ...state, form: null, formText: '' };
    case 'openSection':
      return { ...state, sectionTarget: { symbol: action.symbol, text: action.text } };
    case 'sectionText':
      return state.sectionTarget ? { ...state, sectionTarget: { ...state.sectionTarget, text: action.text } } : state;
    case 'closeSection':
      return { ...state, sectionTarget: null };
    case 'openMenu':
      return { ...state, menu: action.menu };
    case 'closeMenu':
      return state.menu === null ? state : { ...state, menu: null };
    case 'setImportOpen':
      return { ...state, importOpen: action.open };
    case 'dragStart':
      return { ...state, drag: { source: action.symbol, target: null } };
    case 'dragOver': {
      const d = state.drag;
      // Unchanged state keeps the rows from rendering again on every dragover event.
      if (!d.source || d.source === action.symbol || d.target === action.symbol) return state;
      return { ...state, drag: { ...d, target: action.symbol } };
    }
    case 'dragLeave':
      return state.drag.target === action.symbol ? { ...state, drag: { ...state.drag, target: null } } : state;
    case 'dragEnd':
      return { ...state, drag: NO_DRAG };
    case 'sortBy':
      return { ...state, sort: nextSort({ key: effectiveMode(state.sort.key, action.modes), direction: state.sort.direction }, action.key) };
    case 'pickChangeMode': {
      // A list sorted by the change metric goes on sorting by the newly picked one.
      const sortedByChange = state.sort.direction !== 0 && effectiveMode(state.sort.key, action.modes) !== 'last';
      return { ...state, changeMode: action.mode, sort: sortedByChange ? { ...state.sort, key: action.mode } : state.sort };
    }
  }
}

export type GroupFormCommand = { kind: 'create'; name: string } | { kind: 'rename'; groupId: string; name: string } | null;

/**
 * What confirming the group form sends. A shipped group confirmed under its translated
 * name keeps its stored name, so it goes on following the language.
 */
export function groupFormCommand(
  form: GroupForm | null,
  text: string,
  groups: readonly { id: string; name: string }[],
  nameOf: (g: { id: string; name: string }) => string,
): GroupFormCommand {
  const name = text.trim();
  if (!name || !form) return null;
  if (form.kind === 'new') return { kind: 'create', name };
  const g = groups.find((x) => x.id === form.groupId);
  const untouched = g !== undefined && name === nameOf(g) && name !== g.name;
  return untouched ? null : { kind: 'rename', groupId: form.groupId, name };
}
