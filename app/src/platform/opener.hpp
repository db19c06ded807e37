#pragma once
// The URL opener: addresses leave the program only through an allow-list (web pages
// over TLS and mail addresses), then go to the desktop's default handler as one
// argument of an argument vector, never through a shell.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/open_error.hpp"

namespace qx::platform {

// None of the error when `url` may be opened.
tl::expected<void, OpenError> check_openable_url(std::string_view url);

// Starts `argv` without a shell and without waiting for it; the child is reaped in the
// background. The error names the program and the system's reason.
tl::expected<void, OpenError> spawn_program(const std::vector<std::string>& argv);

class UrlOpener {
 public:
  using Launch = std::function<tl::expected<void, OpenError>(const std::vector<std::string>& argv)>;
  explicit UrlOpener(Launch launch = spawn_program) : launch_(std::move(launch)) {}

  // Checks `url`, then runs "xdg-open URL".
  tl::expected<void, OpenError> open(std::string_view url) const;

 private:
  Launch launch_;
};

}  // namespace qx::platform
