#pragma once
// Who may talk to the bridge server. The server listens on loopback only, but any
// page the user's browser opens could still reach a loopback port, so every request
// must name our exact address in Host (against DNS rebinding), WebSocket upgrades must
// come from our own origin, and every request must carry this launch's secret: a
// one-time code in the printed address, traded once for an HttpOnly, SameSite=Strict
// cookie. Neither the code nor the cookie value is ever logged.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);

class AccessGate {
 public:
  AccessGate(std::uint16_t port, std::string one_time_code, std::string session_secret);

  const std::string& host() const { return host_; }      // "127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }  // "http://127.0.0.1:PORT"
  std::uint16_t port() const { return port_; }
  // The address to open, carrying the one-time code.
  std::string launch_address() const;

  bool host_ok(std::string_view host_header) const;
  bool origin_ok(std::string_view origin_header) const;
  // True when the Cookie header carries this launch's session cookie.
  bool cookie_ok(std::string_view cookie_header) const;

  // For a request target carrying `code=` with the valid, unused code: marks the code
  // used and answers the same target without the code (where the 303 points). A wrong
  // or spent code, or no code, answers none.
  std::optional<std::string> redeem(std::string_view target);
  // The Set-Cookie value that hands out the session secret.
  std::string session_cookie() const;

  // The content security policy of our pages; the WebSocket address is named
  // explicitly because 'self' does not cover ws: everywhere, 'self' is there for the
  // page's question whether it is still let in once its socket is gone, and data: for
  // the page's fetch() of a data URL it made itself.
  std::string content_security_policy() const;

 private:
  std::uint16_t port_;
  std::string host_;
  std::string origin_;
  std::string cookie_name_;
  std::string code_;
  std::string secret_;
  std::atomic<bool> code_used_{false};
};

// One query parameter of a request target (percent-decoded); none when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name);
// The path of a request target, without the query.
std::string_view target_path(std::string_view target);

}  // namespace qx::platform
