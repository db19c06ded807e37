/*
 * Decides whether a request to the local HTTP server belongs to the page this program opened. The
 * launch address carries a one-time code; redeem() accepts it once and returns the address without
 * it, and session_cookie() gives the header value that cookie_ok() recognises on later requests.
 * The gate only answers questions: the caller must refuse the request or set the cookie itself.
 */
#include "platform/access.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace qx::platform {

namespace {

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time doesn't depend on where the contents differ, unlike ==.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An incomplete or invalid escape
// such as "%4" or "%zz" stays as it is, and "+" becomes a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
        hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The parts are undecoded views into `target`, which must outlive them. "/?a=1&&b=2#x" gives
// "a=1", an empty part and "b=2".
std::vector<std::string_view> split_query(std::string_view target) {
  std::vector<std::string_view> parts;
  auto q = target.find('?');
  if (q == std::string_view::npos) return parts;
  std::string_view rest = target.substr(q + 1);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    parts.push_back(rest.substr(0, amp));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return parts;
}

}  // namespace

// Two lowercase digits per byte, so 16 bytes give 32 characters. Throws when the generator fails
// rather than return a predictable value.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

AccessGate::AccessGate(std::uint16_t port, std::string one_time_code, std::string session_secret)
    : port_(port),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      // Cookies ignore ports: a name per port keeps two running instances apart.
      cookie_name_("qx_session_" + std::to_string(port)),
      code_(std::move(one_time_code)),
      secret_(std::move(session_secret)) {}

std::string AccessGate::launch_address() const { return origin_ + "/?code=" + code_; }

// An exact match with the numeric address and port: "localhost" with the same port is refused.
bool AccessGate::host_ok(std::string_view host_header) const { return host_header == host_; }

bool AccessGate::origin_ok(std::string_view origin_header) const { return origin_header == origin_; }

bool AccessGate::cookie_ok(std::string_view header) const {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view item = header.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    // A cookie with the right name but another value doesn't end the search, so a later one of the
    // same name can still match. The split is at the first "=", which leaves any further "=" in
    // the value.
    if (eq != std::string_view::npos && item.substr(0, eq) == cookie_name_ &&
        same_secret(item.substr(eq + 1), secret_))
      return true;
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return false;
}

std::optional<std::string> AccessGate::redeem(std::string_view target) {
  auto code = query_param(target, "code");
  if (!code || !same_secret(*code, code_)) return std::nullopt;
  bool expected = false;
  // The code is compared before it is marked as used, so a wrong guess doesn't spend it. The
  // atomic exchange lets just one of two simultaneous requests with the right code through.
  if (!code_used_.compare_exchange_strong(expected, true)) return std::nullopt;
  std::string out(target_path(target));
  bool first = true;
  // Rebuilds the query from the undecoded parts, so the other parameters keep their escapes:
  // "/?code=X&lang=en&tab=2" becomes "/?lang=en&tab=2".
  for (auto part : split_query(target)) {
    auto name = part.substr(0, part.find('='));
    if (name == "code") continue;
    out += first ? '?' : '&';
    first = false;
    out += part;
  }
  return out;
}

// No expiry is set, so the browser treats it as a session cookie; HttpOnly keeps it from page
// scripts.
std::string AccessGate::session_cookie() const {
  return cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

// The socket source names this instance's own host and port. Inline styles are allowed, inline
// scripts are not.
std::string AccessGate::content_security_policy() const {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         // 'self': a page whose socket is gone asks over plain HTTP whether it is still let
         // in (the browser hides the answer to a refused socket).
         "font-src 'self' data:; connect-src 'self' ws://" +
         host_ +
         // data: lets the page fetch() its own chart snapshot (a PNG data URL) into a
         // blob for the clipboard.
         " data:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

// The first match wins. A name without "=" gives an empty string, which differs from none for a
// missing name.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  for (auto part : split_query(target)) {
    auto eq = part.find('=');
    if (percent_decode(part.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string_view target_path(std::string_view target) {
  auto end = target.find_first_of("?#");
  return target.substr(0, end);
}

}  // namespace qx::platform
