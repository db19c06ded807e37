// The window's workspace store in React: the reducer's state, its dispatch, and the
// writers that keep the document between runs (the tabs document after each change of
// the tabs, the session autosave after each change of the shown workspace). The shell
// makes the store once and hands it down; components read it through `useWorkspace`
// with a selector and change it through `useWorkspaceDispatch`.
//
//   const store = useWorkspaceStore({ initial, isDetached, saveLayout });
//   <WorkspaceContext.Provider value={store}>…</WorkspaceContext.Provider>
//   const pane = useWorkspace(selectActivePane);

import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, type Dispatch } from 'react';
import { workspaceReducer, selectActiveTab, type WorkspaceAction } from './workspace_store';
import { WorkspacePersistence, type TabsState, type WorkspaceLayoutRecord } from './workspace_storage';

export type WorkspaceStore = {
  state: TabsState;
  dispatch: Dispatch<WorkspaceAction>;
  /** The writers, between the shell's mount and unmount; null outside that time. Stable. */
  persistence: () => WorkspacePersistence | null;
};

export type WorkspaceStoreOptions = {
  /** The tabs the window starts with. */
  initial: () => TabsState;
  isDetached: boolean;
  /** `save_workspace_layout` of the command layer, for the session autosave. */
  saveLayout: (record: WorkspaceLayoutRecord) => Promise<unknown>;
};

export function useWorkspaceStore({ initial, isDetached, saveLayout }: WorkspaceStoreOptions): WorkspaceStore {
  const [state, dispatch] = useReducer(workspaceReducer, undefined, initial);

  // Made by the mount effect and disposed with it, so a re-run of the effects (as in
  // development's strict mode) starts with live timers again. The writers stay silent
  // until the shell's start-up restore settles them.
  const persistenceRef = useRef<WorkspacePersistence | null>(null);
  const saveRef = useRef(saveLayout);
  saveRef.current = saveLayout;
  useEffect(() => {
    const persistence = new WorkspacePersistence({ isDetached, saveLayout: (record) => saveRef.current(record) });
    persistenceRef.current = persistence;
    return () => {
      persistence.dispose();
      if (persistenceRef.current === persistence) persistenceRef.current = null;
    };
  }, [isDetached]);

  const tab = selectActiveTab(state);
  const workspace = tab.workspace;
  const isNewTab = tab.isNewTab === true;
  useEffect(() => {
    persistenceRef.current?.tabsChanged(state);
  }, [state]);
  useEffect(() => {
    persistenceRef.current?.workspaceChanged(workspace, isNewTab);
  }, [workspace, isNewTab]);

  const persistence = useCallback(() => persistenceRef.current, []);
  return useMemo(() => ({ state, dispatch, persistence }), [state, persistence]);
}

export const WorkspaceContext = createContext<WorkspaceStore | null>(null);

function useStore(): WorkspaceStore {
  const store = useContext(WorkspaceContext);
  if (store === null) throw new Error('useWorkspace outside the workspace store');
  return store;
}

/** What `selector` reads from the workspace document; re-read on every change. */
export function useWorkspace<T>(selector: (state: TabsState) => T): T {
  return selector(useStore().state);
}

export function useWorkspaceDispatch(): Dispatch<WorkspaceAction> {
  return useStore().dispatch;
}
