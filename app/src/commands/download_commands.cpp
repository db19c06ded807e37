/*
 * Writes text and base64 images from the page into a folder of the user, and shows files saved
 * that way in the desktop's file manager. A save checks size and name, takes the first known
 * folder, creates a file under a free name, writes it, and then records its resolved path in the
 * DownloadRegistry. A reveal resolves the path it is given and goes on only if the registry holds
 * it, so the save must come first. The registry is shared between calls, and its mutex is held
 * only while the set of paths is touched.
 */
#include "commands/download_commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "commands/bodies.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/symbol.hpp"

extern char** environ;

namespace qx::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmpty = "File content is empty";
constexpr std::string_view kTooLarge = "File exceeds 64 MB export limit";
constexpr std::string_view kBadName = "Invalid download filename";
constexpr std::string_view kBadExtension = "Unsupported download file extension";
constexpr std::string_view kDefaultStem = "orvex-export";
constexpr std::string_view kGone = "Saved file no longer exists on disk";
constexpr std::string_view kNotOurs = "Only files exported by this session can be revealed";
constexpr std::string_view kBadBase64 = "Invalid base64 image payload";

// Together with the plain name and the time-stamped ones, a save tries at most 1 + 999 + 1000 =
// 2000 names.
constexpr int kNumberedNames = 999;
// Time-stamped names tried after the numbered ones, each a millisecond later.
constexpr int kStampedNames = 1000;

// Valid UTF-8 as is; every byte that does not start or continue a valid sequence
// becomes U+FFFD.
std::string display_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes follow the two-byte form. A
    // stray continuation byte such as 0x82 matches no form and gets 0, which marks it invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The bounds are tested before the continuation bytes are read, so a sequence cut off at the
    // end of the text is refused, not read past.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Refuse overlong forms, surrogates and values past U+10FFFF.
      std::uint32_t cp = c & (0xFF >> (len + 1));
      // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
      // gives 0xE9, "é".
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // Smallest code point that needs each length, indexed by the length. C0 80 decodes to 0,
      // below the 0x80 that two bytes require, so it is refused as overlong.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a bad byte is still found. A
      // cut-off E2 82 therefore yields two replacement characters.
      ++i;
    }
  }
  return out;
}

// Every character other than ASCII letters, digits, "-", "." and "_" becomes one "_"
// (a multi-byte character counts once), so the name is safe on any file system and in
// any file manager.
std::string sanitize_stem(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // isalnum follows the current locale and may accept bytes above 0x7F; the second test keeps
    // the result to ASCII.
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if ((c & 0xC0) == 0x80) continue;  // rest of a character already replaced
    else out += '_';
  }
  // Dots and underscores go from both ends, so a saved file never starts with a dot and is not
  // hidden. "été 1" first becomes "_t__1" and ends as "t__1".
  std::size_t b = 0, e = out.size();
  while (b < e && (out[b] == '.' || out[b] == '_')) ++b;
  while (e > b && (out[e - 1] == '.' || out[e - 1] == '_')) --e;
  out = out.substr(b, e - b);
  // A name made only of replaced characters, such as two Chinese ones, is empty after trimming and
  // gets the default stem.
  return out.empty() ? std::string(kDefaultStem) : out;
}

std::string errno_text(int err) { return std::strerror(err); }

// A path may hold any bytes, so it is made valid UTF-8 before it goes into a message.
Refusal save_failed(const fs::path& path, int err) {
  return refusals::save_failed(display_text(path.string()), errno_text(err));
}

// Writes every byte; on failure the partial file is removed so that no half export is
// left looking like a good one.
tl::expected<void, DownloadError> write_all(int fd, const fs::path& path, std::string_view data) {
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write may take fewer bytes than it was given; the next round goes on from where it
    // stopped.
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed here whether or not the writing succeeded, so the caller must not use
  // it afterwards. Some file systems report a failed write only at close, so that counts as a
  // failure too, but an earlier error is the one kept. An interrupted close is not counted as an
  // error.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0) return {};
  ::unlink(path.c_str());
  return tl::unexpected(DownloadError::file_system(save_failed(path, err)));
}

