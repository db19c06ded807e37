#pragma once
// The update check: which version runs, and whether the program's repository has
// published a newer release with a download for this machine. The program never
// updates itself and keeps nothing between checks.
//
//   ReleaseSource src;                                  // the public repository
//   auto r = co_await check_latest_release(app_version(), build_os(), build_arch(), src);
//   // r: an UpdateCheckResult, or an UpdateCheckError whose message() is shown to the user
//
// Tests replace `ReleaseSource::api_base` with a loopback server by setting a
// ReleaseSource in the application's `release_source` slot.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/refusal.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/release_info.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

// Where releases are published: the service's web and API addresses (scheme and host,
// no trailing "/") and the repository.
struct ReleaseSource {
  std::string web_base = "https://github.com";
  std::string api_base = "https://api.github.com";
  std::string owner = "orvex-terminal";
  std::string repo = "orvex";

  std::string repository_url() const { return web_base + "/" + owner + "/" + repo; }
  std::string releases_url() const { return repository_url() + "/releases"; }
  std::string latest_release_url() const { return api_base + "/repos/" + owner + "/" + repo + "/releases/latest"; }
};

// The running version (major.minor.patch).
std::string_view app_version();

AppVersionInfo app_version_info(const ReleaseSource& source);

// A version as releases are tagged: numbers compare by value; pre-release identifiers
// (numbers, or texts kept in lower case) make a version smaller than its release.
struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::variant<std::uint64_t, std::string>> pre;
};
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// None when the asset is no download for this system and processor; else its score
// (higher is better).
std::optional<std::uint32_t> pick_release_asset(std::string_view name, std::string_view os, std::string_view arch);

// True for an https address on the service's web host inside the repository itself:
// the path is the repository or lies below it ("/owner/repo-fork" is another one).
bool is_repository_url(std::string_view text, const ReleaseSource& source);

// Release notes longer than this are cut (on a character boundary) and marked "…".
inline constexpr std::size_t kMaxReleaseNotesBytes = 20000;

UpdateCheckResult build_update_check_result(std::string_view current_version, const GithubReleaseResponse& release,
                                            std::string_view os, std::string_view arch, const ReleaseSource& source,
                                            std::int64_t now_ms);

// The user-facing texts of a failed check.
inline constexpr std::string_view kRateLimitedText =
    "GitHub API rate limit reached. Please retry later or open Releases directly.";

// Why a check found no answer. Its message() is the text the command replies, fixed
// when the error is made; the kind tells a refusal the user can wait out from a reply
// we cannot read.
struct UpdateCheckError {
  enum class Kind : std::uint8_t {
    Client,       // no HTTP client could be made
    Network,      // the request did not get a reply
    RateLimited,  // the service refused us for now (HTTP 403 or 429)
    HttpStatus,   // any other reply outside 2xx
    Metadata,     // the release record does not read
  };

  Kind kind = Kind::Network;
  Refusal why;

  const std::string& message() const { return why.text; }
  const Refusal& refusal() const { return why; }

  static UpdateCheckError client(Refusal t) { return {Kind::Client, std::move(t)}; }
  static UpdateCheckError network(std::string_view why) {
    return {Kind::Network, refusals::update_network(std::string(why))};
  }
  static UpdateCheckError rate_limited() { return {Kind::RateLimited, refusals::update_rate_limited()}; }
  static UpdateCheckError http_status(int status) {
    return {Kind::HttpStatus, refusals::update_http_status(std::to_string(status))};
  }
  static UpdateCheckError metadata(std::string_view why) {
    return {Kind::Metadata, refusals::update_metadata(std::string(why))};
  }

  bool operator==(const UpdateCheckError&) const = default;
};

rt::Task<tl::expected<UpdateCheckResult, UpdateCheckError>> check_latest_release(std::string version, std::string os,
                                                                                 std::string arch,
                                                                                 ReleaseSource source);

}  // namespace qx::app
