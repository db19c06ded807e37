#include "qx/adapters/transport/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/model/ascii_text.hpp"
#include "transport/curl_multi.hpp"
#include "qx/adapters/transport/proxy.hpp"
#include "qx/runtime/handoff.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

using Result = tl::expected<HttpResponse, HttpError>;

bool has_forbidden_byte(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size()) s.replace(pos, what.size(), with);
}

// What a person may read about a failure: the request address, the proxy address and
// its password removed.
std::string scrub(std::string text, const std::string& url, const std::optional<std::string>& proxy) {
  replace_all(text, url, "<request>");
  if (proxy) {
    replace_all(text, *proxy, "<proxy>");
    std::size_t scheme = proxy->find("://");
    std::size_t at = proxy->rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
      std::string userinfo = proxy->substr(scheme + 3, at - scheme - 3);
      std::size_t colon = userinfo.find(':');
      if (colon != std::string::npos) replace_all(text, userinfo.substr(colon + 1), "***");
    }
  }
  return text;
}

HttpErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return HttpErrorKind::Builder;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return HttpErrorKind::Connect;
    default: return HttpErrorKind::Request;
  }
}

// The checks a request must pass before anything goes out.
std::optional<HttpError> refusal(const HttpRequest& req) {
  for (const auto& h : req.headers()) {
    if (has_forbidden_byte(h.name) || has_forbidden_byte(h.value) || h.name.empty() ||
        h.name.find_first_of(" :\t") != std::string::npos)
      return HttpError{HttpErrorKind::Builder, "refused a header containing CR, LF, NUL or an invalid name"};
  }
  if (req.url().find_first_of(std::string_view("\r\n\0 \t", 5)) != std::string::npos)
    return HttpError{HttpErrorKind::Builder, "invalid request address"};
  return std::nullopt;
}

// One request on the transfer engine: the easy handle's settings, the reply as it
// arrives, and how the outcome reads. Its callbacks run on the engine thread only.
class HttpTransfer : public detail::Transfer {
 public:
  HttpTransfer(CURL* easy, const HttpRequest& req, const HttpClientOptions& options, const std::optional<std::string>& proxy)
      : Transfer(easy), url_(req.url()), proxy_(proxy), max_body_(options.max_body_bytes), body_(req.body()) {
    for (const auto& hd : req.headers()) {
      // "Name;" is how libcurl sends a header with an empty value.
      std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    const auto timeout = req.timeout().value_or(options.timeout);

    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    if (req.method() == "GET") curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method().c_str());
    if (body_) {
      // The transfer owns its copy, so the bytes outlive the request object.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_->data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Counted by libcurl from the moment the engine takes the transfer, which is at once.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    if (headers_) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    if (!options.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, options.ca_file.c_str());
    }
    if (proxy_) {
      // An https proxy is reached over TLS, so its credentials never cross in clear.
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy_->c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    } else if (!options.use_proxy_setting) {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }
    // Otherwise libcurl picks proxies from the environment (http_proxy, NO_PROXY, ...).
  }
  ~HttpTransfer() override { curl_slist_free_all(headers_); }

 protected:
  Result outcome(detail::TransferEnd end, CURLcode rc) {
    switch (end) {
      case detail::TransferEnd::Cancelled: return tl::unexpected(HttpError{HttpErrorKind::Request, "request cancelled"});
      case detail::TransferEnd::ShutDown:
        return tl::unexpected(HttpError{HttpErrorKind::Request, "the HTTP client was shut down"});
      case detail::TransferEnd::Done: break;
    }
    long status = 0;
    curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_WRITE_ERROR && overflow_) {
      response_.status = static_cast<std::uint16_t>(status);
      response_.body.clear();
      response_.body_error =
          HttpError{HttpErrorKind::Body, "response body exceeds " + std::to_string(max_body_) + " bytes"};
      return std::move(response_);
    }
    if (rc != CURLE_OK) {
      std::string msg = std::string("error sending request: ") + curl_easy_strerror(rc);
      if (errbuf_[0]) msg += std::string(" (") + errbuf_ + ")";
      return tl::unexpected(HttpError{kind_of(rc), scrub(std::move(msg), url_, proxy_)});
    }
    response_.status = static_cast<std::uint16_t>(status);
    return std::move(response_);
  }

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    std::size_t len = size * n;
    if (t->response_.body.size() + len > t->max_body_) {
      t->overflow_ = true;
      return 0;  // aborts the transfer
    }
    t->response_.body.append(data, len);
    return len;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new head (after a proxy's CONNECT reply or an interim 1xx): start over.
      t->response_.headers.clear();
      return size * n;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response_.headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
    return size * n;
  }

  std::string url_;
  std::optional<std::string> proxy_;
  std::size_t max_body_;
  std::optional<std::string> body_;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  HttpResponse response_;
  bool overflow_ = false;
};

// The awaiting coroutine's handler, shared between the engine, which completes it, and
// the coroutine's execution context, which abandons it when the context is destroyed
// first (a runtime shut down with requests in flight). Completing happens under the
// lock, so a context can never be torn down between taking the handler and posting it.
class Pending {
 public:
  Pending(std::weak_ptr<detail::CurlMulti> engine, std::uint64_t id) : engine_(std::move(engine)), id_(id) {}
  virtual ~Pending() = default;
  virtual void complete(Result r) = 0;
  // Destroys the handler unresumed, on the calling thread, and takes the transfer out
  // of the engine so that its connection closes now.
  void abandon() {
    if (auto e = engine_.lock()) e->cancel(id_);
    drop();
  }

 protected:
  virtual void drop() = 0;
  std::mutex m_;