// Creates the file under the first free name. The file is created exclusively and
// without following links, so a name taken between two saves, or a link planted in the
// folder, moves the save on to the next name instead of replacing anything.
tl::expected<std::pair<fs::path, int>, DownloadError> create_free_file(const fs::path& dir, const std::string& stem,
                                                                       const std::string& ext) {
  // The error value is the errno of the failed open; an interrupted open is simply repeated.
  auto try_name = [&](const std::string& name) -> tl::expected<int, int> {
    const fs::path p = dir / name;
    for (;;) {
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) return fd;
      if (errno != EINTR) return tl::unexpected(errno);
    }
  };
  // Remembered so that the refusal after the last try can name a path.
  std::string last;
  // There are three outcomes. An empty optional means the name is taken and the next one should be
  // tried; a value is the created file with its open descriptor; an error is any other failure,
  // such as a folder that may not be written, and ends the search at once, since another name
  // would not help.
  auto attempt = [&](const std::string& name) -> std::optional<tl::expected<std::pair<fs::path, int>, DownloadError>> {
    last = name;
    auto fd = try_name(name);
    if (fd) return std::make_pair(dir / name, *fd);
    if (fd.error() == EEXIST) return std::nullopt;
    return tl::unexpected(DownloadError::file_system(save_failed(dir / name, fd.error())));
  };
  if (auto r = attempt(stem + "." + ext)) return *r;
  // For "chart.png" these are "chart (1).png" up to "chart (999).png".
  for (int n = 1; n <= kNumberedNames; ++n)
    if (auto r = attempt(stem + " (" + std::to_string(n) + ")." + ext)) return *r;
  // The clock is read once and k is added to it, so the tries do not wait. A clock before 1970
  // counts as 0, which keeps a minus sign out of the name.
  const std::int64_t millis = std::max<std::int64_t>(0, now_epoch_ms());
  for (int k = 0; k < kStampedNames; ++k)
    if (auto r = attempt(stem + "-" + std::to_string(millis + k) + "." + ext)) return *r;
  return tl::unexpected(DownloadError::file_system(save_failed(dir / last, EEXIST)));
}

// One value of user-dirs.dirs: "$HOME/…" or an absolute path, in double quotes, with
// backslash escapes. Anything else names no folder.
std::optional<fs::path> user_dir_value(std::string_view raw, const std::optional<fs::path>& home) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string v;
  bool closed = false;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      v += raw[++i];
    } else if (raw[i] == '"') {
      // Whatever follows the closing quote is ignored.
      closed = true;
      break;
    } else {
      v += raw[i];
    }
  }
  if (!closed || v.empty()) return std::nullopt;
  if (v.starts_with("$HOME")) {
    // "$HOME" must stand alone or be followed by "/". "$HOMEWORK/x" leaves "WORK/x" and names no
    // folder, as does any "$HOME" value while the home folder is unknown.
    const std::string rest = v.substr(5);
    if (!home || !(rest.empty() || rest.front() == '/')) return std::nullopt;
    // The strings are joined because `rest` starts with "/": the path operator would take it as
    // absolute and drop the home folder.
    return rest.empty() ? *home : fs::path(home->string() + rest);
  }
  if (v.front() != '/') return std::nullopt;
  return fs::path(v);
}

// `code` has a meaning for Exited and `error` for Failed. Running means the program outlived its
// wait and was left to go on.
struct SpawnOutcome {
  enum Kind { Exited, Running, Failed } kind = Failed;
  int code = -1;
  std::string error;
};

