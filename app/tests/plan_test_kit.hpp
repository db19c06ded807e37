#pragma once
// For the command tests that save plans: once the monitor runs a feed's market loop, a
// saved plan makes the program fetch its market. The tests point the crypto exchange
// their plans watch at a loopback listener that takes connections and never answers,
// so every request stays on this machine and the feeds stay "CONNECTING" meanwhile.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.hpp"

namespace qx::test {

class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0)
      return;
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The arguments of "update_provider_config" that send `provider` here.
  std::string provider_args(const std::string& provider) const {
    return R"({"providerId":")" + provider + R"(","enabled":true,"endpointUrl":")" + address() + R"("})";
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The main window alone, noting whether a close hid it instead.
struct HidingMainWindow final : platform::WindowHost {
  std::vector<std::string> labels() const override { return {"main"}; }
  bool exists(std::string_view) const override { return true; }
  std::optional<std::string> title(std::string_view) const override { return std::nullopt; }
  platform::WindowResult show(std::string_view) override { return {}; }
  platform::WindowResult hide(std::string_view) override {
    hidden = true;
    return {};
  }
  platform::WindowResult minimize(std::string_view) override { return {}; }
  platform::WindowResult unminimize(std::string_view) override { return {}; }
  platform::WindowResult set_focus(std::string_view) override { return {}; }
  platform::WindowResult set_title(std::string_view, std::string_view) override { return {}; }
  platform::WindowResult close(std::string_view) override { return {}; }
  platform::WindowResult create(const platform::DetachedWindow&, const std::shared_ptr<platform::Page>&) override {
    return {};
  }
  bool tray_available() const override { return true; }
  bool hidden = false;
};

}  // namespace qx::test
