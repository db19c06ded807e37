// The page's only way to the core. Everything above talks to the shell through these
// functions: named commands with JSON arguments or a raw body, application-wide events,
// per-call channels and the URL opener.

import type { EventHandler, InvokeOptions } from './bridge';
import type { CoreConnection } from './connection';
import type { CallBody } from './frames';
import { bridgeRefusal } from './call_error';
import { currentBridge, NOT_IN_SHELL } from './shell';
import { isOpenableUrl } from './url';

export { Channel } from './channel';
export { isDesktopShell, NOT_IN_SHELL } from './shell';
export { CONNECTION_CLOSED } from './bridge';
export { CallError } from './call_error';
export { isCoreAway } from './connection';
export type { CoreConnection } from './connection';
export type { ShellEvent, EventHandler, InvokeOptions } from './bridge';
export { isOpenableUrl } from './url';
export { onPageNotice, pageNoticePermission } from './notices';
export type { PageNotice, BrowserPermission } from './notices';

/** The shell's URL-opener command; not one of the application's commands. */
export const OPEN_URL_COMMAND = 'open_url';

/** Said by the core too, under the same code. */
export const URL_NOT_ALLOWED = 'only https:// and mailto: addresses can be opened';

const notInShell = () => bridgeRefusal(NOT_IN_SHELL, 'notInShell');

/**
 * Calls a command. `body` is an object of named arguments, or the raw bytes of the
 * request (then `options.headers` go with it). Resolves with the command's JSON value,
 * or an ArrayBuffer for a binary answer; rejects with the command's error value as it
 * came (a string or an ApiError object), except that a refusal with a code comes with
 * it: a text as a `CallError`, an object with a `refusal` member.
 */
export function invoke<T = unknown>(cmd: string, body?: CallBody, options?: InvokeOptions): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(notInShell());
  return bridge.invoke(cmd, body, options) as Promise<T>;
}

/** Listens to an application-wide event; resolves to the function that stops it. */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<() => void> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(notInShell());
  return Promise.resolve(bridge.listen(name, handler as EventHandler));
}

/** Opens an https:// or mailto: address in the system's default handler. */
export function openUrl(url: string): Promise<void> {
  if (!isOpenableUrl(url)) return Promise.reject(bridgeRefusal(URL_NOT_ALLOWED, 'urlNotAllowed'));
  return invoke<void>(OPEN_URL_COMMAND, { url });
}

/** Whether the page can reach the core now; "connecting" outside the desktop shell, where no socket ever opens. */
export function coreConnection(): CoreConnection {
  return currentBridge()?.connection ?? 'connecting';
}

/** Calls `watcher` with each change of `coreConnection()`; answers the function that stops it. */
export function onCoreConnection(watcher: (state: CoreConnection) => void): () => void {
  return currentBridge()?.onConnectionChange(watcher) ?? (() => undefined);
}