// Runs a program with an argument vector (never a shell), its output discarded, and
// waits up to `wait` for it to end. A program still running then is stopped when
// `stop_late` is set (a question that got no answer in time), else left to run (an
// opener that stays with the window it opened) and reaped in the background.
SpawnOutcome run_program(const std::vector<std::string>& args, std::chrono::milliseconds wait, bool stop_late) {
  // The pointers lead into the strings of `args`, which must stay unchanged until the program has
  // been started. The list must end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null as well, so a program that tries to read gets end of file at once
  // instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number and need not set errno, so `rc` is what gets turned into
  // words.
  if (rc != 0) return {SpawnOutcome::Failed, -1, args[0] + ": " + errno_text(rc)};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    // waitpid has no time limit of its own, so it is asked without blocking every 5 ms; 0 means
    // the program is still running.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return {SpawnOutcome::Exited, WEXITSTATUS(status), {}};
      // A program ended by a signal gets the code a shell would give it, 128 plus the signal: 137
      // for SIGKILL (9). It is never 0, so it cannot pass for success.
      return {SpawnOutcome::Exited, 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0), {}};
    }
    if (r < 0 && errno != EINTR) return {SpawnOutcome::Failed, -1, args[0] + ": " + errno_text(errno)};
    // Checked after waitpid, so even with no time left the program is asked about at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (stop_late) {
        ::kill(pid, SIGKILL);
        int st = 0;
        // A killed child stays a zombie until it is waited for. SIGKILL cannot be caught, so a
        // blocking wait is acceptable here.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return {SpawnOutcome::Failed, -1, args[0] + ": no answer in time"};
      }
      // The thread owns a copy of the pid and touches nothing else, so it may outlive this call.
      std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {SpawnOutcome::Running, 0, {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// file:// address of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded (so no "," or quote can split the D-Bus argument).
std::string file_uri(const fs::path& p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Finds the folders a save may use, reading the environment and the user's folder settings anew on
// each call. A folder the settings do not name stays empty, apart from the desktop, which has a
// fallback.
DownloadPlaces user_download_places(std::optional<fs::path> data_dir, std::string data_dir_error) {
  DownloadPlaces places;
  places.data_dir = std::move(data_dir);
  if (!data_dir_error.empty()) places.data_dir_error = std::move(data_dir_error);

  std::optional<fs::path> home;
  // Only an absolute path counts; an empty or relative value is treated as if the variable were
  // not set.
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') home = fs::path(h);
  std::optional<fs::path> config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = fs::path(x);
  else if (home) config = *home / ".config";

  if (config) {
    // A missing file needs no check: the first getline fails and the loop does not run.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      std::string_view l = adapters::trim_unicode_ws(line);
      if (l.empty() || l.front() == '#') continue;
      const auto eq = l.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = adapters::trim_unicode_ws(l.substr(0, eq));
      auto value = user_dir_value(adapters::trim_unicode_ws(l.substr(eq + 1)), home);
      // The last line for a key wins, even when its value names no folder: it then clears what an
      // earlier line set.
      if (key == "XDG_DOWNLOAD_DIR") places.downloads = value;
      else if (key == "XDG_DOCUMENTS_DIR") places.documents = value;
      else if (key == "XDG_DESKTOP_DIR") places.desktop = value;
    }
  }
  // With a home folder known there is therefore always a place ahead of the data folder, which is
  // left for when no folder is named and HOME is unusable.
  if (!places.desktop && home) places.desktop = *home / "Desktop";
  return places;
}

// The size, the name and the extension are checked before the disk is touched, so a refused call
// leaves neither a folder nor a file behind.
tl::expected<SavedFile, DownloadError> save_download(const DownloadPlaces& places, DownloadRegistry& registry,
                                                     std::string_view filename, std::string_view data) {
  if (data.empty()) return tl::unexpected(DownloadError::refused(refusals::download_empty()));
  if (data.size() > kMaxDownloadBytes) return tl::unexpected(DownloadError::refused(refusals::download_too_large()));

  // The name must be a bare file name. The character set is given with its length of 3 because its
  // last character is a NUL, at which a plain literal would end.
  const std::string_view name = adapters::trim_unicode_ws(filename);
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return tl::unexpected(DownloadError::refused(refusals::download_bad_name()));

  // The last dot decides: "a.tar.png" has the stem "a.tar" and the extension "png". ".png" has no
  // stem and is refused, and "chart." is refused below for its empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return tl::unexpected(DownloadError::refused(refusals::download_bad_extension()));
  // The extension is saved in lower case, so "Chart.PNG" becomes "Chart.png"; the stem keeps its
  // case.
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "py" && ext != "png" && ext != "json")
    return tl::unexpected(DownloadError::refused(refusals::download_bad_extension()));
  const std::string stem = sanitize_stem(name.substr(0, dot));

  const std::optional<fs::path>* chosen = nullptr;
  // The order is the preference. Only the first folder that is set is used: if it cannot be
  // created or written, the save fails and does not move on to the next.
  for (const auto* candidate : {&places.downloads, &places.documents, &places.desktop, &places.data_dir})
    if (*candidate) {
      chosen = candidate;
      break;
    }
  if (!chosen) return tl::unexpected(DownloadError::no_folder(refusals::download_no_folder(places.data_dir_error)));
  const fs::path dir = **chosen;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Something other than a folder may already have this path. `ec` is tested again after
  // is_directory, which sets it too, so that its own error is reported and not replaced.
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    return tl::unexpected(
        DownloadError::file_system(refusals::download_folder_access(display_text(dir.string()), ec.message())));

  auto created = create_free_file(dir, stem, ext);
  if (!created) return tl::unexpected(created.error());
  const auto [path, fd] = *created;
  if (auto st = write_all(fd, path, data); !st) return tl::unexpected(st.error());

  // Recorded in resolved form because a reveal looks up the resolved path. If the download folder
  // is a link to /data/dl, the entry is /data/dl/chart.png. This comes after the write, so a
  // failed save is never recorded.
  fs::path recorded = fs::canonical(path, ec);
  if (ec) recorded = path;
  {
    std::lock_guard lock(registry.mutex);
    registry.paths.insert(recorded.string());
  }
  SavedFile saved;
  // The answer carries the path as it was built, not the resolved one, in a form that can go into
  // JSON.
  saved.path = display_text(path.string());
  saved.filename = display_text(path.filename().string());
  saved.bytes = data.size();
  return saved;
}

tl::expected<void, DownloadError> reveal_in_file_manager(const fs::path& file, const RevealTools& tools) {
  std::vector<std::string> ask = {tools.dbus_send,
                                  tools.bus_address ? "--bus=" + *tools.bus_address : std::string("--session"),
                                  "--print-reply",
                                  "--reply-timeout=5000",
                                  "--dest=org.freedesktop.FileManager1",
                                  "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1.ShowItems",
                                  "array:string:" + file_uri(file),
                                  "string:"};
  // dbus-send waits for the reply, so its exit code tells whether the call succeeded. Its own
  // limit of 5 seconds is shorter than the 8 given here, so it normally ends by itself, and being
  // stopped is for when it hangs.
  const auto shown = run_program(ask, std::chrono::seconds(8), true);
  if (shown.kind == SpawnOutcome::Exited && shown.code == 0) return {};

  // No file manager answers on the bus: open the folder with the desktop's opener.
  const auto opened = run_program({tools.folder_opener, file.parent_path().string()}, std::chrono::seconds(3), false);
  // An opener still running after 3 seconds counts as success. Only one that failed to start or
  // ended with another code than 0 leads to a refusal.
  if (opened.kind == SpawnOutcome::Running || (opened.kind == SpawnOutcome::Exited && opened.code == 0)) return {};
  if (opened.kind == SpawnOutcome::Failed)
    return tl::unexpected(DownloadError::no_file_manager(refusals::file_manager_failed(opened.error)));
  return tl::unexpected(
      DownloadError::no_file_manager(refusals::file_manager_status(tools.folder_opener, std::to_string(opened.code))));
}

// Nothing is started for a path until the registry has been found to hold it.
tl::expected<void, DownloadError> reveal_saved_file(DownloadRegistry& registry, std::string_view path,
                                                    const RevealTools& tools) {
  const std::string_view trimmed = adapters::trim_unicode_ws(path);
  // An embedded NUL would make the system see a shorter path than the one checked.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos)
    return tl::unexpected(DownloadError::gone(refusals::download_gone()));
  std::error_code ec;
  // Resolves links and ".." and fails when the file does not exist, so a deleted export is
  // reported as gone before the registry is asked.
  const fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return tl::unexpected(DownloadError::gone(refusals::download_gone()));
  {
    // The lock covers the lookup alone: the programs started afterwards can take several seconds,
    // during which saves must still be able to record their files.
    std::lock_guard lock(registry.mutex);
    if (!registry.paths.count(canonical.string()))
      return tl::unexpected(DownloadError::not_saved(refusals::download_not_ours()));
  }
  // The resolved path that was looked up is passed on, not the text from the page.
  return reveal_in_file_manager(canonical, tools);
}

namespace {

// Worked out again for each save, so a changed folder setting takes effect with the next one.
DownloadPlaces places_of(App& app) {
  return user_download_places(app.options().data_dir, app.options().data_dir_error);
}

platform::Reply saved_reply(const tl::expected<SavedFile, DownloadError>& saved) {
  if (!saved) return platform::Reply::error(saved.error().refusal());
  return platform::Reply::json(encode_saved_file_json(*saved));
}

}  // namespace

namespace bodies {

// The body dereferences the registry without a test, so the command's row must ask for it.
rt::Task<platform::Reply> save_text_download(CommandContext& ctx) {
  const auto filename = ctx.arg<std::string>("filename");
  const auto contents = ctx.arg<std::string>("contents");
  co_return saved_reply(save_download(places_of(ctx.app), *ctx.registry, filename, contents));
}

rt::Task<platform::Reply> save_base64_download(CommandContext& ctx) {
  const auto filename = ctx.arg<std::string>("filename");
  const auto text = ctx.arg<std::string>("base64Data");
  std::string_view data = adapters::trim_unicode_ws(text);
  // A data URL as a canvas makes it: only what follows the marker is the picture.
  constexpr std::string_view kMarker = ";base64,";
  // "data:image/png;base64,AAAA" leaves "AAAA"; text without the marker is decoded whole. `data`
  // only points into `text`, which must live until the decoding is done.
  if (auto at = data.find(kMarker); at != std::string_view::npos) data.remove_prefix(at + kMarker.size());
  auto bytes = adapters::decode_base64_lenient(data);
  if (!bytes) co_return platform::Reply::error(refusals::bad_base64());
  // The size limit applies to the decoded bytes, not to the longer base64 text, and a payload that
  // decodes to nothing is refused as empty.
  co_return saved_reply(save_download(places_of(ctx.app), *ctx.registry, filename, *bytes));
}

platform::Reply reveal_saved_file(CommandContext& ctx) {
  const auto path = ctx.arg<std::string>("path");
  // The app:: is needed because this body has the same name as the function it calls. Without
  // tools set in the app's objects, the default ones are used.
  auto revealed = app::reveal_saved_file(*ctx.registry, path, ctx.app.objects().reveal_tools.value_or(RevealTools{}));
  if (!revealed) return platform::Reply::error(revealed.error().refusal());
  return platform::Reply::null();
}

}  // namespace bodies

}  // namespace qx::app
