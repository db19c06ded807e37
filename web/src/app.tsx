// The application as the page starts it: the start-up sequence (bootstrap.tsx),
// mounting the window's shell. It sits above both so that the start-up layer, which
// every screen builds on, never imports the shell.

import { AppShell } from './app-shell/AppShell';
import { mount as mountPage } from './bootstrap';

/** Starts the page in `element`. */
export function mount(element: HTMLElement, search: string): void {
  mountPage(element, search, (firstRun) => <AppShell firstRun={firstRun} />);
}
