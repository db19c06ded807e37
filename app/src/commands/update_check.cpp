/*
 * Asks the release service for the latest release and turns the reply into a status, cleaned
 * release notes and a recommended download. Control runs from check_for_updates through
 * check_latest_release, which sorts out HTTP failures, to build_update_check_result, which does no
 * I/O and takes the time as a parameter. Addresses in the reply are kept only if is_repository_url
 * accepts them, and notes pass through strip_html, trimmed_or_null and cap_text in that order.
 * Nothing is stored between calls, and the ReleaseSource is looked up anew for each command.
 */
#include "commands/update_check.hpp"

#include "commands/bodies.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <charconv>
#include <chrono>

#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app {

namespace {

// Must stay readable by parse_release_version: a current version that does not parse makes every
// published release come out as kUpToDate.
constexpr std::string_view kVersion = "0.2.1";

constexpr std::string_view kUpdateAvailable = "update_available";
constexpr std::string_view kUpToDate = "up_to_date";
constexpr std::string_view kNoReleases = "no_releases";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Takes off every leading v of either case, so "vv1.2" also becomes "1.2". The result is a view
// into the caller's text.
std::string_view strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

// Digits only, with no sign or spaces. A number above the 64-bit range, such as
// 18446744073709551616, gives nullopt instead of wrapping.
std::optional<std::uint64_t> decimal_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty input gives one empty piece. The
// parser relies on this to refuse doubled or trailing dots. The pieces are views, so the text
// behind `s` must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

// Elements whose tags are taken out of release notes. Only real element names count,
// so "vector<int>" or "a <b> c" in prose stay as written.
constexpr std::string_view kHtmlElements[] = {
    "a",       "abbr",     "address", "area",   "article",  "aside",      "audio",  "b",      "base",   "bdi",
    "bdo",     "blockquote", "body",  "br",     "button",   "canvas",     "caption", "center", "cite",  "code",
    "col",     "colgroup", "dd",      "del",    "details",  "dfn",        "div",    "dl",     "dt",     "em",
    "embed",   "fieldset", "figcaption", "figure", "font",  "footer",     "form",   "h1",     "h2",     "h3",
    "h4",      "h5",       "h6",      "head",   "header",   "hr",         "html",   "i",      "iframe", "img",
    "input",   "ins",      "kbd",     "li",     "link",     "main",       "mark",   "meta",   "nav",    "object",
    "ol",      "option",   "p",       "picture", "pre",     "s",          "script", "section", "select", "small",
    "source",  "span",     "strong",  "style",  "sub",      "summary",    "sup",    "svg",    "table",  "tbody",
    "td",      "textarea", "th",      "tr"};

// The table is in lower case, so the name is lowered first and "<BR>" counts as well.
bool is_html_element(std::string_view name) {
  const std::string n = ascii::to_lower(name);
  return std::find(std::begin(kHtmlElements), std::end(kHtmlElements), n) != std::end(kHtmlElements);
}

// The length of an HTML tag of a known element starting at `s[0] == '<'`, or 0.
std::size_t html_tag_length(std::string_view s, std::string* name_out) {
  std::size_t i = 1;
  if (i < s.size() && s[i] == '/') ++i;
  const std::size_t name_start = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])))) ++i;
  const std::string_view name = s.substr(name_start, i - name_start);
  if (name.empty() || !is_html_element(name)) return 0;
  // The name must end at a tag delimiter, so "<a-b>" is not taken for an "a" element and stays in
  // the text.
  if (i < s.size() && !(s[i] == '>' || s[i] == '/' || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
    return 0;
  const auto close = s.find('>', i);
  // A tag that is never closed is ordinary text, so notes ending in "<b" keep those characters.
  if (close == std::string_view::npos) return 0;
  // A closing tag reports an empty name. strip_html depends on this: after "</script>" it must not
  // start skipping content again.
  if (name_out) *name_out = s[1] == '/' ? std::string() : ascii::to_lower(name);
  return close + 1;
}

// Release notes as plain text: comments and the tags of HTML elements removed (with the
// whole content of scripts and styles), so the page never receives markup from the
// release host.
std::string strip_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      out += s[i++];
      continue;
    }
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      // The search starts behind the opening "<!--" so that its own dashes cannot serve as the end
      // mark. A comment without an end swallows the rest of the notes.
      const auto end = rest.find("-->", 4);
      i = end == std::string_view::npos ? s.size() : i + end + 3;
      continue;
    }
    std::string name;
    const std::size_t len = html_tag_length(rest, &name);
    // Not a known tag: only the "<" is copied, and scanning resumes at the next character, so a
    // real tag further on is still found.
    if (len == 0) {
      out += s[i++];
      continue;
    }
    i += len;
    if (name == "script" || name == "style") {
      // Without the ">", so that "</script >" matches too.
      const std::string closing = "</" + name;
      std::size_t j = i;
      while (j < s.size()) {
        // Near the end of the text substr returns fewer characters, which simply compare unequal.
        if (s[j] == '<' && ascii::to_lower(s.substr(j, closing.size())) == closing) break;
        ++j;
      }
      // Stops on the closing tag, not behind it; the next round of the outer loop removes it like
      // any other tag. Thus "a<script>x</script>b" becomes "ab". With no closing tag, `j` reaches
      // the end and the rest is dropped.
      i = j;
    }
  }
  return out;
}

