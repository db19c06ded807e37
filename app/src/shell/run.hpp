#pragma once
// The program's entry: builds the application, runs set-up, serves the front end and
// waits for SIGTERM or SIGINT, which end it with status 0 like the tray's quit item.

namespace qx::app {

// Browser mode (no display, or ORVEX_BROWSER=1): prints one line with the address to
// open. Window mode (GTK/WebKit) plugs in here once it is built.
int run();

}  // namespace qx::app
