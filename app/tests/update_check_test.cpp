// The update check: version order, the asset chosen for a machine, which addresses
// count as the program's own, and whole checks against a release server on loopback.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "command_calls.hpp"
#include "commands/update_check.hpp"
#include "platform/runtime.hpp"
#include "qx/model/symbol.hpp"

namespace qx::app {
namespace {

using test::quoted;

// Tests the update check from its parts up to whole runs. The first tests pass tables of text to
// the version, asset and address functions, then hand-built release records to
// build_update_check_result with a fixed time, so they need no server. The UpdateCheckCommand
// tests start a loopback server, point the shared release source at it and send the command, so
// the source has to be set before the call. Expected texts that depend on the build are put
// together from app_version, build_os and build_arch.
TEST(ReleaseVersion, ParsesTagsAndRefusesMalformedOnes) {
  // The numbers default to zero because a refused row has none to compare; pre is the count of
  // dot-separated pre-release parts, not their text.
  struct Case {
    std::string text;
    bool ok;
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::size_t pre = 0;
  };
  const std::vector<Case> cases = {
      {"0.2.1", true, 0, 2, 1},     {" v0.3.0 ", true, 0, 3, 0},   {"vV1.2", true, 1, 2, 0},
      {"0.2.1+build.7", true, 0, 2, 1}, {"1.4.0-rc.2", true, 1, 4, 0, 2}, {"007.08.09", true, 7, 8, 9},
      {"1.0.0-a.b+x-y", true, 1, 0, 0, 2},
      {"1", false},      {"1.2.3.4", false}, {"nightly", false}, {"v", false},     {"", false},
      {"1..2", false},   {"1.2.x", false},   {"1.2.3-", false},  {"1.2.3-a..b", false}, {"-1.2.3", false},
      {"18446744073709551616.0.0", false},   {"1.2.+3", false},
  };
  for (const auto& c : cases) {
    auto v = parse_release_version(c.text);
    // Has to stop the test on a mismatch: past this point v is dereferenced whenever it holds a
    // value.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre.size(), c.pre) << c.text;
  }
}

// Compares each pair in both directions, so an order that holds one way but not when swapped is
// caught too.
TEST(ReleaseVersion, OrdersReleasesAfterTheirPreReleases) {
  struct Case {
    std::string a, b;
    int expected;  // sign of a compared with b
  };
  // Numeric parts compare as numbers, so beta.10 comes after beta.2, and a number sorts below a
  // word, so alpha.1 comes before alpha.beta. When one list of parts is the start of the other,
  // the shorter is lower. Letter case and build suffixes do not count, and "0.2" equals "0.2.0".
  const std::vector<Case> cases = {
      {"1.4.0", "1.4.0-rc.2", 1},          {"1.4.0-rc.2", "1.4.0-rc.1", 1},
      {"1.4.0-alpha.1", "1.4.0-alpha.beta", -1}, {"1.4.0-RC.1", "1.4.0-rc.1", 0},
      {"0.2.1-beta.10", "0.2.1-beta.2", 1}, {"1.4.0-alpha", "1.4.0-alpha.1", -1},
      {"1.4.0-alp", "1.4.0-alpha", -1},    {"0.10.0", "0.9.9", 1},
      {"0.2", "0.2.0", 0},                 {"0.2.1+build.7", "0.2.1", 0},
      {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_release_version(c.a);
    auto b = parse_release_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare_release_versions(*a, *b);
    // Folded to -1, 0 or 1 because the table fixes only the sign of the result, not its size.
    const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
    const auto back = compare_release_versions(*b, *a);
    EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.expected) << c.b << " vs " << c.a;
  }
}

// A higher score is a better match for the machine; nullopt means the file is not a candidate at
// all, which differs from a low score.
TEST(PickReleaseAsset, ScoresProcessorAndPackageKind) {
  struct Case {
    std::string name, os, arch;
    std::optional<std::uint32_t> score;
  };
  // For an .exe on x86_64, a name with x64 scores 140, one with no processor 115 and one with
  // arm64 100, so a foreign processor ranks last but still counts. The kind of package matters as
  // well: the x64 .msi gets 130, ten below the installer. Signatures, checksum lists, packages of
  // another system and the unknown system plan9 get no score.
  const std::vector<Case> cases = {
      {"app-1.4.0-x64-setup.exe", "windows", "x86_64", 140},
      {"app-1.4.0-x64.msi", "windows", "x86_64", 130},
      {"app-1.4.0-setup.exe", "windows", "x86_64", 115},
      {"app-1.4.0-arm64-setup.exe", "windows", "x86_64", 100},
      {"app-1.4.0-universal.zip", "windows", "x86_64", 85},
      {"app-1.4.0-x64-setup.exe.sig", "windows", "x86_64", std::nullopt},
      {"app-1.4.0.dmg", "windows", "x86_64", std::nullopt},
      {"Orvex-1.4.0-x86_64.AppImage", "linux", "x86_64", 140},
      {"orvex_1.4.0_amd64.deb", "linux", "x86_64", 130},
      {"orvex-1.4.0-aarch64.rpm", "linux", "x86_64", 80},
      {"orvex-1.4.0.tar.gz", "linux", "x86_64", 75},
      {"orvex-1.4.0-arm64.deb", "linux", "aarch64", 130},
      {"orvex-1.4.0-x86_64.deb", "linux", "aarch64", 95},
      {"orvex-1.4.0-universal.AppImage", "linux", "aarch64", 135},
      {"orvex-1.4.0.deb", "linux", "riscv64", 100},
      {"orvex-1.4.0-universal.deb", "linux", "riscv64", 120},
      {"Orvex.app.tar.gz", "macos", "aarch64", 75},
      {"orvex.deb", "plan9", "x86_64", std::nullopt},
      {"SHA256SUMS.txt", "linux", "x86_64", std::nullopt},
      {"latest.json", "linux", "x86_64", std::nullopt},
      {"a.exe.blockmap", "windows", "x86_64", std::nullopt},
      {".gz", "linux", "x86_64", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_release_asset(c.name, c.os, c.arch), c.score) << c.name << " " << c.arch;
}

// Uses a default ReleaseSource, so the repository compared against is the built-in one.
TEST(IsRepositoryUrl, AcceptsOnlyTheRepositoryOnTheWebHostOverHttps) {
  const ReleaseSource src;
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://github.com/orvex-terminal/orvex", true},
      {"https://github.com/orvex-terminal/orvex/releases/tag/v1.0.0", true},
      {"  https://GitHub.com/orvex-terminal/orvex/releases/download/v1/a.exe ", true},
      {"https://github.com:443/orvex-terminal/orvex/releases", true},
      {"http://github.com/orvex-terminal/orvex/releases", false},
      {"https://evil.example/orvex-terminal/orvex/releases", false},
      {"https://github.com@evil.example/orvex-terminal/orvex", false},
      {"https://github.com.evil.example/orvex-terminal/orvex", false},
      {"https://github.com:8443/orvex-terminal/orvex", false},
      {"https://github.com/someone/orvex/releases", false},
      {"https://github.com/orvex-terminal/orvex-evil/releases/download/v1/a.exe", false},
      {"https://github.com/orvex-terminal/orvexx", false},
      {"https://github.com/Orvex-Terminal/orvex", false},
      {"https://github.com/orvex-terminal", false},
      {"github.com/orvex-terminal/orvex", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_repository_url(c.url, src), c.ok) << c.url;
}

// Sets the tag and leaves the other fields at their defaults, so a test states just the fields it
// is about.
GithubReleaseResponse release_with_tag(std::string tag) {
  GithubReleaseResponse r;
  r.tag_name = std::move(tag);
  return r;
}

TEST(BuildUpdateCheckResult, StatusFollowsTheTagAgainstTheRunningVersion) {
  const ReleaseSource src;
  struct Case {
    std::string running, tag, status, latest;
  };
  // A tag that does not parse, such as "1" or "nightly", is never offered but still shows as the
  // latest version. The same holds when the running version does not parse: "dev" gets no offer
  // even for 9.9.9. The shown text loses spaces and leading v letters but keeps a build suffix, so
  // " vV " ends as an empty string.
  const std::vector<Case> cases = {
      {"0.2.1", "v0.3.0", "update_available", "0.3.0"},
      {"0.2.1", "V0.2.1", "up_to_date", "0.2.1"},
      {"0.2.1", "0.2.1+build.7", "up_to_date", "0.2.1+build.7"},
      {"0.2.1", "0.2", "up_to_date", "0.2"},
      {"0.2.1", "0.3", "update_available", "0.3"},
      {"0.2.1", "1", "up_to_date", "1"},
      {"0.2.1", "1.2.3.4", "up_to_date", "1.2.3.4"},
      {"0.2.1", "nightly", "up_to_date", "nightly"},
      {"0.2.1", "0.2.1-beta.2", "up_to_date", "0.2.1-beta.2"},
      {"0.2.1", " vV ", "up_to_date", ""},
      {"0.2.1-beta.2", "0.2.1", "update_available", "0.2.1"},
      {"0.2.1-beta.2", "0.2.1-beta.10", "update_available", "0.2.1-beta.10"},
      {"0.2.1-beta.2", "0.2.1-BETA.2", "up_to_date", "0.2.1-BETA.2"},
      {"dev", "9.9.9", "up_to_date", "9.9.9"},
  };
  for (const auto& c : cases) {
    // 1234 stands in for the clock and must come back unchanged as checkedAtMs.
    auto r = build_update_check_result(c.running, release_with_tag(c.tag), "linux", "x86_64", src, 1234);
    EXPECT_EQ(r.status, c.status) << c.running << " " << c.tag;
    EXPECT_EQ(r.latestVersion, c.latest) << c.tag;
    EXPECT_EQ(r.currentVersion, c.running);
    EXPECT_EQ(r.checkedAtMs, 1234);
  }
}

TEST(BuildUpdateCheckResult, DraftsAndPreReleasesCountAsNoRelease) {
  const ReleaseSource src;
  // The first round marks the record as a draft, the second as a pre-release; each flag is tested
  // alone.
  for (int which = 0; which < 2; ++which) {
    auto rel = release_with_tag("v9.0.0");
    (which ? rel.prerelease : rel.draft) = true;
    // The record has a newer tag, a name and an asset that suits the machine, so the nulls and the
    // empty list below can only come from the flag.
    rel.name = "Big one";
    rel.assets.push_back({"orvex-9.0.0-x86_64.AppImage",
                          "https://github.com/orvex-terminal/orvex/releases/download/v9.0.0/orvex-9.0.0-x86_64.AppImage", 5});
    auto r = build_update_check_result("0.2.1", rel, "linux", "x86_64", src, 77);
    // Comparing the whole text also fixes the order of the keys and that absent values are written
    // as null instead of being left out.
    EXPECT_EQ(encode_update_check_json(r),
              R"({"status":"no_releases","currentVersion":"0.2.1","latestVersion":null,"releaseName":null,)"
              R"("releaseNotes":null,"publishedAt":null,"releaseUrl":"https://github.com/orvex-terminal/orvex/releases",)"
              R"("recommendedAsset":null,"assets":[],"checkedAtMs":77,"os":"linux","arch":"x86_64"})");
  }
}

TEST(BuildUpdateCheckResult, KeepsOnlyRepositoryAddressesAndRecommendsTheBestAsset) {
  const ReleaseSource src;
  const std::string dl = "https://github.com/orvex-terminal/orvex/releases/download/v1.0.0/";
  auto rel = release_with_tag("v1.0.0");
  // Begins like the repository's address but names another repository, so the result falls back to
  // the general releases page.
  rel.html_url = "https://github.com/orvex-terminal/orvex-evil/releases/tag/v1.0.0";
  // Of the five assets only the one on evil.example is dropped. The .sig file stays in the list
  // although it gets no score, so being listed and being recommended are separate decisions.
  rel.assets = {
      {"app-x64.exe", dl + "app-x64.exe", 10},
      {"app-amd64-evil.exe", "https://evil.example/orvex-terminal/orvex/app-amd64-evil.exe", 11},
      {"app-arm64.exe", dl + "app-arm64.exe", 12},
      {"app-amd64.exe", dl + "app-amd64.exe", 13},
      {"app-x64.exe.sig", dl + "app-x64.exe.sig", 14},
  };
  auto r = build_update_check_result("0.2.1", rel, "windows", "x86_64", src, 0);
  EXPECT_EQ(r.releaseUrl, src.releases_url());
  // Stops here on a wrong count, because the next check indexes into the list.
  ASSERT_EQ(r.assets.size(), 4u);
  // The arm64 file moves from index 2 to 1 once the foreign one is gone, which shows that the
  // others keep their order.
  EXPECT_EQ(r.assets[1].name, "app-arm64.exe");
  // Both x64 and amd64 score 140: the later one in the record wins.
  ASSERT_TRUE(r.recommendedAsset.has_value());
  EXPECT_EQ(r.recommendedAsset->name, "app-amd64.exe");
  EXPECT_EQ(r.recommendedAsset->size, 13u);

  // A plain .exe (115) beats an arm64 one (100) on an x86-64 build.
  rel.assets = {{"app-setup.exe", dl + "app-setup.exe", 1}, {"app-arm64.exe", dl + "app-arm64.exe", 2}};
  rel.html_url = "https://github.com/orvex-terminal/orvex/releases/tag/v1.0.0";
  r = build_update_check_result("0.2.1", rel, "windows", "x86_64", src, 0);
  EXPECT_EQ(r.recommendedAsset->name, "app-setup.exe");
  EXPECT_EQ(r.releaseUrl, "https://github.com/orvex-terminal/orvex/releases/tag/v1.0.0");

  // A .dmg has no score on linux: it is still listed, but nothing is recommended.
  rel.assets = {{"app.dmg", dl + "app.dmg", 1}};
  r = build_update_check_result("0.2.1", rel, "linux", "x86_64", src, 0);
  EXPECT_FALSE(r.recommendedAsset.has_value());
  EXPECT_EQ(r.assets.size(), 1u);
}

TEST(BuildUpdateCheckResult, NotesAreTrimmedPlainAndBounded) {
  const ReleaseSource src;
  auto rel = release_with_tag("1.0.0");
  // A name of spaces alone is trimmed to nothing and must be reported as absent, not as an empty
  // string.
  rel.name = "   ";
  // Markup goes and its text stays, except that a script goes together with its content and a
  // comment disappears whole. "vector<int>" and "1 < 2 > 0" contain angle brackets but are not
  // HTML tags, so they must survive.
  rel.body = "  <details><summary>Fixes</summary>\n<img src=x onerror=alert(1)>Faster <b>charts</b>"
             "<script>steal()</script> for vector<int> and 1 < 2 > 0 <!-- hidden --></details>  ";
  rel.published_at = "2026-01-02T03:04:05Z";
  auto r = build_update_check_result("0.2.1", rel, "linux", "x86_64", src, 0);
  EXPECT_EQ(r.releaseName, std::nullopt);
  EXPECT_EQ(r.releaseNotes, "Fixes\nFaster charts for vector<int> and 1 < 2 > 0");
  EXPECT_EQ(r.publishedAt, "2026-01-02T03:04:05Z");

  rel.name = "  Spring release ";
  // Without the tags only a line break is left, and trimming that leaves no notes.
  rel.body = "<p>\n</p>";
  r = build_update_check_result("0.2.1", rel, "linux", "x86_64", src, 0);
  EXPECT_EQ(r.releaseName, "Spring release");
  EXPECT_EQ(r.releaseNotes, std::nullopt);

  // A huge body is cut on a character boundary and marked.
  rel.body = std::string(kMaxReleaseNotesBytes - 1, 'a') + "\xC3\xA9" + std::string(1000, 'b');
  // The accented letter takes two bytes, the first of which is the last byte the limit allows.
  // Cutting there would split it, so the whole letter is dropped and kMaxReleaseNotesBytes - 1
  // letters remain. The ellipsis is added after the cut, so the result is slightly longer than the
  // limit.
  r = build_update_check_result("0.2.1", rel, "linux", "x86_64", src, 0);
  ASSERT_TRUE(r.releaseNotes.has_value());
  EXPECT_EQ(*r.releaseNotes, std::string(kMaxReleaseNotesBytes - 1, 'a') + "\u2026");
}

// Whole checks through the command, against a release server on loopback.
class UpdateCheckCommand : public test::CommandFixture {
 protected:
  // Starts a server that gives the same reply to any request. The handler captures copies because
  // it runs after this function has returned.
  void serve(int status, std::string body, std::vector<std::string> headers = {}) {
    server = test::http_server([status, body, headers](const test::RecordedRequest&) {
      return test::http_reply(status, body, headers);
    });
    // The first registration stays; later servers of one test replace its address.
    if (auto registered = h.app.objects().release_source.get()) {
      // Changes the registered object in place, so the command sees the new address without a
      // second registration.
      registered->api_base = server->base();
      return;
    }
    ReleaseSource src;
    src.api_base = server->base();
    h.app.objects().release_source.set(std::make_shared<ReleaseSource>(src));
  }
  // Held by the fixture so that it is still listening when the command connects, and so that a
  // test can read the recorded requests afterwards. Assigning a new server destroys the previous
  // one.
  std::unique_ptr<test::LoopbackServer> server;
};

TEST_F(UpdateCheckCommand, NewerReleaseIsOfferedWithItsDownload) {
  const std::string dl = "https://github.com/orvex-terminal/orvex/releases/download/v0.3.0/";
  // The name has spaces to trim, "extra" is a key to be ignored, and the third asset lies on a
  // foreign host and must be dropped.
  serve(200, R"({"tag_name":"v0.3.0","name":" 0.3.0 ","body":"Notes","draft":false,"prerelease":false,)"
             R"("html_url":"https://github.com/orvex-terminal/orvex/releases/tag/v0.3.0","published_at":"2026-12-01T00:00:00Z",)"
             R"("assets":[{"name":"orvex-0.3.0-x86_64.AppImage","browser_download_url":")" + dl +
                 R"(orvex-0.3.0-x86_64.AppImage","size":100},{"name":"orvex-0.3.0-aarch64.AppImage","browser_download_url":")" +
                 dl + R"(orvex-0.3.0-aarch64.AppImage","size":90},{"name":"x.deb","browser_download_url":"https://evil.example/x.deb","size":1}],"extra":1})");
  // Read before the call, so it is a lower limit for checkedAtMs.
  const auto before = now_epoch_ms();
  const std::string got = call("check_for_updates");
  auto v = json::parse_json(got);
  ASSERT_TRUE(v.has_value()) << got;
  EXPECT_EQ(v->get("status")->as_string(), "update_available");
  EXPECT_EQ(v->get("currentVersion")->as_string(), app_version());
  EXPECT_EQ(v->get("latestVersion")->as_string(), "0.3.0");
  EXPECT_EQ(v->get("releaseName")->as_string(), "0.3.0");
  EXPECT_EQ(v->get("releaseUrl")->as_string(), "https://github.com/orvex-terminal/orvex/releases/tag/v0.3.0");
  EXPECT_EQ(v->get("assets")->as_array().size(), 2u);
  // Both files are in the release; the one expected follows the processor this test was built for.
  const std::string expected_asset = build_arch() == "aarch64" ? "orvex-0.3.0-aarch64.AppImage" : "orvex-0.3.0-x86_64.AppImage";
  EXPECT_EQ(v->get("recommendedAsset")->get("name")->as_string(), expected_asset);
  EXPECT_GE(static_cast<std::int64_t>(v->get("checkedAtMs")->as_u64()), before);
  EXPECT_EQ(v->get("os")->as_string(), build_os());

  auto requests = server->requests();
  // One check makes exactly one request; the count is asserted first because the lines below read
  // element 0.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/repos/orvex-terminal/orvex/releases/latest");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(requests[0].header("User-Agent"), "Orvex/" + std::string(app_version()));
  // The request goes out without credentials.
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(UpdateCheckCommand, SameVersionIsUpToDate) {
  // Just a tag, with a capital V: the other fields may be missing, and the letter must not make
  // the version look different.
  serve(200, R"({"tag_name":"V)" + std::string(app_version()) + R"("})");
  const std::string got = call("check_for_updates");
  // Position 0 means the answer starts with this text. The whole answer cannot be compared because
  // it contains the time of the check.
  EXPECT_EQ(got.find(R"({"status":"up_to_date","currentVersion":")"), 0u) << got;
  EXPECT_NE(got.find(R"("releaseUrl":"https://github.com/orvex-terminal/orvex/releases","recommendedAsset":null,"assets":[])"),
            std::string::npos)
      << got;
}

TEST_F(UpdateCheckCommand, DraftReleaseAnswersNoReleases) {
  // The tag is far ahead of the running version, so without the draft flag this would be an offer.
  serve(200, R"({"tag_name":"v99.0.0","draft":true})");
  EXPECT_EQ(call("check_for_updates").find(R"({"status":"no_releases",)"), 0u);
}

TEST_F(UpdateCheckCommand, MissingReleaseAnswersNoReleases) {
  // A 404 counts as a repository with no release yet, not as a failed check, unlike the statuses
  // in the next test.
  serve(404, R"({"message":"Not Found"})");
  const std::string got = call("check_for_updates");
  EXPECT_EQ(got.find(R"({"status":"no_releases","currentVersion":")" + std::string(app_version()) +
                     R"(","latestVersion":null,"releaseName":null,"releaseNotes":null,"publishedAt":null,)"
                     R"("releaseUrl":"https://github.com/orvex-terminal/orvex/releases","recommendedAsset":null,"assets":[],"checkedAtMs":)"),
            0u)
      << got;
}

TEST_F(UpdateCheckCommand, RefusalsAndBadRepliesAnswerTheirTexts) {
  struct Case {
    int status;
    std::string body, expected;
  };
  // 403 and 429 share one text, and the 429 row has a body that is not JSON, so the status must
  // decide before the body is parsed. Other statuses are reported by their number.
  const std::vector<Case> cases = {
      {403, "{}", std::string(kRateLimitedText)},
      {429, "not json at all", std::string(kRateLimitedText)},
      {500, "{}", "GitHub Releases returned HTTP 500"},
      {301, "", "GitHub Releases returned HTTP 301"},
  };
  for (const auto& c : cases) {
    serve(c.status, c.body);
    EXPECT_EQ(call("check_for_updates"), quoted(c.expected)) << c.status;
  }
}

// A refusal the user can wait out keeps a kind of its own, apart from other replies and
// from a release record that does not read; the command answers the error's text.
TEST_F(UpdateCheckCommand, FailedChecksKeepTheirKind) {
  struct Case {
    int status;
    std::string body;
    UpdateCheckError::Kind kind;
  };
  const std::vector<Case> cases = {
      {403, "{}", UpdateCheckError::Kind::RateLimited},
      {429, "{}", UpdateCheckError::Kind::RateLimited},
      {500, "{}", UpdateCheckError::Kind::HttpStatus},
      {200, R"({"name":"x"})", UpdateCheckError::Kind::Metadata},
  };
  for (const auto& c : cases) {
    serve(c.status, c.body);
    // Carries the result from the runtime, where the check runs, to the test, which waits on the
    // future.
    std::promise<tl::expected<UpdateCheckResult, UpdateCheckError>> answer;
    auto got = answer.get_future();
    // The check is a coroutine and needs the runtime to drive it; the wrapper awaits it and passes
    // the result on. The task and the pointer are parameters because a coroutine keeps its
    // parameters in its own frame, while captures would belong to the temporary lambda.
    h.app.runtime().spawn_detached(
        [](rt::Task<tl::expected<UpdateCheckResult, UpdateCheckError>> check,
           std::promise<tl::expected<UpdateCheckResult, UpdateCheckError>>* out) -> rt::Task<void> {
          out->set_value(co_await std::move(check));
        }(check_latest_release(std::string(app_version()), "linux", "x86_64", *h.app.objects().release_source.get()),
          &answer));
    auto r = got.get();
    ASSERT_FALSE(r.has_value()) << c.status;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
    // The command runs a second check against the same server, and its answer must be the text of
    // the error just received, as a JSON string.
    EXPECT_EQ(call("check_for_updates"), quoted(r.error().message())) << c.status;
  }
}

TEST_F(UpdateCheckCommand, ReleaseWithoutTagIsAParseFailure) {
  serve(200, R"({"name":"x"})");
  const std::string got = call("check_for_updates");
  // rfind with position 0 tests only the start of the text. The opening quote belongs to the
  // answer, which is a JSON string.
  EXPECT_EQ(got.rfind("\"Failed to parse release metadata: ", 0), 0u) << got;
  EXPECT_NE(got.find("tag_name"), std::string::npos) << got;
}

TEST_F(UpdateCheckCommand, UnreachableServerIsANetworkError) {
  std::uint16_t port = 0;
  {
    // Started only to obtain a port number. It is destroyed at the end of the block, so the
    // connection made later finds no server there.
    auto gone = test::http_server([](const test::RecordedRequest&) { return std::string(); });
    port = gone->port();
  }
  ReleaseSource src;
  src.api_base = "http://127.0.0.1:" + std::to_string(port);
  // Set directly, because serve would start a server that answers.
  h.app.objects().release_source.set(std::make_shared<ReleaseSource>(src));
  const std::string got = call("check_for_updates");
  EXPECT_EQ(got.rfind("\"Network error while checking updates: ", 0), 0u) << got;
}

TEST_F(UpdateCheckCommand, VersionRecordNamesBuildAndRepository) {
  // No release server is started: the record consists of build values and fixed addresses, so it
  // can be compared whole.
  EXPECT_EQ(call("get_app_version"), R"({"version":")" + std::string(app_version()) + R"(","os":")" +
                                         std::string(build_os()) + R"(","arch":")" + std::string(build_arch()) +
                                         R"(","repositoryUrl":"https://github.com/orvex-terminal/orvex",)"
                                         R"("releasesUrl":"https://github.com/orvex-terminal/orvex/releases"})");
}

}  // namespace
}  // namespace qx::app
