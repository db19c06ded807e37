#include "qx/model/release_info.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::GithubAssetResponse)
QX_JSON_INSTANTIATE_RECORD(qx::GithubReleaseResponse)
QX_JSON_INSTANTIATE_RECORD(qx::ReleaseAsset)
QX_JSON_INSTANTIATE_RECORD(qx::UpdateCheckResult)
QX_JSON_INSTANTIATE_RECORD(qx::AppVersionInfo)
QX_JSON_INSTANTIATE_RECORD(qx::SavedFile)

namespace qx {

std::string_view build_os() { return "linux"; }

std::string_view build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

json::ReadResult<GithubReleaseResponse> read_github_release_response_json(std::string_view body) {
  return json::from_json<GithubReleaseResponse>(body);
}

std::string encode_update_check_json(const UpdateCheckResult& r) { return json::to_json(r); }
std::string encode_app_version_info_json(const AppVersionInfo& v) { return json::to_json(v); }
std::string encode_saved_file_json(const SavedFile& f) { return json::to_json(f); }

}  // namespace qx
