/*
 * A release record comes in as JSON text and answers go out as JSON text, with separate types for
 * each direction. The Github types keep the snake_case keys of GitHub's reply, while the written
 * types use camelCase keys, so a change in the reply's naming need not reach the reader of the
 * answers. Between the two, an UpdateCheckResult has to be filled from the parsed record before it
 * is encoded.
 */
#pragma once
// The update check's view of the latest release record, and the answers about the
// running build, its updates and saved files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx/model/json_codec.hpp"

namespace qx {

struct GithubAssetResponse {
  std::string name;
  std::string browser_download_url;
  std::uint64_t size = 0;
};

// The optional texts keep "not given" apart from "given but empty". Only tag_name and the assets'
// own name and address are plain strings without a default mark in the traits below.
struct GithubReleaseResponse {
  std::string tag_name;
  std::optional<std::string> name;
  std::optional<std::string> body;
  std::optional<std::string> html_url;
  std::optional<std::string> published_at;
  bool draft = false;
  bool prerelease = false;
  std::vector<GithubAssetResponse> assets;
};

struct ReleaseAsset {
  std::string name;
  std::string downloadUrl;
  std::uint64_t size = 0;
};

struct UpdateCheckResult {
  std::string status;  // "update_available", "up_to_date" or "no_releases"
  std::string currentVersion;
  // Optional because a "no_releases" answer has no version to name; the release's name, notes and
  // date are optional in the same way.
  std::optional<std::string> latestVersion;
  std::optional<std::string> releaseName;
  std::optional<std::string> releaseNotes;
  std::optional<std::string> publishedAt;
  // A plain string, although html_url in the parsed release is optional, so whoever fills this
  // must choose a value for a release that gives no page address.
  std::string releaseUrl;
  // A copy of its own, not an index into `assets`: changing or sorting the list later does not
  // alter it. Empty when no asset is recommended.
  std::optional<ReleaseAsset> recommendedAsset;
  std::vector<ReleaseAsset> assets;
  // Starts at 0 and is not optional, so a result encoded before this is set shows 0 rather than an
  // absent time.
  std::int64_t checkedAtMs = 0;
  std::string os;
  std::string arch;
};

struct AppVersionInfo {
  std::string version;
  std::string os;
  std::string arch;
  std::string repositoryUrl;
  std::string releasesUrl;
};

// Nothing here ties the three members together; the code that fills them must keep filename and
// bytes in agreement with the file at path.
struct SavedFile {
  std::string path;
  std::string filename;
  std::uint64_t bytes = 0;
};

// The system and processor this build runs on ("linux"; "x86_64" or "aarch64").
std::string_view build_os();
// Returns a view, so putting the result in one of the std::string `arch` members copies its
// characters.
std::string_view build_arch();

// A whole reply body; only white space may follow the value.
json::ReadResult<GithubReleaseResponse> read_github_release_response_json(std::string_view body);
std::string encode_update_check_json(const UpdateCheckResult& r);
std::string encode_app_version_info_json(const AppVersionInfo& v);
std::string encode_saved_file_json(const SavedFile& f);

}  // namespace qx

namespace qx::json {

template <>
struct RecordTraits<GithubAssetResponse> {
  static constexpr std::string_view name = "GithubAssetResponse";
  // Just the size is marked or_default; an asset without a name or an address would be of no use
  // as a download, while an unknown size can stand as 0.
  static constexpr auto fields =
      std::make_tuple(field("name", &GithubAssetResponse::name),
                      field("browser_download_url", &GithubAssetResponse::browser_download_url),
                      field("size", &GithubAssetResponse::size).or_default());
};
QX_JSON_EXTERN_RECORD(GithubAssetResponse)

template <>
struct RecordTraits<GithubReleaseResponse> {
  static constexpr std::string_view name = "GithubReleaseResponse";
  // With draft and prerelease marked or_default, their member initialisers of false make a release
  // that does not mention them count as an ordinary one. The asset traits stand above because
  // `assets` holds that type, and a specialization must be declared before the first use that
  // would instantiate it.
  static constexpr auto fields = std::make_tuple(
      field("tag_name", &GithubReleaseResponse::tag_name), field("name", &GithubReleaseResponse::name).or_default(),
      field("body", &GithubReleaseResponse::body).or_default(),
      field("html_url", &GithubReleaseResponse::html_url).or_default(),
      field("published_at", &GithubReleaseResponse::published_at).or_default(),
      field("draft", &GithubReleaseResponse::draft).or_default(),
      field("prerelease", &GithubReleaseResponse::prerelease).or_default(),
      field("assets", &GithubReleaseResponse::assets).or_default());
};
QX_JSON_EXTERN_RECORD(GithubReleaseResponse)

template <>
struct RecordTraits<ReleaseAsset> {
  static constexpr std::string_view name = "ReleaseAsset";
  // The same three values as GithubAssetResponse, but the address is written under "downloadUrl"
  // instead of "browser_download_url".
  static constexpr auto fields = std::make_tuple(field("name", &ReleaseAsset::name),
                                                 field("downloadUrl", &ReleaseAsset::downloadUrl),
                                                 field("size", &ReleaseAsset::size));
};
QX_JSON_EXTERN_RECORD(ReleaseAsset)

template <>
struct RecordTraits<UpdateCheckResult> {
  static constexpr std::string_view name = "UpdateCheckResult";
  static constexpr auto fields = std::make_tuple(
      field("status", &UpdateCheckResult::status), field("currentVersion", &UpdateCheckResult::currentVersion),
      field("latestVersion", &UpdateCheckResult::latestVersion), field("releaseName", &UpdateCheckResult::releaseName),
      field("releaseNotes", &UpdateCheckResult::releaseNotes), field("publishedAt", &UpdateCheckResult::publishedAt),
      field("releaseUrl", &UpdateCheckResult::releaseUrl),
      field("recommendedAsset", &UpdateCheckResult::recommendedAsset), field("assets", &UpdateCheckResult::assets),
      field("checkedAtMs", &UpdateCheckResult::checkedAtMs), field("os", &UpdateCheckResult::os),
      field("arch", &UpdateCheckResult::arch));
};
QX_JSON_EXTERN_RECORD(UpdateCheckResult)

template <>
struct RecordTraits<AppVersionInfo> {
  static constexpr std::string_view name = "AppVersionInfo";
  static constexpr auto fields = std::make_tuple(
      field("version", &AppVersionInfo::version), field("os", &AppVersionInfo::os), field("arch", &AppVersionInfo::arch),
      field("repositoryUrl", &AppVersionInfo::repositoryUrl), field("releasesUrl", &AppVersionInfo::releasesUrl));
};
QX_JSON_EXTERN_RECORD(AppVersionInfo)

template <>
struct RecordTraits<SavedFile> {
  static constexpr std::string_view name = "SavedFile";
  static constexpr auto fields = std::make_tuple(field("path", &SavedFile::path),
                                                 field("filename", &SavedFile::filename),
                                                 field("bytes", &SavedFile::bytes));
};
QX_JSON_EXTERN_RECORD(SavedFile)

}  // namespace qx::json
