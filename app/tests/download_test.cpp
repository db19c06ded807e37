// Saving exports for the user and revealing them: names, limits, the folder chosen,
// names that never replace a file, and which files may be shown in the file manager.
// The file manager is never really asked: dbus-send and the folder opener are small
// recording scripts, or a private bus on which no file manager runs.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/download_commands.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::TempDir;

// Reads in binary so that contents compare byte for byte. A file that cannot be opened reads as an
// empty string, so a match with non-empty text also shows that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held before. Parent folders are not created and a failed write is not
// reported, so a test creates the folder first.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Gives each test its own temporary folder and an empty registry. The Downloads folder itself is
// not created here, which lets tests see whether a save made it.
class SaveDownload : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path downloads = tmp.path() / "Downloads";
  // Members are initialised in the order they are declared, and this lambda reads downloads, which
  // in turn reads tmp. Keep the three in this order.
  DownloadPlaces places = [this] {
    DownloadPlaces p;
    p.downloads = downloads;
    return p;
  }();
  DownloadRegistry registry;

  // Hands over the fixture's current places on each call, so a test can change the folders between
  // two saves. The registry keeps what earlier saves in the same test recorded.
  tl::expected<SavedFile, DownloadError> save(std::string_view name, std::string_view data = "{}") {
    return save_download(places, registry, name, data);
  }
};

TEST_F(SaveDownload, RefusesPayloadsAndNamesWithTheirTexts) {
  struct Case {
    std::string name;
    std::string data;
    std::string expected;
  };
  // The name with a NUL inside is built with its length, 8, because a plain literal would end at
  // the NUL and leave just "x". The first two rows pin the order of the checks: an empty payload
  // is reported even when the name is bad too.
  const std::vector<Case> cases = {
      {"../x.json", "", "File content is empty"},  // size is checked before the name
      {"ok.json", std::string(kMaxDownloadBytes + 1, 'x'), "File exceeds 64 MB export limit"},
      {"   ", "x", "Invalid download filename"},
      {"../x.json", "x", "Invalid download filename"},
      {"a..b.json", "x", "Invalid download filename"},
      {"dir/x.json", "x", "Invalid download filename"},
      {"dir\\x.json", "x", "Invalid download filename"},
      {std::string("x\0y.json", 8), "x", "Invalid download filename"},
      {"notes.txt", "x", "Unsupported download file extension"},
      {"README", "x", "Unsupported download file extension"},
      {".json", "x", "Unsupported download file extension"},
      {"trailing.", "x", "Unsupported download file extension"},
      {"script.pyc", "x", "Unsupported download file extension"},
  };
  for (const auto& c : cases) {
    auto r = save(c.name, c.data);
    // The assertion ends the test before error() is read, since a result that holds a value has no
    // error to read.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.expected) << c.name;
    EXPECT_EQ(r.error().kind, DownloadError::Kind::Refused) << c.name;
  }
  // Nothing was written, not even the folder.
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_TRUE(registry.paths.empty());
}

TEST_F(SaveDownload, ChoosesSafeNamesWithLowerCaseExtensions) {
  struct Case {
    std::string name, written;
  };
  // All rows save into one folder, so their order matters. "__.json" has nothing left once its
  // underscores are trimmed and takes orvex-export.json; the star symbol later ends at the same
  // fallback name and becomes "orvex-export (1).json". A run of replaced bytes gives one
  // underscore: the two bytes of the accented letter in "K\xC3\xA4se-1" become "K_se-1". At the
  // end of the stem such a run is dropped, while hyphens and inner dots stay.
  const std::vector<Case> cases = {
      {"  Report.JSON  ", "Report.json"},
      {"Chart.PNG", "Chart.png"},
      {"_chart_.png", "chart.png"},
      {"__.json", "orvex-export.json"},
      {"report.final.json", "report.final.json"},
      {"my chart.py", "my_chart.py"},
      {"K\xC3\xA4se-1.json", "K_se-1.json"},
      {"\xE2\x98\x85.json", "orvex-export (1).json"},
      {"a:b*c?\"<>|.png", "a_b_c.png"},
      {"x y:z.json", "x_y_z.json"},
      {"-x-.json", "-x-.json"},
  };
  for (const auto& c : cases) {
    auto r = save(c.name, "data");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->filename, c.written) << c.name;
    EXPECT_EQ(r->path, (downloads / c.written).string());
    EXPECT_EQ(r->bytes, 4u);
    EXPECT_EQ(read_file(downloads / c.written), "data");
  }
}

