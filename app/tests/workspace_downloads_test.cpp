// A picture handed to save_base64_download as a data URL, as base64 wrapped at 76
// characters and in the URL-safe alphabet is written as the same bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "command_calls.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using test::quoted;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The loop takes whole groups of three bytes and leaves i at the first byte not yet encoded, so
// the tail is zero, one or two bytes. One leftover byte gives two digits and "==", two give three
// digits and "=". The 308-byte picture below is 102 groups plus two bytes, so it encodes to 412
// characters ending in a single "=".
std::string base64(const std::string& bytes, bool url_safe) {
  const char* abc = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around to a huge number for inputs
  // shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter for bytes such as 0x89: where char is signed, a negative value would spread
    // ones over the higher bits and spoil the neighbouring digits.
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    for (int s = 18; s >= 6; s -= 6) out += abc[(v >> s) & 63];
    out += '=';
  }
  return out;
}

class Base64Downloads : public test::CommandFixture {
 protected:
  // The old values are copied before anything is overwritten, since the pointers from getenv may
  // not survive setenv. XDG_CONFIG_HOME is cleared so that it cannot point a lookup away from the
  // user-dirs.dirs written under the temporary home.
  Base64Downloads() {
    const char* old = std::getenv("HOME");
    old_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    old_config_ = cfg ? std::optional<std::string>(cfg) : std::nullopt;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }
  // The destructor body runs before the members are destroyed, so the saved strings are still
  // alive here and the variables are put back before the temporary directory object goes.
  ~Base64Downloads() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    if (old_config_) setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
  }
  test::TempDir home;
  std::optional<std::string> old_home_, old_config_;
};

TEST_F(Base64Downloads, EveryFormOfTheSamePictureWritesTheSameBytes) {
  std::string picture("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 300; ++i) picture += static_cast<char>((i * 37 + 11) & 0xFF);  // holds bytes giving + / - _
  const std::string plain = base64(picture, false);
  const std::string url_safe = base64(picture, true);
  // Guards the test itself: if the picture gave no digit 62 or 63, both alphabets would produce
  // the same text and the URL-safe form would prove nothing.
  ASSERT_NE(plain, url_safe);
  std::string wrapped;
  // 412 characters make five full lines of 76 and a last one of 32, each ended by CRLF, the last
  // included.
  for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";

  const std::vector<std::string> forms = {"data:image/png;base64," + plain, wrapped, url_safe};
  for (const auto& form : forms) {
    const auto got = call("save_base64_download", "{\"filename\":\"pic.png\",\"base64Data\":" + quoted(form) + "}");
    auto v = json::parse_json(got);
    ASSERT_TRUE(v && v->is_object()) << got;
    EXPECT_EQ(v->get("bytes")->as_u64(), picture.size());
    // The path comes from the reply because the file name differs from the requested one after the
    // first save.
    EXPECT_EQ(read_all(v->get("path")->as_string()), picture) << got;
  }
  // The second and third saves of one name get numbered names.
  EXPECT_TRUE(fs::exists(home.path() / "Downloads" / "pic (1).png"));
  EXPECT_TRUE(fs::exists(home.path() / "Downloads" / "pic (2).png"));
  // The star belongs to neither alphabet, so the payload is refused as a whole instead of the
  // character being skipped as the line breaks above are.
  EXPECT_EQ(call("save_base64_download", R"({"filename":"x.png","base64Data":"iVBO*w=="})"),
            quoted("Invalid base64 image payload"));
}

}  // namespace
}  // namespace qx::app
