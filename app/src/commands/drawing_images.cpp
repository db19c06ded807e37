// Drawing pictures: the bytes arrive as the raw body of the call, with key and media
// type in two headers, and leave as a binary reply whose first byte names the media
// type. Nothing passes through JSON or base64.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/refusals.hpp"

namespace qx::app::bodies {

namespace {

// The bridge leaves out header values that are not plain text, so a value with other
// bytes reads as absent here.
const std::string* header_of(const platform::IncomingCall& call, std::string_view name) {
  for (const auto& [k, v] : call.headers)
    if (k == name) return &v;
  return nullptr;
}

std::optional<char> media_type_index(std::string_view mime) {
  if (mime == "image/png") return char{0};
  if (mime == "image/jpeg") return char{1};
  if (mime == "image/webp") return char{2};
  return std::nullopt;
}

}  // namespace

rt::Task<platform::Reply> save_drawing_image(CommandContext& ctx) {
  const std::string* key = header_of(ctx.call, "x-asset-key");
  if (!key) co_return platform::Reply::error(refusals::missing_asset_key());
  const std::string* mime = header_of(ctx.call, "x-mime-type");
  if (!mime) co_return platform::Reply::error("missing x-mime-type header");
  const std::string* body = ctx.call.payload.raw_bytes();
  if (!body) co_return platform::Reply::error("expected raw binary image body");
  std::shared_ptr<storage::DrawingAssetStore> store = ctx.store;
  auto job = [store, key = *key, mime = *mime, bytes = std::vector<std::uint8_t>(body->begin(), body->end())] {
                                  return store->save_drawing_image(key, mime, bytes);
                                };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  co_return platform::Reply::null();
}

rt::Task<platform::Reply> load_drawing_image(CommandContext& ctx) {
  auto key = ctx.arg<std::string>("assetKey");
  std::shared_ptr<storage::DrawingAssetStore> store = ctx.store;
  auto job = [store, key = std::move(key)] { return store->load_drawing_image(key); };
  auto loaded = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!loaded) co_return platform::Reply::error(loaded.error().refusal());
  if (!*loaded) co_return platform::Reply::error(loaded->error().refusal());
  const auto& image = **loaded;
  if (!image) co_return platform::Reply::binary({});
  const auto index = media_type_index(image->mime_type);
  if (!index) co_return platform::Reply::binary({});
  std::string body;
  body.reserve(image->data.size() + 1);
  body.push_back(*index);
  body.append(reinterpret_cast<const char*>(image->data.data()), image->data.size());
  co_return platform::Reply::binary(std::move(body));
}

}  // namespace qx::app::bodies