// Together with the refusal of one byte more in the first test, this pins the limit from both
// sides. The sizes are written out, 64 * 1024 * 1024 = 67108864, so a change to the constant shows
// up here.
TEST_F(SaveDownload, TheLimitIsSixtyFourMebibytesInclusive) {
  const std::string big(kMaxDownloadBytes, 'z');
  auto r = save("big.json", big);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->bytes, 67108864u);
  EXPECT_EQ(fs::file_size(downloads / "big.json"), 67108864u);
}

TEST_F(SaveDownload, NeverReplacesAnExistingFile) {
  fs::create_directories(downloads);
  write_file(downloads / "chart.png", "old");
  write_file(downloads / "chart (1).png", "old1");
  // The plain name and number 1 are taken, so the first free number is 2.
  auto r = save("chart.png", "new");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->filename, "chart (2).png");
  EXPECT_EQ(read_file(downloads / "chart.png"), "old");

  // A link planted under the free name is not followed: the save moves on and the
  // link's target is never created.
  const fs::path outside = tmp.path() / "outside.json";
  // The link points at nothing, so a check that follows links would call report.json free. The
  // save has to count the link itself as a taken name.
  fs::create_symlink(outside, downloads / "report.json");
  r = save("report.json", "secret");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->filename, "report (1).json");
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(SaveDownload, AfterNineHundredNinetyNineCopiesUsesTheTime) {
  fs::create_directories(downloads);
  write_file(downloads / "chart.png", "x");
  // Uses up every numbered name from "chart (1).png" to "chart (999).png"; with the plain name
  // taken as well, the save has to go on to a time stamp.
  for (int n = 1; n <= 999; ++n) write_file(downloads / ("chart (" + std::to_string(n) + ").png"), "x");
  // The clock is read on both sides of the save, so the stamp can be checked as a range without a
  // fixed clock.
  const auto before = now_epoch_ms();
  auto r = save("chart.png", "new");
  const auto after = now_epoch_ms();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->filename.starts_with("chart-") && r->filename.ends_with(".png")) << r->filename;
  // "chart-" is 6 characters and ".png" is 4, so the digits start at 6 and number size - 10. For
  // chart-1700000000000.png, 23 characters long, that leaves 13 digits.
  const auto millis = std::stoll(r->filename.substr(6, r->filename.size() - 10));
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);

  // The same stamp taken already: the next millisecond.
  write_file(downloads / ("chart-" + std::to_string(after) + ".png"), "x");
  // Takes every stamp from before to after. If the clock still stands at the last of these
  // milliseconds when the next save runs, the save must step past it, so its stamp is greater than
  // after in any case.
  for (auto t = before; t <= after; ++t) write_file(downloads / ("chart-" + std::to_string(t) + ".png"), "x");
  r = save("chart.png", "newer");
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(std::stoll(r->filename.substr(6, r->filename.size() - 10)), after);
}

TEST_F(SaveDownload, FallsBackThroughTheUserFolders) {
  // Clears the Downloads folder the fixture set, so that no folder at all is known. With no reason
  // given either, the message falls back to "unknown path".
  places = {};
  const auto none = save("a.json").error();
  EXPECT_EQ(none.kind, DownloadError::Kind::NoFolder);
  EXPECT_EQ(none.message(), "Could not resolve download folder: unknown path");
  // The page words it by its code; the reason is the platform's and stays a value.
  EXPECT_EQ(refusal_json(none.refusal()), R"({"code":"downloadNoFolder","args":{"detail":"unknown path"}})");
  places.data_dir_error = "no HOME";
  EXPECT_EQ(save("a.json").error().message(), "Could not resolve download folder: no HOME");

  // The folders are added from the last resort upwards, and earlier ones stay set. Each save
  // landing in the newest folder therefore shows the order: documents, then desktop, then the data
  // folder.
  places.data_dir = tmp.path() / "data";
  EXPECT_EQ(save("a.json")->path, (tmp.path() / "data" / "a.json").string());
  places.desktop = tmp.path() / "Desktop";
  EXPECT_EQ(save("a.json")->path, (tmp.path() / "Desktop" / "a.json").string());
  // Neither Documents nor deep exists yet, so this save also shows that missing parent folders are
  // created.
  places.documents = tmp.path() / "Documents" / "deep";
  EXPECT_EQ(save("a.json")->path, (tmp.path() / "Documents" / "deep" / "a.json").string());

  // A named folder that cannot be created is an error, not a reason to fall back.
  write_file(tmp.path() / "blocker", "x");
  // The parent of this folder is a regular file, so it cannot be created. Documents is still set
  // and worked a moment ago, so an error here shows that no other folder was tried.
  places.downloads = tmp.path() / "blocker" / "Downloads";
  const auto failed = save("a.json").error();
  EXPECT_EQ(failed.kind, DownloadError::Kind::FileSystem);
  const auto& err = failed.message();
  // rfind with position 0 tests for a prefix. What follows the prefix is the system's own wording,
  // which is not compared.
  EXPECT_EQ(err.rfind("Could not access download folder " + (tmp.path() / "blocker" / "Downloads").string() + ": ", 0), 0u)
      << err;
}

