// The window's sync coordinator, handed to every chart pane below the shell.

import { createContext } from 'react';
import type { SyncCoordinator } from './sync_coordinator';

export const SyncCoordinatorContext = createContext<SyncCoordinator | null>(null);
