#include "platform/port_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>

namespace qx::platform {

namespace fs = std::filesystem;

std::optional<std::uint16_t> kept_port(const fs::path& data_dir) {
  std::FILE* f = std::fopen((data_dir / kPortFileName).c_str(), "rb");
  if (!f) return std::nullopt;
  char buf[16];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::string_view text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v == 0 || v > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

bool keep_port(const fs::path& data_dir, std::uint16_t port) {
  // The same private folder the database makes for itself: it may not exist yet when
  // the window opens before set-up.
  fs::path partial;
  for (const auto& part : data_dir) {
    partial /= part;
    std::error_code ec;
    if (!fs::exists(partial, ec)) ::mkdir(partial.c_str(), 0700);
  }
  // Written beside and renamed over, so a crash never leaves half a number behind.
  const fs::path target = data_dir / kPortFileName;
  const fs::path temp = data_dir / (std::string(kPortFileName) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(port) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace qx::platform
