// The application itself: its version, the update check and whether the core opened
// its database at start-up.

import type { AppVersionInfo, UpdateCheckResult } from '../model/app_version';
import { call, command, returns } from './call';

const GET_APP_VERSION = command('get_app_version', {}, returns<AppVersionInfo>());
const CHECK_FOR_UPDATES = command('check_for_updates', {}, returns<UpdateCheckResult>());
const STARTUP_STORAGE_ERROR = command('startup_storage_error', {}, returns<unknown>());

export const getAppVersion = (): Promise<AppVersionInfo> => call(GET_APP_VERSION);

export const checkForUpdates = (): Promise<UpdateCheckResult> => call(CHECK_FOR_UPDATES);

/** The core's text of why its database did not open, or nothing when it did. */
export const startupStorageError = (): Promise<unknown> => call(STARTUP_STORAGE_ERROR);
