#pragma once
// The error of start-up: the bridge server, the window-mode module, the main window, the
// database and the program's set-up. Its message() is the text of the FATAL or WARN line
// (or, for the database, of `startup_storage_error`), fixed when the error is made; the
// kind says which step could not be taken.
//
//   if (!server) std::fprintf(stderr, "[Orvex] FATAL: %s\n", server.error().message().c_str());

#include <cstdint>
#include <string>
#include <utility>

namespace qx::platform {

struct StartError {
  enum class Kind : std::uint8_t {
    Listen,     // the bridge server could not listen on its loopback address
    Access,     // the server's keys and one-time code could not be made
    NoDesktop,  // the window-mode module is missing, cannot be loaded or is of another version
    Window,     // the main window could not be created
    Store,      // the database in the data folder could not be opened
    Setup,      // the program's set-up failed
  };

  Kind kind = Kind::Setup;
  std::string text;

  const std::string& message() const { return text; }

  static StartError listen(std::string t) { return {Kind::Listen, std::move(t)}; }
  static StartError access(std::string t) { return {Kind::Access, std::move(t)}; }
  static StartError no_desktop(std::string t) { return {Kind::NoDesktop, std::move(t)}; }
  static StartError window(std::string t) { return {Kind::Window, std::move(t)}; }
  static StartError store(std::string t) { return {Kind::Store, std::move(t)}; }
  static StartError setup(std::string t) { return {Kind::Setup, std::move(t)}; }

  bool operator==(const StartError&) const = default;
};

}  // namespace qx::platform
