#pragma once
// The front end embedded in the program: every file of the built page stored as a
// brotli stream, looked up by its URL path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::platform {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-….js"
  const unsigned char* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes after decompression
};

// Generated at build time (see tools/embed_assets.cpp).
std::span<const EmbeddedAsset> embedded_assets();
bool embedded_front_end_built();

const EmbeddedAsset* find_asset(std::string_view path);

// The file's bytes as the page needs them; none when the stream is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Type for a path, from its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace qx::platform
