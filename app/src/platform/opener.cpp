#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include "qx/model/ascii_text.hpp"
#include "qx/model/refusals.hpp"

extern char** environ;

namespace qx::platform {

namespace {

}  // namespace

tl::expected<void, OpenError> check_openable_url(std::string_view url) {
  // Control characters and spaces have no place in an address handed to another
  // program; a well-formed address escapes them.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return tl::unexpected(OpenError::not_allowed());
  if (ascii::istarts_with(url, "https://")) {
    const auto rest = url.substr(8);
    const auto host_end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, host_end);
    // A host is required; user information ("user@") is how addresses disguise where
    // they lead, so it is refused.
    if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == ':')
      return tl::unexpected(OpenError::not_allowed());
    return {};
  }
  if (ascii::istarts_with(url, "mailto:") && url.size() > 7) return {};
  return tl::unexpected(OpenError::not_allowed());
}

tl::expected<void, OpenError> spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return tl::unexpected(OpenError::launch(refusals::no_program_to_start()));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return tl::unexpected(OpenError::launch(refusals::cannot_start_program(argv[0], std::strerror(rc))));
  // The handler may live long (a browser it started); nobody waits for it, but its
  // exit status is collected so it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

tl::expected<void, OpenError> UrlOpener::open(std::string_view url) const {
  if (auto ok = check_openable_url(url); !ok) return ok;
  return launch_({"xdg-open", std::string(url)});
}

}  // namespace qx::platform
