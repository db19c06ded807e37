#pragma once
// The HTTP client for outside services. One client is a shared handle with a fixed
// total time-out, User-Agent and proxy; it follows no redirects, accepts gzip, reads
// at most a bounded body, and refuses requests whose headers would smuggle a line
// break. The transport itself (libcurl) stays inside the source file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/runtime/task.hpp"

namespace qx::adapters {

struct HttpHeader {
  std::string name;
  std::string value;
};

enum class HttpErrorKind : std::uint8_t {
  Builder,  // the request could not be built (bad address, forbidden header bytes)
  Connect,  // name resolution, connection or TLS set-up failed
  Timeout,  // the total time-out ran out
  Request,  // any other failure while sending or receiving
  Body,     // the body could not be read whole (too large, broken transfer)
};

// A transport failure. `message` never names the request address, a key or a proxy
// password.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string message;

  bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
  bool operator==(const HttpError&) const = default;
};

// Why a client could not be built: the process's transfer engine, shared by every
// client, could not be set up. Nothing about a request is in it.
struct HttpSetupError {
  enum class Kind : std::uint8_t {
    Engine,  // "could not create the transfer engine": libcurl refused its handles
    Thread,  // "could not start the transfer thread: " + the system's reason
  };

  Kind kind = Kind::Engine;
  std::string text;

  const std::string& message() const { return text; }

  static HttpSetupError engine() { return {Kind::Engine, "could not create the transfer engine"}; }
  static HttpSetupError thread(std::string_view why) {
    return {Kind::Thread, "could not start the transfer thread: " + std::string(why)};
  }

  bool operator==(const HttpSetupError&) const = default;
};

class HttpRequest {
 public:
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}

  // Adds a header. Bytes CR, LF or NUL in the name or value make the send fail
  // with a Builder error instead of going out.
  HttpRequest& header(std::string name, std::string value);
  // Appends one query pair in the form encoding (space as "+", ":" as "%3A").
  HttpRequest& query(std::string_view key, std::string_view value);
  // The bytes sent as the request body, as they are; the caller names their content
  // type with a header.
  HttpRequest& body(std::string bytes) {
    body_ = std::move(bytes);
    return *this;
  }
  // Replaces the client's total time-out for this request.
  HttpRequest& timeout(std::chrono::milliseconds t) {
    timeout_ = t;
    return *this;
  }

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }
  const std::optional<std::string>& body() const { return body_; }
  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> find_header(std::string_view name) const;

 private:
  std::string method_ = "GET";
  std::string url_;
  std::vector<HttpHeader> headers_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> body_;
  bool has_query_ = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  // Set when the body could not be read whole; status and headers are still valid.
  std::optional<HttpError> body_error;

  std::optional<std::string_view> header(std::string_view name) const;
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 32u << 20;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{12000};
  std::string user_agent;
  // Follow the process-wide proxy setting (built in when the client is built);
  // without it the client talks direct and ignores proxy variables.
  bool use_proxy_setting = true;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // A PEM file of certificates to trust instead of the system's (servers with a
  // private CA, such as test servers); empty for the system's store.
  std::string ca_file;
};

class HttpClient {
 public:
  static tl::expected<HttpClient, HttpSetupError> build(HttpClientOptions options);

  rt::Task<tl::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

  // The proxy this client was built with (normalised, may hold credentials).
  const std::optional<std::string>& proxy() const;
  const HttpClientOptions& options() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A client for an outside service following the user's proxy setting.
tl::expected<HttpClient, HttpSetupError> build_http_client(std::chrono::milliseconds timeout, std::string user_agent);

// "404 Not Found", "599 <unknown status code>".
std::string status_with_reason(std::uint16_t status);

// application/x-www-form-urlencoded encoding of one key or value.
std::string form_urlencode(std::string_view s);

}  // namespace qx::adapters
