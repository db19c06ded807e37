#pragma once
// Stand-ins for the outside world that the browser tests set up through the
// environment, honoured only when the test hooks are on (ORVEX_TEST_HOOKS=1):
//
//   ORVEX_TEST_RELEASE_API=http://127.0.0.1:PORT   the release service's API address
//   ORVEX_TEST_OPENED_URLS=/path/file              addresses for the system opener are
//                                                  appended there, one a line, instead
//                                                  of starting any program
//   ORVEX_TEST_REVEAL_PROGRAM=/path/program        runs in place of dbus-send when a
//                                                  saved file is revealed
//
// A release address that is not on loopback is refused with a warning, so a test can
// never point the program at a real service by mistake.

namespace qx::app {

class App;

// Registers the stand-ins named by the environment. Call before the real objects are
// registered: the first registration of a type is the one that stays.
void register_test_stand_ins(App& app);

}  // namespace qx::app
