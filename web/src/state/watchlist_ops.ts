// The shell's watchlist groups as pure state transitions. The shell's list is the local
// truth between reloads: each operation answers the next list at once together with the
// core write it implies, which the shell sends without waiting (a failed write keeps the
// local change until the next reload, except a rename, which reloads).

import type { SymbolId } from '../model/records';
import { symbolCode } from './compare_symbols';
import type { ShellNotice } from './workspace_ops';
import { isObject } from '../platform/storage';

export const FALLBACK_GROUP_ID = 'wl-crypto-core';

export type WatchlistGroup = {
  id: string;
  name: string;
  sortOrder: number;
  symbols: SymbolId[];
  updatedAtMs: number;
};

export type WatchlistState = { groups: WatchlistGroup[]; activeGroupId: string };

/** The core command an operation asks for. */
export type WatchlistWrite =
  | { kind: 'save'; group: WatchlistGroup }
  | { kind: 'rename'; groupId: string; name: string }
  | { kind: 'delete'; groupId: string }
  | { kind: 'setSymbols'; groupId: string; symbols: SymbolId[] };

export type WatchlistChange = { state: WatchlistState; write: WatchlistWrite | null; notice?: ShellNotice };

/**
 * The name a group goes by in a message: what the watchlist shows for it, which for a
 * shipped group the user never renamed is not the name stored.
 */
export type GroupName = (group: WatchlistGroup) => string;

const unchanged = (state: WatchlistState): WatchlistChange => ({ state, write: null });

/** The groups of a listing answer, skipping entries without a group's shape. */
export function readWatchlistGroups(answer: unknown): WatchlistGroup[] {
  if (!Array.isArray(answer)) return [];
  const out: WatchlistGroup[] = [];
  for (const g of answer) {
    if (!isObject(g) || typeof g['id'] !== 'string') continue;
    out.push({
      id: g['id'],
      name: typeof g['name'] === 'string' ? g['name'] : g['id'],
      sortOrder: typeof g['sortOrder'] === 'number' ? g['sortOrder'] : out.length,
      symbols: Array.isArray(g['symbols']) ? g['symbols'].filter((s): s is string => typeof s === 'string') : [],
      updatedAtMs: typeof g['updatedAtMs'] === 'number' ? g['updatedAtMs'] : 0,
    });
  }
  return out;
}

/** A reloaded list replaces the local one; the active group stays when it still exists. */
export function reloadedGroups(state: WatchlistState, groups: WatchlistGroup[]): WatchlistState {
  const activeGroupId = groups.some((g) => g.id === state.activeGroupId) ? state.activeGroupId : (groups[0]?.id ?? FALLBACK_GROUP_ID);
  return { groups, activeGroupId };
}

export function newGroupId(groups: readonly WatchlistGroup[], nowMs: number = Date.now()): string {
  const base = `wl-${nowMs.toString(36)}`;
  // Two groups made within one millisecond (an import right after a create) must not share an id.
  let id = base;
  for (let n = 2; groups.some((g) => g.id === id); n += 1) id = `${base}-${n}`;
  return id;
}

function createdGroup(state: WatchlistState, name: string, symbols: SymbolId[], nowMs: number): { state: WatchlistState; group: WatchlistGroup } {
  const group: WatchlistGroup = { id: newGroupId(state.groups, nowMs), name, sortOrder: state.groups.length, symbols, updatedAtMs: nowMs };
  return { state: { groups: [...state.groups, group], activeGroupId: group.id }, group };
}

export function createGroup(state: WatchlistState, name: string, nowMs: number = Date.now()): WatchlistChange {
  const made = createdGroup(state, name, [], nowMs);
  return { state: made.state, write: { kind: 'save', group: made.group } };
}

export function renameGroup(state: WatchlistState, groupId: string, name: string): WatchlistChange {
  if (!state.groups.some((g) => g.id === groupId)) return unchanged(state);
  return {
    state: { ...state, groups: state.groups.map((g) => (g.id === groupId ? { ...g, name } : g)) },
    write: { kind: 'rename', groupId, name },
  };
}