// Cuts on a UTF-8 character boundary.
std::string cap_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back to that character's lead byte. With a limit of 4,
  // "abc" followed by a two-byte character is cut at 3. The ellipsis is added on top of max_bytes.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

// Text that is blank after trimming counts as absent, so the result never holds an empty string.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string_view t = adapters::trim_unicode_ws(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Leaves latestVersion, the assets and the notes unset, and points releaseUrl at the releases
// page. Used both for a 404 and for a draft or pre-release.
UpdateCheckResult no_releases(std::string_view version, std::string_view os, std::string_view arch,
                              const ReleaseSource& source, std::int64_t now_ms) {
  UpdateCheckResult r;
  r.status = kNoReleases;
  r.currentVersion = version;
  r.releaseUrl = source.releases_url();
  r.checkedAtMs = now_ms;
  r.os = os;
  r.arch = arch;
  return r;
}

// A system clock set before 1970 gives 0, never a negative time.
std::int64_t clock_ms() { return std::max<std::int64_t>(0, now_epoch_ms()); }

}  // namespace

std::string_view app_version() { return kVersion; }

AppVersionInfo app_version_info(const ReleaseSource& source) {
  AppVersionInfo info;
  info.version = app_version();
  info.os = build_os();
  info.arch = build_arch();
  info.repositoryUrl = source.repository_url();
  info.releasesUrl = source.releases_url();
  return info;
}

// Example: " v1.4-RC.2+b7 " reads as 1.4.0 with the pre-release parts "rc" and 2. Two or three
// numbers are required, and a missing patch stays 0.
std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  std::string_view s = strip_v(adapters::trim_unicode_ws(text));
  if (s.empty()) return std::nullopt;
  // Build metadata is cut before the dash is looked for; otherwise "1.0.0+a-b" would read as a
  // pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view core = s;
  std::optional<std::string_view> pre;
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
  }
  const auto pieces = split(core, '.');
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  ReleaseVersion v;
  std::uint64_t* slots[3] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto n = decimal_u64(pieces[i]);
    if (!n) return std::nullopt;
    *slots[i] = *n;
  }
  if (pre) {
    // "1.0.0-" is refused instead of being read as the full release 1.0.0.
    if (pre->empty()) return std::nullopt;
    for (std::string_view id : split(*pre, '.')) {
      if (id.empty()) return std::nullopt;
      // The type chosen here decides the ordering later: numbers compare by value, so rc.10
      // follows rc.9. Digits too long for 64 bits are kept as text.
      if (auto n = decimal_u64(id)) v.pre.emplace_back(*n);
      else v.pre.emplace_back(ascii::to_lower(id));
    }
  }
  return v;
}

std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With equal numbers, the side without pre-release parts is the greater one: 1.0.0 is above
  // 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    // Index 0 is the number alternative of the variant, and a number sorts below a text: 1.0.0-1
    // is less than 1.0.0-alpha.
    if (x.index() != y.index()) return x.index() == 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (x.index() == 0) {
      if (auto c = std::get<0>(x) <=> std::get<0>(y); c != 0) return c;
    } else if (int c = std::get<1>(x).compare(std::get<1>(y)); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-rc is less than 1.0.0-rc.1.
  return a.pre.size() <=> b.pre.size();
}

