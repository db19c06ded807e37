#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace qx::platform {

const EmbeddedAsset* find_asset(std::string_view path) {
  for (const auto& a : embedded_assets())
    if (path == a.path) return &a;
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t out_size = out.size();
  // An empty file still has a one-byte stream; the decoder wants a writable buffer.
  std::uint8_t spare = 0;
  auto* dst = out.empty() ? &spare : reinterpret_cast<std::uint8_t*>(out.data());
  if (out.empty()) out_size = 0;
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.raw_size)
    return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".png", "image/png"},
      {".svg", "image/svg+xml"},               {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".wasm", "application/wasm"},           {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},            {".webp", "image/webp"},
  };
  for (const auto& k : kinds)
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) return k.mime;
  return "application/octet-stream";
}

}  // namespace qx::platform