/** Refused for the last group: a watchlist always has one. */
export function deleteGroup(state: WatchlistState, groupId: string): WatchlistChange {
  if (state.groups.length <= 1 || !state.groups.some((g) => g.id === groupId)) return unchanged(state);
  const groups = state.groups.filter((g) => g.id !== groupId);
  const activeGroupId = state.activeGroupId === groupId ? groups[0]!.id : state.activeGroupId;
  return { state: { groups, activeGroupId }, write: { kind: 'delete', groupId } };
}

export function setGroupSymbols(state: WatchlistState, groupId: string, symbols: SymbolId[], nowMs: number = Date.now()): WatchlistChange {
  if (!state.groups.some((g) => g.id === groupId)) return unchanged(state);
  return {
    state: { ...state, groups: state.groups.map((g) => (g.id === groupId ? { ...g, symbols: [...symbols], updatedAtMs: nowMs } : g)) },
    write: { kind: 'setSymbols', groupId, symbols: [...symbols] },
  };
}

export function removeGroupSymbol(state: WatchlistState, groupId: string, symbolId: SymbolId, nowMs: number = Date.now()): WatchlistChange {
  const group = state.groups.find((g) => g.id === groupId);
  if (!group) return unchanged(state);
  return setGroupSymbols(state, groupId, group.symbols.filter((s) => s !== symbolId), nowMs);
}

/** The group search additions go to: the active group, else the first. */
export function targetGroup(state: WatchlistState): WatchlistGroup | undefined {
  return state.groups.find((g) => g.id === state.activeGroupId) ?? state.groups[0];
}

export function addFromSearch(state: WatchlistState, symbolId: SymbolId, nameOf: GroupName, nowMs: number = Date.now()): WatchlistChange {
  const group = targetGroup(state);
  if (!group) return unchanged(state);
  const vars = { sym: symbolCode(symbolId), group: nameOf(group) };
  if (group.symbols.includes(symbolId)) return { ...unchanged(state), notice: { key: 'toast.alreadyInGroup', vars } };
  return { ...setGroupSymbols(state, group.id, [...group.symbols, symbolId], nowMs), notice: { key: 'toast.addedToGroup', vars } };
}

export function toggleFromSearch(state: WatchlistState, symbolId: SymbolId, nameOf: GroupName, nowMs: number = Date.now()): WatchlistChange {
  const group = targetGroup(state);
  if (!group) return unchanged(state);
  const vars = { sym: symbolCode(symbolId), group: nameOf(group) };
  if (group.symbols.includes(symbolId)) {
    return { ...setGroupSymbols(state, group.id, group.symbols.filter((s) => s !== symbolId), nowMs), notice: { key: 'toast.removedFromGroup', vars } };
  }
  return { ...setGroupSymbols(state, group.id, [...group.symbols, symbolId], nowMs), notice: { key: 'toast.addedToGroup', vars } };
}

export type WatchlistImport = { mode: string; groupName: string; symbols: SymbolId[] };

/** An import: a new group, or the symbols the target group lacks; answers the group written. */
export function importSymbols(
  state: WatchlistState,
  request: WatchlistImport,
  nameOf: GroupName,
  nowMs: number = Date.now(),
): WatchlistChange & { groupId: string | null } {
  if (request.symbols.length === 0) return { ...unchanged(state), groupId: null };
  if (request.mode === 'NEW') {
    const made = createdGroup(state, request.groupName, [...request.symbols], nowMs);
    return {
      state: made.state,
      write: { kind: 'save', group: made.group },
      notice: { key: 'wlImport.newGroup', vars: { n: request.symbols.length, name: nameOf(made.group) } },
      groupId: made.group.id,
    };
  }
  const group = targetGroup(state);
  if (!group) return { ...unchanged(state), groupId: null };
  const symbols = [...group.symbols];
  let m = 0;
  for (const s of request.symbols) {
    if (!symbols.includes(s)) {
      symbols.push(s);
      m += 1;
    }
  }
  return {
    ...setGroupSymbols(state, group.id, symbols, nowMs),
    notice: { key: 'wlImport.merged', vars: { n: m, name: nameOf(group) } },
    groupId: group.id,
  };
}