TEST_F(SaveDownload, RecordsTheCanonicalPathOfEverySave) {
  fs::create_directories(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  places.downloads = tmp.path() / "link";
  auto r = save("a.json");
  ASSERT_TRUE(r.has_value());
  // The answer keeps the folder as it was configured, through the link, while the registry holds
  // the resolved path. Revealing can then recognise the file under another spelling.
  EXPECT_EQ(r->path, (tmp.path() / "link" / "a.json").string());
  ASSERT_EQ(registry.paths.size(), 1u);
  EXPECT_EQ(*registry.paths.begin(), fs::canonical(tmp.path() / "real" / "a.json").string());
}

TEST_F(SaveDownload, AFailedWriteLeavesNoPartialFile) {
  // A file size limit makes the write fail halfway, as a full disk would.
  struct sigaction ignore {}, old {};
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with an error the save can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Lowers the soft limit alone, because a process may raise that again up to its hard limit
  // without privileges. The first 4096 of the 100000 bytes still fit, so the failure comes after
  // the file has been started.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save("half.json", std::string(100000, 'x'));
  // The limit and the signal action hold for the whole process. Both are put back before the
  // result is checked, since a failing ASSERT returns at once and would leave them in force for
  // later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DownloadError::Kind::FileSystem);
  EXPECT_EQ(r.error().message().rfind("Failed to save " + (downloads / "half.json").string() + ": ", 0), 0u)
      << r.error().message();
  EXPECT_FALSE(fs::exists(downloads / "half.json"));
  EXPECT_TRUE(registry.paths.empty());
}

// The XDG folders of a temporary home.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(v);
      // Copies the value, as the pointer from getenv may not outlive a later setenv. An unset
      // variable is kept as nullopt, apart from one set to an empty string, so TearDown can
      // restore either state.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }
  // Writes the whole file anew, so a second call for the same folder drops the entries of the
  // first.
  void user_dirs(const fs::path& config, std::string_view text) {
    fs::create_directories(config);
    write_file(config / "user-dirs.dirs", text);
  }
  TempDir home;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFolders, ReadsTheUserDirsFile) {
  user_dirs(home.path() / ".config",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"l\\\\d\"\n"
            "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  auto p = user_download_places(fs::path("/data"), "");
  // The file holds T\"l\\d between its quotes; with the backslash escapes undone, that names the
  // folder T"l\d.
  EXPECT_EQ(p.downloads, home.path() / "T\"l\\d");
  EXPECT_EQ(p.documents, fs::path("/srv/docs"));
  EXPECT_EQ(p.desktop, home.path() / "Schreibtisch");
  EXPECT_EQ(p.data_dir, fs::path("/data"));

  // Relative or unquoted values name nothing; the desktop falls back to ~/Desktop.
  user_dirs(home.path() / ".config", "XDG_DOWNLOAD_DIR=\"Downloads\"\nXDG_DOCUMENTS_DIR=$HOME/Docs\n");
  // The file is read again on each call, so the rewritten text counts. The reason given for the
  // absent data folder is carried through to data_dir_error.
  p = user_download_places(std::nullopt, "why");
  EXPECT_EQ(p.downloads, std::nullopt);
  EXPECT_EQ(p.documents, std::nullopt);
  EXPECT_EQ(p.desktop, home.path() / "Desktop");
  EXPECT_EQ(p.data_dir_error, "why");

  // XDG_CONFIG_HOME wins over ~/.config.
  user_dirs(home.path() / "cfg", "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n");
  // The file under ~/.config is still there but names no usable download folder, so Elsewhere can
  // come from the cfg folder alone.
  setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  EXPECT_EQ(user_download_places(std::nullopt, "").downloads, home.path() / "Elsewhere");
}

// Stand-ins for dbus-send and the folder opener: each records its arguments, one per
// line, and exits with the status given.
fs::path recording_tool(const fs::path& dir, const std::string& name, int status) {
  const fs::path p = dir / name;
  // $0 is the script's own path, so the record lands beside it as "<tool>.args". Each run
  // overwrites the record of the run before, and an empty argument is kept as an empty line. As
  // long as no such file exists, the tool has not run.
  write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " + std::to_string(status) + "\n");
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Gives an empty list when the tool has not run. An argument that contains a line break would come
// back as two entries.
std::vector<std::string> recorded_args(const fs::path& tool) {
  std::vector<std::string> lines;
  std::ifstream in(tool.string() + ".args");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Builds on SaveDownload so that the registry is filled by real saves and not by hand.
class Reveal : public SaveDownload {
 protected:
  // The scripts have fixed names within the test's folder, so a second call rewrites them in
  // place. Tools returned earlier then exit with the new statuses as well, and old .args records
  // stay until a script runs again.
  RevealTools tools_with(int dbus_status, int opener_status) {
    RevealTools t;
    t.dbus_send = recording_tool(tmp.path(), "dbus-send", dbus_status).string();
    t.folder_opener = recording_tool(tmp.path(), "opener", opener_status).string();
    t.bus_address = "unix:path=/nonexistent";
    return t;
  }
};

TEST_F(Reveal, AsksTheFileManagerToShowASavedFile) {
  // A folder whose name would split or quote the bus argument if it were not encoded.
  places.downloads = tmp.path() / "My Files,'1'";
  auto saved = save("chart.png", "png");
  ASSERT_TRUE(saved.has_value());
  const auto tools = tools_with(0, 0);
  // The spaces and the tab around the path must be trimmed before the file is looked up.
  ASSERT_TRUE(reveal_saved_file(registry, "  " + saved->path + "\t", tools).has_value());
  // dbus-send splits an array argument at its commas, so a raw comma in the folder name would turn
  // one file into two items. The space, comma and apostrophes become %20, %2C and %27, while the
  // slashes stay.
  const std::string uri = "file://" + fs::canonical(tmp.path()).string() + "/My%20Files%2C%271%27/chart.png";
  EXPECT_EQ(recorded_args(tools.dbus_send),
            (std::vector<std::string>{"--bus=unix:path=/nonexistent", "--print-reply", "--reply-timeout=5000",
                                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"}));
  EXPECT_FALSE(fs::exists(tools.folder_opener + ".args"));
}

TEST_F(Reveal, OpensTheFolderWhenNoFileManagerAnswers) {
  auto saved = save("a.json");
  const auto tools = tools_with(1, 0);
  // Another spelling of the same file is found too.
  ASSERT_TRUE(reveal_saved_file(registry, (downloads / "." / ".." / "Downloads" / "a.json").string(), tools));
  // The folder opener cannot select a file, so it is given the folder that holds it, as a resolved
  // path.
  EXPECT_EQ(recorded_args(tools.folder_opener), std::vector<std::string>{fs::canonical(downloads).string()});

  // The bus call fails as before, and now the opener fails too. The error names the opener, the
  // last step tried, and its exit status.
  const auto failing = tools_with(1, 3);
  auto r = reveal_saved_file(registry, saved->path, failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DownloadError::Kind::NoFileManager);
  EXPECT_EQ(r.error().message(), "Could not open the file manager: " + failing.folder_opener + " exited with status 3");

  RevealTools missing = failing;
  // An opener that cannot be started gives the same kind of error as one that fails. Just the
  // prefix is compared, as the rest depends on the system.
  missing.folder_opener = (tmp.path() / "no-such-opener").string();
  r = reveal_saved_file(registry, saved->path, missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DownloadError::Kind::NoFileManager);
  EXPECT_EQ(r.error().message().rfind("Could not open the file manager: ", 0), 0u) << r.error().message();
}

TEST_F(Reveal, OnlyFilesSavedInThisRunThatStillExist) {
  auto saved = save("a.json");
  const auto tools = tools_with(0, 0);
  fs::create_directories(downloads);
  // Lies in the same folder as a real export but was not written through save, so being in the
  // download folder is not enough.
  write_file(downloads / "other.json", "x");
  const auto not_ours = DownloadError::not_saved("Only files exported by this session can be revealed");
  const auto gone = DownloadError::gone("Saved file no longer exists on disk");
  struct Case {
    std::string path;
    DownloadError expected;
  };
  // Whether the path exists is decided first: never.json is not in the registry either, yet it is
  // reported as gone. The last row appends a NUL and "/x", given with its length of 3; cut at the
  // NUL, the path would name the saved file and wrongly succeed.
  const std::vector<Case> cases = {
      {(downloads / "other.json").string(), not_ours}, {downloads.string(), not_ours},
      {(downloads / "never.json").string(), gone},     {"", gone},
      {saved->path + std::string("\0/x", 3), gone},
  };
  for (const auto& c : cases) {
    auto r = reveal_saved_file(registry, c.path, tools);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().kind, c.expected.kind) << c.path;
    EXPECT_EQ(r.error().message(), c.expected.message()) << c.path;
  }
  // The registry still lists this path, so the answer depends on the disk and not on the record
  // alone.
  fs::remove(saved->path);
  EXPECT_EQ(reveal_saved_file(registry, saved->path, tools).error().message(), gone.message());
  // A new registry is a new run: files from before are not ours any more.
  DownloadRegistry after_restart;
  // Saved through the fixture's registry, so the file exists but the new registry does not know
  // it.
  auto again = save("b.json");
  EXPECT_EQ(reveal_saved_file(after_restart, again->path, tools).error().message(), not_ours.message());
  // Holds for the whole test: none of the refused requests got as far as the file manager.
  EXPECT_FALSE(fs::exists(tools.dbus_send + ".args"));
}

// A private session bus without any file manager on it: the real dbus-send is refused
// and the folder is opened instead.
TEST_F(Reveal, FallsBackOnARealBusWithoutAFileManager) {
  // The test needs both programs on the PATH and is skipped, not failed, where either is absent.
  if (std::system("command -v dbus-daemon >/dev/null 2>&1 && command -v dbus-send >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dbus-daemon is not installed";
  const fs::path config = tmp.path() / "bus.conf";
  write_file(config,
             "<busconfig><type>session</type><listen>unix:dir=" + tmp.path().string() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  // With --fork the daemon goes into the background and the started command ends, so pclose does
  // not wait for the bus to stop. The address and the process id arrive on standard output, one
  // line each, and are read in that order.
  const std::string cmd = "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  std::string address, pid;
  if (std::fgets(line, sizeof line, p)) address = line;
  if (std::fgets(line, sizeof line, p)) pid = line;
  ::pclose(p);
  while (!address.empty() && address.back() == '\n') address.pop_back();
  ASSERT_FALSE(address.empty());
  const int daemon_pid = std::atoi(pid.c_str());
  // Must hold before the kill below: a process id of 0 would send the signal to the test's own
  // process group.
  ASSERT_GT(daemon_pid, 0);

  auto saved = save("a.json");
  RevealTools tools = tools_with(0, 0);
  // The plain name runs the dbus-send installed on the system. The opener stays the recording
  // script, so no window is opened.
  tools.dbus_send = "dbus-send";
  tools.bus_address = address;
  // The result is kept and checked after the daemon has been stopped, because a failing ASSERT
  // would return and leave the daemon running.
  const auto r = reveal_saved_file(registry, saved->path, tools);
  ::kill(daemon_pid, SIGTERM);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(recorded_args(tools.folder_opener), std::vector<std::string>{fs::canonical(downloads).string()});
}

// The download commands as the page calls them, with the user's folders of a temporary
// home.
class DownloadCommands : public test::CommandFixture {
 protected:
  // Runs once, before the first fixture is constructed, so it saves the real environment and not
  // the temporary one that the constructor sets for each test.
  static void SetUpTestSuite() {
    const char* old = std::getenv("HOME");
    old_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    old_config_ = cfg ? std::optional<std::string>(cfg) : std::nullopt;
  }
  static void TearDownTestSuite() {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    if (old_config_) setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  DownloadCommands() {
    // Set before any command runs; the runtime's threads only read the environment.
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home.path() / ".config");
    write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  }
  TempDir home;
  // Static because the suite's set-up and tear-down run without a fixture object.
  inline static std::optional<std::string> old_home_, old_config_;
};

TEST_F(DownloadCommands, SavesTextTwiceUnderTwoNamesAndRevealsIt) {
  // The accented letter takes two bytes and the line ending two, so the text is 12 bytes long, the
  // count both answers give. Reading the file back shows that the line ending is not converted.
  const std::string contents = "{\"a\":\"\xC3\xA9\"}\r\n";
  const std::string args = "{\"filename\":\"layout-2.json\",\"contents\":" + quoted(contents) + "}";
  const fs::path first = home.path() / "Downloads" / "layout-2.json";
  EXPECT_EQ(call("save_text_download", args),
            R"({"path":)" + quoted(first.string()) + R"(,"filename":"layout-2.json","bytes":12})");
  EXPECT_EQ(read_file(first), contents);
  const fs::path second = home.path() / "Downloads" / "layout-2 (1).json";
  EXPECT_EQ(call("save_text_download", args),
            R"({"path":)" + quoted(second.string()) + R"(,"filename":"layout-2 (1).json","bytes":12})");

  auto tools = std::make_shared<RevealTools>();
  tools->dbus_send = recording_tool(home.path(), "dbus-send", 0).string();
  tools->folder_opener = recording_tool(home.path(), "opener", 0).string();
  tools->bus_address = "unix:path=/nonexistent";
  // The tools are taken from the application's objects when the command runs, so they have to be
  // set before the first reveal.
  h.app.objects().reveal_tools.set(tools);
  EXPECT_EQ(call("reveal_saved_file", "{\"path\":" + quoted(second.string()) + "}"), "null");
  // Counted from 0, argument 6 is the list of files, after the five options and names and the
  // method. The space and parentheses that numbering added to the name are encoded as %20, %28 and
  // %29.
  EXPECT_EQ(recorded_args(tools->dbus_send).at(6), "array:string:file://" +
                                                    (home.path() / "Downloads").string() + "/layout-2%20%281%29.json");
  // This file exists in the user's home but was not saved by a command, so it is refused.
  EXPECT_EQ(call("reveal_saved_file", "{\"path\":" + quoted((home.path() / ".config" / "user-dirs.dirs").string()) + "}"),
            quoted("Only files exported by this session can be revealed"));
  EXPECT_EQ(call("save_text_download", R"({"filename":"x.json","contents":""})"), quoted("File content is empty"));
}

TEST_F(DownloadCommands, SavesTheBytesOfABase64DataUrl) {
  // The length is given because the data has a NUL as its ninth byte, where a plain literal would
  // end. The 16 base64 characters below, two of them padding, decode to these 10 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  // In a raw string the \n stays two characters, which the JSON reader turns into a line break.
  // The payload thus has blanks on both sides of the data URL, and they must be ignored.
  const std::string args = R"({"filename":"Chart.PNG","base64Data":"  data:image/png;base64,iVBORw0KGgoA/w==\n"})";
  const fs::path file = home.path() / "Downloads" / "Chart.png";
  EXPECT_EQ(call("save_base64_download", args),
            R"({"path":)" + quoted(file.string()) + R"(,"filename":"Chart.png","bytes":10})");
  EXPECT_EQ(read_file(file), png);

  EXPECT_EQ(call("save_base64_download", R"({"filename":"a.png","base64Data":"iVBO*"})"),
            quoted("Invalid base64 image payload"));
  // A data URL with nothing after the comma is valid base64 for no bytes, so the refusal comes
  // from the size check and not from the decoder.
  EXPECT_EQ(call("save_base64_download", R"({"filename":"a.png","base64Data":"data:image/png;base64,"})"),
            quoted("File content is empty"));
  // The payload decodes without error, to three bytes, so it is the extension that is refused.
  EXPECT_EQ(call("save_base64_download", R"({"filename":"a.gif","base64Data":"R0lG"})"),
            quoted("Unsupported download file extension"));
}

}  // namespace
}  // namespace qx::app
