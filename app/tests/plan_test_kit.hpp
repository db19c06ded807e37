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
#include <string>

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

}  // namespace qx::test
