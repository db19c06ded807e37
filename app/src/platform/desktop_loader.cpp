// Finds the window-mode module beside the running program and opens it.

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/desktop_shell.hpp"

namespace qx::platform {

namespace {

// Either `entry` is set and `error` is empty, or `entry` is null and `error` says why.
struct Loaded {
  DesktopModuleEntry entry = nullptr;
  std::string error;
};

Loaded open_module() {
  std::error_code ec;
  // The link leads to the executable itself, so the module is found whatever the working directory
  // is.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {nullptr, "cannot find the running program: " + ec.message()};
  const auto path = self.parent_path() / kDesktopModuleFile;
  // Never closed: GTK and WebKit cannot be unloaded once they have run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once read and may return null, so it is called once and checked
    // before use.
    const char* why = ::dlerror();
    return {nullptr, "cannot load " + path.string() + ": " + (why ? why : "unknown error")};
  }
  auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(handle, kDesktopModuleEntry));
  if (!entry) return {nullptr, path.string() + " has no " + kDesktopModuleEntry};
  return {entry, {}};
}

}  // namespace

tl::expected<std::unique_ptr<DesktopShell>, StartError> load_desktop_shell() {
  static std::once_flag once;
  static Loaded loaded;
  // A failure is kept like a success: later calls get the same error without another load, while a
  // loaded module's entry is called afresh each time.
  std::call_once(once, [] { loaded = open_module(); });
  if (!loaded.entry) return tl::unexpected(StartError::no_desktop(loaded.error));
  std::unique_ptr<DesktopShell> shell(loaded.entry(kDesktopModuleVersion));
  if (!shell)
    return tl::unexpected(
        StartError::no_desktop("the window-mode module was built for another version of the program"));
  return shell;
}

}  // namespace qx::platform
