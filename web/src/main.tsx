// The page's entry, kept small: it opens the bridge socket and sends the first screen's
// calls, then fetches and starts the application, whose code the core's answers no
// longer wait for.
import { callByName } from './commands/call';
import { isDesktopShell, listen } from './platform';
import { startEarlyCalls } from './workspace/startup/early_calls';
import './styles.css';

if (isDesktopShell()) {
  startEarlyCalls(
    window.location.search,
    callByName,
    (name, handler) => void listen(name, handler).catch(() => undefined),
  );
}

void import('./app').then(({ mount }) => mount(document.getElementById('root')!, window.location.search));