// The score is a processor part plus a bonus for the package type. On x86_64 Windows,
// "app-x64.msi" gets 40 + 90 = 130 and an unmarked "app.exe" gets 15 + 100 = 115. `os` and `arch`
// are compared exactly, so they must be spelled as in the code below; an unlisted system gets no
// asset.
std::optional<std::uint32_t> pick_release_asset(std::string_view name, std::string_view os, std::string_view arch) {
  const std::string n = ascii::to_lower(name);
  if (n.size() < 4) return std::nullopt;
  for (std::string_view side : {".sig", ".sha256", ".sha512", ".txt", ".json", ".blockmap"})
    if (ends_with(n, side)) return std::nullopt;

  const bool arm = contains(n, "aarch64") || contains(n, "arm64");
  const bool x86 = contains(n, "x86_64") || contains(n, "x64") || contains(n, "amd64") || contains(n, "intel");
  const bool universal = contains(n, "universal");

  // For the two named processors an exact match (40) beats a universal build (35), which beats a
  // name that mentions no processor (15). Universal is tested first, so it decides even when the
  // name also lists processors.
  std::uint32_t cpu = 0;
  if (arch == "x86_64") cpu = universal ? 35 : x86 ? 40 : arm ? 0 : 15;
  else if (arch == "aarch64") cpu = universal ? 35 : arm ? 40 : x86 ? 5 : 15;
  else cpu = universal ? 30 : 10;

  struct Kind {
    std::string_view os, ending;
    std::uint32_t bonus;
  };
  // Longer endings first where one ends another (".app.tar.gz" before ".zip" does not
  // matter, but it must win over any shorter rule of the same system).
  static constexpr Kind kKinds[] = {
      {"windows", ".exe", 100}, {"windows", ".msi", 90},      {"windows", ".zip", 50},
      {"macos", ".dmg", 100},   {"macos", ".pkg", 80},        {"macos", ".app.tar.gz", 60},
      {"macos", ".zip", 60},    {"linux", ".appimage", 100},  {"linux", ".deb", 90},
      {"linux", ".rpm", 80},    {"linux", ".tar.gz", 60},
  };
  // The first matching row decides. A plain ".tar.gz" has a row for Linux only, so on macOS it
  // yields nothing unless it ends in ".app.tar.gz".
  for (const auto& k : kKinds)
    if (k.os == os && ends_with(n, k.ending)) return cpu + k.bonus;
  return std::nullopt;
}

bool is_repository_url(std::string_view text, const ReleaseSource& source) {
  auto url = adapters::parse_url(adapters::trim_unicode_ws(text));
  auto home = adapters::parse_url(source.web_base);
  if (!url || !home) return false;
  // https is demanded whatever scheme web_base has, and the host must be present and equal to that
  // of web_base.
  if (url->scheme != "https" || !url->host || url->host != home->host) return false;
  // Comparing effective ports lets an explicit ":443" equal an https address without a port.
  if (url->port_or_default() != home->port_or_default()) return false;
  const std::string repo_path = "/" + source.owner + "/" + source.repo;
  const std::string_view path = url->path;
  // Past this test a path of another length is longer than repo_path, so the index in the return
  // below is in range.
  if (!path.starts_with(repo_path)) return false;
  // The repository itself or something below it; "/owner/repo-evil" is another
  // repository and must not pass.
  return path.size() == repo_path.size() || path[repo_path.size()] == '/';
}

