#pragma once
// What the shell gives the platform below it: the window events' view of the program
// (active plans, what a window held, the tray notice) and window mode's wiring. The
// platform sees none of the shell; everything it needs arrives through these.

#include "platform/window_mode.hpp"
#include "platform/windows.hpp"

namespace qx::app {

class App;

// Looks the services up at each event, so they may be built after the host.
platform::WindowLifecycle window_lifecycle(App& app);
// The opener and notifier registered so far, the data folder, and the host and event
// sink handed back to the application.
platform::WindowModeWiring window_mode_wiring(App& app);

}  // namespace qx::app
