// Drawing pictures through the dispatcher on a real database file: raw bodies with
// their headers, the refusals in their order, the size limits at both ends and the
// media-type byte in front of a loaded picture.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"

namespace qx::app {
namespace {

using test::quoted;

constexpr std::size_t kMaxImage = 16u * 1024 * 1024;

class DrawingImages : public test::CommandFixture {
 protected:
  platform::Reply save(std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    platform::IncomingCall c;
    c.id = next++;
    c.cmd = "save_drawing_image";
    c.payload = CommandPayload::raw(std::move(body));
    c.headers = std::move(headers);
    c.page = page;
    const auto id = c.id;
    h.dispatcher.handle(std::move(c));
    return page->wait(id);
  }
  platform::Reply save(const std::string& key, const std::string& mime, std::string body) {
    return save({{"x-asset-key", key}, {"x-mime-type", mime}}, std::move(body));
  }
  platform::Reply load(const std::string& key) {
    const auto id = next++;
    h.dispatcher.handle(test::make_call(id, "load_drawing_image", "{\"assetKey\":" + quoted(key) + "}", page));
    return page->wait(id);
  }
  std::uint64_t next = 5000;
};

TEST_F(DrawingImages, SavedPicturesLoadBehindTheirMediaTypeByte) {
  const std::string png("\x89PNG\r\n\x1a\n\0\1", 10);
  ASSERT_EQ(save("  pic_1 ", "image/png", png).body, "null");
  for (const std::string key : {"pic_1", " pic_1\t"}) {
    const auto got = load(key);
    ASSERT_EQ(got.kind, platform::Reply::Kind::Binary) << key;
    EXPECT_EQ(got.body, std::string(1, '\0') + png) << key;
  }
  // The same key saved again with another type answers the later type and bytes.
  ASSERT_EQ(save("pic_1", "image/jpeg", "jpg").body, "null");
  EXPECT_EQ(load("pic_1").body, std::string("\x01jpg"));
  ASSERT_EQ(save("pic_2", "image/webp", "W").body, "null");
  EXPECT_EQ(load("pic_2").body, std::string("\x02W"));
  for (const std::string key : {"never", "a/b", ""}) {
    const auto got = load(key);
    EXPECT_EQ(got.kind, platform::Reply::Kind::Binary) << key;
    EXPECT_TRUE(got.body.empty()) << key;
  }
}

TEST_F(DrawingImages, SizeLimitsAtBothEnds) {
  EXPECT_EQ(save("empty", "image/png", "").body, quoted("invalid storage input: drawing image exceeds allowed size"));
  EXPECT_EQ(save("big", "image/png", std::string(kMaxImage + 1, 'x')).body,
            quoted("invalid storage input: drawing image exceeds allowed size"));
  ASSERT_EQ(save("max", "image/png", std::string(kMaxImage, 'y')).body, "null");
  const auto got = load("max");
  EXPECT_EQ(got.body.size(), kMaxImage + 1);
  EXPECT_EQ(got.body[0], '\0');
  EXPECT_TRUE(load("big").body.empty());
}

TEST_F(DrawingImages, KeysAndMediaTypesAreChecked) {
  const auto bad_key = quoted("invalid storage input: invalid drawing image asset key");
  const auto bad_mime = quoted("invalid storage input: unsupported drawing image MIME type");
  EXPECT_EQ(save(std::string(128, 'k'), "image/png", "1").body, "null");
  for (const std::string& key : {std::string(129, 'k'), std::string("a.b"), std::string("a/b"), std::string(""),
                                std::string("   ")})
    EXPECT_EQ(save(key, "image/png", "1").body, bad_key) << key;
  for (const std::string mime : {"IMAGE/PNG", " image/png", "image/gif", ""})
    EXPECT_EQ(save("k", mime, "1").body, bad_mime) << mime;
  // The key is checked before the type, the type before the size.
  EXPECT_EQ(save("a.b", "image/gif", "").body, bad_key);
  EXPECT_EQ(save("k", "image/gif", "").body, bad_mime);
}

TEST_F(DrawingImages, HeadersAndBodyAreCheckedBeforeTheStoreInTheirOrder) {
  // The bridge drops a header value that is not plain text, so a non-ASCII key arrives as none.
  EXPECT_EQ(save({}, "x").body, quoted("missing x-asset-key header"));
  EXPECT_EQ(save({{"x-mime-type", "image/png"}}, "x").body, quoted("missing x-asset-key header"));
  EXPECT_EQ(save({{"x-asset-key", "k"}}, "x").body, quoted("missing x-mime-type header"));
  // A JSON body is refused even with both headers right.
  const auto id = next++;
  auto c = test::make_call(id, "save_drawing_image", "{\"bytes\":[1,2]}", page);
  c.headers = {{"x-asset-key", "k"}, {"x-mime-type", "image/png"}};
  h.dispatcher.handle(std::move(c));
  EXPECT_EQ(page->wait(id).body, quoted("expected raw binary image body"));
  EXPECT_TRUE(load("k").body.empty());
}

}  // namespace
}  // namespace qx::app