UpdateCheckResult build_update_check_result(std::string_view current_version, const GithubReleaseResponse& release,
                                            std::string_view os, std::string_view arch, const ReleaseSource& source,
                                            std::int64_t now_ms) {
  if (release.draft || release.prerelease) return no_releases(current_version, os, arch, source, now_ms);

  UpdateCheckResult r;
  r.currentVersion = current_version;
  r.latestVersion = std::string(strip_v(adapters::trim_unicode_ws(release.tag_name)));
  r.releaseUrl = release.html_url && is_repository_url(*release.html_url, source) ? *release.html_url
                                                                                   : source.releases_url();
  // Assets from elsewhere are dropped before scoring, so the recommendation can only come from
  // addresses that passed the check.
  for (const auto& a : release.assets)
    if (is_repository_url(a.browser_download_url, source))
      r.assets.push_back(ReleaseAsset{a.name, a.browser_download_url, a.size});

  std::optional<std::uint32_t> best;
  for (const auto& a : r.assets) {
    auto score = pick_release_asset(a.name, os, arch);
    // With equal scores the later asset in the list wins. If none gets a score, recommendedAsset
    // stays unset.
    if (score && (!best || *score >= *best)) {
      best = score;
      r.recommendedAsset = a;
    }
  }

  const auto current = parse_release_version(current_version);
  const auto latest = parse_release_version(*r.latestVersion);
  // An update is reported only when both versions parse and the latest is strictly greater. An
  // unreadable tag such as "nightly" therefore gives kUpToDate.
  r.status = current && latest && compare_release_versions(*latest, *current) > 0 ? kUpdateAvailable : kUpToDate;

  r.releaseName = trimmed_or_null(release.name);
  // Trimming follows the removal of markup, so notes made of nothing but tags and spaces become
  // null.
  if (release.body) r.releaseNotes = trimmed_or_null(strip_html(*release.body));
  // Capped last, so the limit counts the text that is left, and the cut cannot fall inside a tag
  // and leave half of it behind.
  if (r.releaseNotes) r.releaseNotes = cap_text(std::move(*r.releaseNotes), kMaxReleaseNotesBytes);
  r.publishedAt = release.published_at;
  r.checkedAtMs = now_ms;
  r.os = os;
  r.arch = arch;
  return r;
}

// The parameters are taken by value because the coroutine still uses them after it resumes from
// the request; references could outlive the caller's objects.
rt::Task<tl::expected<UpdateCheckResult, UpdateCheckError>> check_latest_release(std::string version, std::string os,
                                                                                 std::string arch,
                                                                                 ReleaseSource source) {
  auto client = adapters::build_http_client(std::chrono::seconds(12), "Orvex/" + version);
  if (!client) co_return tl::unexpected(UpdateCheckError::client(client.error().message()));

  adapters::HttpRequest request("GET", source.latest_release_url());
  request.header("Accept", "application/vnd.github+json");
  request.header("X-GitHub-Api-Version", "2022-11-28");
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return tl::unexpected(UpdateCheckError::network(reply.error().message));

  const auto status = reply->status;
  // Tested ahead of the general range check, which would otherwise report these codes as plain
  // HTTP errors.
  if (status == 403 || status == 429) co_return tl::unexpected(UpdateCheckError::rate_limited());
  // A 404 is a successful answer with the status kNoReleases, not an error.
  if (status == 404) co_return no_releases(version, os, arch, source, clock_ms());
  if (status < 200 || status > 299) co_return tl::unexpected(UpdateCheckError::http_status(status));

  // Looked at only for a 2xx reply, so a body that failed to arrive does not hide the status
  // results above.
  if (reply->body_error) co_return tl::unexpected(UpdateCheckError::metadata(reply->body_error->message));
  auto release = read_github_release_response_json(reply->body);
  if (!release) co_return tl::unexpected(UpdateCheckError::metadata(release.error().text()));
  co_return build_update_check_result(version, *release, os, arch, source, clock_ms());
}

namespace {

// The slot's ReleaseSource if one is set, else the defaults of the struct.
ReleaseSource release_source(App& app) {
  return app.objects().release_source.value_or(ReleaseSource{});
}

}  // namespace

namespace bodies {

platform::Reply get_app_version(CommandContext& ctx) {
  return platform::Reply::json(encode_app_version_info_json(app_version_info(release_source(ctx.app))));
}

// ctx is read only while the arguments are built, before the wait; afterwards only `result` is
// used.
rt::Task<platform::Reply> check_for_updates(CommandContext& ctx) {
  auto result = co_await check_latest_release(std::string(app_version()), std::string(build_os()),
                                              std::string(build_arch()), release_source(ctx.app));
  if (!result) co_return platform::Reply::error(result.error().refusal());
  co_return platform::Reply::json(encode_update_check_json(*result));
}

}  // namespace bodies

}  // namespace qx::app
