/*
 * Reads three environment variables and, for each one set, puts a substitute object into the
 * matching slot of the application. The three are independent: an unset or refused one leaves its
 * slot untouched and the others still apply. The recorder built for opened addresses outlives this
 * call, so its closure owns everything it uses.
 */
#include "shell/test_stand_ins.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/download_commands.hpp"
#include "commands/update_check.hpp"
#include "platform/opener.hpp"

namespace qx::app {

namespace {

// An empty value counts as unset, so callers need only one null test.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Takes the prefix followed by digits alone: port 8080 passes, while a missing port, a trailing
// slash, a path or a host name fails.
bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix) || url.size() == kPrefix.size()) return false;
  for (char c : url.substr(kPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void register_test_stand_ins(App& app) {
  if (const char* api = env_text("ORVEX_TEST_RELEASE_API")) {
    if (is_loopback_http(api)) {
      ReleaseSource source;
      source.api_base = api;
      app.objects().release_source.set(std::make_shared<ReleaseSource>(std::move(source)));
    } else {
      std::fprintf(stderr, "[Orvex] WARN: ORVEX_TEST_RELEASE_API must be http://127.0.0.1:PORT; ignored\n");
    }
  }
  if (const char* log = env_text("ORVEX_TEST_OPENED_URLS")) {
    // A mutex cannot be copied; behind a shared pointer it leaves the closure copyable, and every
    // copy takes the same lock.
    auto mutex = std::make_shared<std::mutex>();
    std::string file = log;
    // The address is the last argument of the opener's argument vector.
    auto record = [mutex, file](const std::vector<std::string>& argv) -> tl::expected<void, platform::OpenError> {
      if (argv.empty()) return tl::unexpected(platform::OpenError::launch("no program to start"));
      std::lock_guard lock(*mutex);
      std::FILE* f = std::fopen(file.c_str(), "a");
      if (!f) return tl::unexpected(platform::OpenError::launch("cannot record the opened address"));
      const std::string line = argv.back() + "\n";
      // The result is kept until the file is closed, so a short write does not leak the handle.
      const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
      std::fclose(f);
      if (!ok) return tl::unexpected(platform::OpenError::launch("cannot record the opened address"));
      return {};
    };
    app.objects().url_opener.set(std::make_shared<platform::UrlOpener>(std::move(record)));
  }
  if (const char* program = env_text("ORVEX_TEST_REVEAL_PROGRAM")) {
    RevealTools tools;
    tools.dbus_send = program;
    app.objects().reveal_tools.set(std::make_shared<RevealTools>(std::move(tools)));
  }
}

}  // namespace qx::app