 private:
  std::weak_ptr<detail::CurlMulti> engine_;
  std::uint64_t id_;
};

template <class H>
class PendingHandler final : public Pending {
 public:
  PendingHandler(std::weak_ptr<detail::CurlMulti> engine, std::uint64_t id, H handler)
      : Pending(std::move(engine), id), done_(std::in_place, std::move(handler)) {}
  void complete(Result r) override {
    std::lock_guard lock(m_);
    if (!done_) return;
    done_->complete(std::move(r));
    done_.reset();
  }

 private:
  void drop() override {
    std::optional<rt::Handoff<H>> gone;
    {
      std::lock_guard lock(m_);
      if (!done_) return;
      gone.emplace(std::move(*done_));
      done_.reset();
    }
    // `gone` dies here, outside the lock: destroying the coroutine may run anything.
  }
  std::optional<rt::Handoff<H>> done_;
};

// Per execution context that awaits transfers: the ones still pending, abandoned when
// the context shuts down. Asio shuts services down newest first, so this runs while
// the context's scheduler and strands still stand.
class AwaitingContext final : public asio::execution_context::service {
 public:
  using key_type = AwaitingContext;
  static inline asio::execution_context::id id;

  struct Registry {
    std::mutex m;
    bool closed = false;
    std::unordered_map<Pending*, std::shared_ptr<Pending>> pending;

    bool add(const std::shared_ptr<Pending>& p) {
      std::lock_guard lock(m);
      if (closed) return false;
      pending.emplace(p.get(), p);
      return true;
    }
    void remove(Pending* p) {
      std::lock_guard lock(m);
      pending.erase(p);
    }
  };

  explicit AwaitingContext(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), registry_(std::make_shared<Registry>()) {}
  const std::shared_ptr<Registry>& registry() const { return registry_; }

 private:
  void shutdown() override {
    std::unordered_map<Pending*, std::shared_ptr<Pending>> all;
    {
      std::lock_guard lock(registry_->m);
      registry_->closed = true;
      all.swap(registry_->pending);
    }
    for (auto& [raw, p] : all) p->abandon();
  }

  std::shared_ptr<Registry> registry_;
};

// The transfer and the handler waiting for it.
class AwaitedTransfer final : public HttpTransfer {
 public:
  AwaitedTransfer(CURL* easy, const HttpRequest& req, const HttpClientOptions& options,
                  const std::optional<std::string>& proxy, std::shared_ptr<Pending> pending,
                  std::shared_ptr<AwaitingContext::Registry> registry)
      : HttpTransfer(easy, req, options, proxy), pending_(std::move(pending)), registry_(std::move(registry)) {}

  void finish(detail::TransferEnd end, CURLcode rc) override {
    pending_->complete(outcome(end, rc));
    registry_->remove(pending_.get());
  }

 private:
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<AwaitingContext::Registry> registry_;
};

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  std::optional<std::string> proxy;
  std::shared_ptr<detail::CurlMulti> engine;
};

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers_.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::query(std::string_view key, std::string_view value) {
  if (!has_query_) {
    has_query_ = url_.find('?') != std::string::npos;
  }
  url_ += has_query_ ? "&" : "?";
  has_query_ = true;
  url_ += form_urlencode(key);
  url_ += "=";
  url_ += form_urlencode(value);
  return *this;
}

std::optional<std::string> HttpRequest::find_header(std::string_view name) const {
  for (const auto& h : headers_)
    if (ascii::iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii::iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

tl::expected<HttpClient, HttpSetupError> HttpClient::build(HttpClientOptions options) {
  auto engine = detail::CurlMulti::shared();
  if (!engine) return tl::unexpected(std::move(engine.error()));
  auto impl = std::make_shared<Impl>();
  if (options.use_proxy_setting) impl->proxy = current_proxy_url();
  impl->options = std::move(options);
  impl->engine = std::move(*engine);
  return HttpClient(std::move(impl));
}

rt::Task<tl::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [](auto handler, std::shared_ptr<const Impl> impl, HttpRequest req) {
        using Handler = decltype(handler);
        std::optional<HttpError> refused = refusal(req);
        CURL* easy = refused ? nullptr : curl_easy_init();
        if (!easy) {
          if (!refused) refused = HttpError{HttpErrorKind::Builder, "could not create a transfer"};
          asio::post(asio::append(std::move(handler), Result(tl::unexpected(std::move(*refused)))));
          return;
        }
        // Cancelling the awaiting coroutine takes the transfer out of the engine, which
        // closes its connection and resumes the coroutine with an error. The engine may
        // be gone by then (or the transfer long finished): both are fine.
        const std::uint64_t id = impl->engine->next_id();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.assign([engine = std::weak_ptr<detail::CurlMulti>(impl->engine), id](asio::cancellation_type) {
            if (auto e = engine.lock()) e->cancel(id);
          });
        auto& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
        auto registry = asio::use_service<AwaitingContext>(context).registry();
        auto pending = std::make_shared<PendingHandler<Handler>>(impl->engine, id, std::move(handler));
        registry->add(pending);
        impl->engine->start(id, std::make_unique<AwaitedTransfer>(easy, req, impl->options, impl->proxy,
                                                                  std::move(pending), std::move(registry)));
      },
      asio::use_awaitable, impl_, std::move(request));
}

const std::optional<std::string>& HttpClient::proxy() const { return impl_->proxy; }
const HttpClientOptions& HttpClient::options() const { return impl_->options; }

tl::expected<HttpClient, HttpSetupError> build_http_client(std::chrono::milliseconds timeout, std::string user_agent) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.user_agent = std::move(user_agent);
  return HttpClient::build(std::move(o));
}

std::string form_urlencode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace qx::adapters
