// The bootstrap mounts the window's shell from here; the shell itself lives with the
// workspace screens.

export { AppShell } from '../../app-shell/AppShell';
