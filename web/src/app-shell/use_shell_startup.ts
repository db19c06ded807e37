// The shell's start-up, once per mount: the provider statuses (and again whenever a
// provider changes), the lists, the session restore that decides the starting workspace,
// and the cross-window sync bus. Leaving the mount stops every listener and subscription.

import { useEffect, type Dispatch } from 'react';
import { listen } from '../platform';
import * as api from '../commands';
import type { SyncCoordinator } from '../chart-pane/sync_coordinator';
import { earlyOr } from '../workspace/startup/early_calls';
import { activeTabOf } from '../state/workspace_ops';
import { serializeWorkspace, type Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import { planSessionRestore, readWorkspaceLayouts, type TabsState, type WorkspacePersistence } from '../state/workspace_storage';
import type { ShellLists } from './use_shell_lists';

export interface ShellStartupInputs {
  alive: { current: boolean };
  windowId: string;
  isDetached: boolean;
  /** Whether the tabs came from the page's own storage rather than defaults. */
  restoredFromTabsStorage: boolean;
  mirror: { readonly current: { tabsState: TabsState; workspace: Workspace } };
  persistenceOf: () => WorkspacePersistence | null;
  dispatch: Dispatch<WorkspaceAction>;
  sync: SyncCoordinator;
  lists: Pick<ShellLists, 'setSavedLayouts' | 'reloadSymbols' | 'reloadGroups' | 'reloadWindows' | 'reloadIndicators'>;
  loadProviders: () => void;
}

export function useShellStartup(inp: ShellStartupInputs) {
  useEffect(() => {
    const { alive, windowId, isDetached, restoredFromTabsStorage, mirror, persistenceOf, dispatch, sync, lists, loadProviders } = inp;
    const { setSavedLayouts, reloadSymbols, reloadGroups, reloadWindows, reloadIndicators } = lists;
    alive.current = true;
    // The store made its writers in an earlier effect of this same mount.
    const persistence = persistenceOf();
    const offs: Promise<() => void>[] = [];
    offs.push(
      listen('market-provider-changed', () => loadProviders())
        .catch(() => () => undefined)
        .then((off) => {
          loadProviders();
          return off;
        }),
    );
    reloadSymbols();
    reloadGroups();
    reloadWindows();
    reloadIndicators();
    offs.push(listen('custom-indicators-changed', () => reloadIndicators()).catch(() => () => undefined));
    // The session restore: the first listing decides the starting workspace once.
    earlyOr('list_workspace_layouts', () => api.listWorkspaceLayouts())
      .then(
        (answer) => {
          if (!alive.current) return;
          const listed = readWorkspaceLayouts(answer);
          const current = activeTabOf(mirror.current.tabsState)?.workspace ?? mirror.current.workspace;
          const plan = planSessionRestore(listed, { isDetached, restoredFromTabsStorage, current });
          setSavedLayouts(plan.savedLayouts);
          persistence?.settle(plan.lastAutosavedPayload);
          const restored = plan.restored;
          if (restored) dispatch({ type: 'layout/restore', workspace: restored.workspace, activeLayoutId: restored.activeLayoutId });
        },
        () => {
          if (!alive.current) return;
          const current = activeTabOf(mirror.current.tabsState)?.workspace ?? mirror.current.workspace;
          persistence?.settle(serializeWorkspace(current));
        },
      );
    // Cross-window messages: linked choices of other windows and their watchlist changes.
    sync.setShellHandlers({
      onLinkGroupRemoteChange: (linkGroup, symbolId, timeframe) => dispatch({ type: 'link/remote', linkGroup, symbolId, timeframe }),
      onWatchlistRemoteChange: () => reloadGroups(),
    });
    const bus = api
      .subscribeSyncBus(windowId, (message) => {
        if (alive.current) sync.handleRemoteBusEvent(message);
      })
      .then(
        (close) => {
          // A subscription that answers after the shell has gone is closed at once.
          if (!alive.current) close();
          return close;
        },
        () => () => undefined,
      );
    return () => {
      alive.current = false;
      for (const off of offs) void off.then((fn) => fn());
      void bus.then((close) => close());
    };
    // Start-up runs once per shell, with what the first render handed it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
