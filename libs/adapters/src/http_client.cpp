/*
 * Sends HTTP requests through blocking libcurl transfers on a thread pool, while callers wait in
 * coroutines. HttpClient::send posts a closure that runs Impl::perform, whose callbacks collect
 * headers and body into a Transfer, and the result is handed back to the waiting coroutine. Copies
 * of the client's state are avoided by sharing one Impl, which also holds idle curl handles for
 * reuse. A body over the size limit comes back as a response with body_error set, so callers have
 * to check that as well as the status. Clients are made with build, which initialises libcurl
 * first.
 */
#include "qx/adapters/http.hpp"
#include "qx/runtime/handoff.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qx/adapters/proxy.hpp"
#include "qx/runtime/spawn.hpp"

namespace qx::adapters {

namespace asio = boost::asio;

namespace {

// The length 3 is given explicitly because the set contains a NUL, where a view built from the
// plain literal would end.
bool has_forbidden_byte(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Folds ASCII letters only, independent of the locale, which is enough for header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // An empty search text matches everywhere, so the loop would not end properly. It does occur:
  // scrub may pass an empty proxy password.
  if (what.empty()) return;
  // Continues after the inserted text, so a replacement that contains the search text is not
  // replaced again.
  for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size()) s.replace(pos, what.size(), with);
}

// Blocking transfers run here, one closure per request; the awaiting coroutine
// resumes on its own executor. Never destroyed: transfers may outlive static
// destruction order at exit.
rt::BlockingPool& transfer_pool() {
  static auto* pool = new rt::BlockingPool(32);
  return *pool;
}

// libcurl's global setup has to be finished before handles are used, and builds may run on several
// threads at once; call_once covers both.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Filled by the callbacks during one perform call and living on its stack. The overflow flag tells
// the size limit apart from other write errors.
struct Transfer {
  HttpResponse response;
  std::size_t max_body = 0;
  bool overflow = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // Tested before appending, so the stored body never exceeds the limit but may equal it: with a
  // limit of 10 and 6 bytes held, 4 more are accepted and 5 more abort.
  if (t->response.body.size() + len > t->max_body) {
    t->overflow = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, len);
  return len;
}

// libcurl passes one header line per call and treats any return value other than the full size as
// a failure, so lines that are ignored still return it.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new head (after a proxy's CONNECT reply or an interim 1xx): start over.
    t->response.headers.clear();
    return size * n;
  }
  std::size_t colon = line.find(':');
  // The blank line that ends the head and anything else without a colon is passed over.
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated headers are all stored in arrival order; HttpResponse::header returns the first of
  // them.
  t->response.headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  return size * n;
}

// A nonzero return makes libcurl abort the transfer. kind_of then reports the cancellation as
// Request, through its default branch.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Groups libcurl's codes by stage: Builder for a request that can't be sent as written, Connect
// for failures in name lookup, connecting, TLS or certificates. Codes not listed become Request.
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

}  // namespace

// Shared by a client and its running transfers. Options and proxy are set in build and only read
// here afterwards, so the mutex has to guard just the idle list.
struct HttpClient::Impl {
  HttpClientOptions options;
  std::optional<std::string> proxy;

  // Idle easy handles: reusing one keeps its connections alive for the next request.
  mutable std::mutex idle_mutex;
  mutable std::vector<CURL*> idle;

  // Only idle handles remain at this point: a running transfer holds a shared_ptr to this object
  // and returns its handle before letting go.
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  CURL* take_handle() const {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Clears the previous request's options, including pointers to that call's locals, but
        // keeps open connections and cached name lookups.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) const {
    std::lock_guard lock(idle_mutex);
    // Keeps at most 16 idle handles. After a burst of 20 parallel transfers, 16 are stored and 4
    // are closed with their connections.
    if (idle.size() < 16) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  // What a person may read about a failure: the request address, the proxy address
  // and its password removed.
  std::string scrub(std::string text, const std::string& url) const {
    replace_all(text, url, "<request>");
    if (proxy) {
      // The complete address goes first; the password is then searched separately, in case the
      // message quotes it on its own.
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

  // Blocks its thread for the entire transfer. It returns an error when no usable response
  // arrived; HTTP error statuses are ordinary responses. The abort flag has to stay alive until
  // the call returns.
  tl::expected<HttpResponse, HttpError> perform(const HttpRequest& req, const std::atomic<bool>* abort) const {
    // CR or LF in a header would start a new header line, and NUL would cut the string short at
    // c_str(). These checks run before a handle is taken, so the early returns have nothing to
    // release.
    for (const auto& h : req.headers()) {
      if (has_forbidden_byte(h.name) || has_forbidden_byte(h.value) || h.name.empty() ||
          h.name.find_first_of(" :\t") != std::string::npos)
        return tl::unexpected(HttpError{HttpErrorKind::Builder, "refused a header containing CR, LF, NUL or an invalid name"});
    }
    const std::string& url = req.url();
    if (url.find_first_of(std::string_view("\r\n\0 \t", 5)) != std::string::npos)
      return tl::unexpected(HttpError{HttpErrorKind::Builder, "invalid request address"});

    CURL* h = take_handle();
    if (!h) return tl::unexpected(HttpError{HttpErrorKind::Builder, "could not create a transfer"});
    Transfer t;
    t.max_body = options.max_body_bytes;
    // Zeroed because libcurl doesn't fill it for every error, and the first byte is tested below.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& hd : req.headers()) {
      // "Name;" is how libcurl sends a header with an empty value.
      std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      // curl_slist_append copies the text, so line may go out of scope on each round.
      headers = curl_slist_append(headers, line.c_str());
    }
    const auto timeout = req.timeout().value_or(options.timeout);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // CUSTOMREQUEST changes only the method word. No body options are set here, so other methods
    // are sent without one.
    if (req.method() == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method().c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 3xx status and its Location header go to the caller.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which is required when transfers run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    // libcurl unpacks gzip before calling on_body, so the body limit counts decompressed bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (!options.ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, options.ca_file.c_str());
    }
    // A cancelled request stops at the next progress tick instead of running on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    // The cast only satisfies libcurl's untyped pointer; on_progress reads the flag as const.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    if (proxy) {
      // An https proxy is reached over TLS, so its credentials never cross in clear.
      curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
      // Loopback addresses are contacted directly even when a proxy is set.
      curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    } else if (!options.use_proxy_setting) {
      curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }
    // Otherwise libcurl picks proxies from the environment (http_proxy, NO_PROXY, ...).

    CURLcode rc = curl_easy_perform(h);
    // Stays 0 when the transfer ended before any response arrived.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl uses the list without copying it, so it may be freed only after the transfer.
    curl_slist_free_all(headers);
    give_back(h);

    // Handled before the general error branch: the server did answer, so its status and headers
    // are kept. The partial body is cleared so nobody parses a cut-off document.
    if (rc == CURLE_WRITE_ERROR && t.overflow) {
      t.response.status = static_cast<std::uint16_t>(status);
      t.response.body.clear();
      t.response.body_error = HttpError{HttpErrorKind::Body, "response body exceeds " +
                                                                  std::to_string(options.max_body_bytes) + " bytes"};
      return std::move(t.response);
    }
    if (rc != CURLE_OK) {
      std::string msg = std::string("error sending request: ") + curl_easy_strerror(rc);
      // libcurl's detail text may quote addresses, so the whole message goes through scrub before
      // it leaves.
      if (errbuf[0]) msg += std::string(" (") + errbuf + ")";
      return tl::unexpected(HttpError{kind_of(rc), scrub(std::move(msg), url)});
    }
    t.response.status = static_cast<std::uint16_t>(status);
    return std::move(t.response);
  }
};

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers_.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

// Appends one encoded pair, choosing the separator from what the address already holds: "/a" with
// k=1 and j=2 becomes "/a?k=1&j=2", while "/a?x=0" continues with "&".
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
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// Returns a view into this response, unlike find_header, which copies. It becomes invalid when the
// response is destroyed or its headers change.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

tl::expected<HttpClient, std::string> HttpClient::build(HttpClientOptions options) {
  global_init();
  auto impl = std::make_shared<Impl>();
  // Read once per client, so a later change of the proxy setting takes effect only in clients
  // built after it. The flag is read before options is moved away.
  if (options.use_proxy_setting) impl->proxy = current_proxy_url();
  impl->options = std::move(options);
  return HttpClient(std::move(impl));
}

rt::Task<tl::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  using Result = tl::expected<HttpResponse, HttpError>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [](auto handler, std::shared_ptr<const Impl> impl, HttpRequest req) {
        // Cancelling the awaiting coroutine aborts the transfer on the pool thread.
        auto abort = std::make_shared<std::atomic<bool>>(false);
        // Has to be fetched before the handler is moved into the closure below.
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Cancelling only sets the flag. The coroutine resumes when perform returns, after the
        // next progress callback has seen it.
        if (slot.is_connected()) slot.assign([abort](asio::cancellation_type) { abort->store(true); });
        // The closure owns the request, the flag and a share of Impl, so the transfer stays valid
        // even if the HttpClient is destroyed meanwhile.
        asio::post(transfer_pool().executor(), [done = rt::Handoff(std::move(handler)), impl = std::move(impl),
                                                req = std::move(req), abort]() mutable {
          Result r = impl->perform(req, abort.get());
          done.complete(std::move(r));
        });
      },
      asio::use_awaitable, impl_, std::move(request));
}

const std::optional<std::string>& HttpClient::proxy() const { return impl_->proxy; }
const HttpClientOptions& HttpClient::options() const { return impl_->options; }

tl::expected<HttpClient, std::string> build_http_client(std::chrono::milliseconds timeout, std::string user_agent) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.user_agent = std::move(user_agent);
  return HttpClient::build(std::move(o));
}

// Encodes byte by byte in the form style: a space becomes '+', '&' becomes "%26", and a two-byte
// UTF-8 character such as é becomes "%C3%A9".
std::string form_urlencode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Bytes above 127 may be negative as plain char, which would make the index c >> 4 negative.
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

// Gives the code with its reason phrase, such as "404 Not Found". Unlisted codes keep their
// number: 599 becomes "599 <unknown status code>".
std::string status_with_reason(std::uint16_t status) {
  const char* r = nullptr;
  switch (status) {
    case 100: r = "Continue"; break;
    case 101: r = "Switching Protocols"; break;
    case 102: r = "Processing"; break;
    case 200: r = "OK"; break;
    case 201: r = "Created"; break;
    case 202: r = "Accepted"; break;
    case 203: r = "Non Authoritative Information"; break;
    case 204: r = "No Content"; break;
    case 205: r = "Reset Content"; break;
    case 206: r = "Partial Content"; break;
    case 207: r = "Multi-Status"; break;
    case 208: r = "Already Reported"; break;
    case 226: r = "IM Used"; break;
    case 300: r = "Multiple Choices"; break;
    case 301: r = "Moved Permanently"; break;
    case 302: r = "Found"; break;
    case 303: r = "See Other"; break;
    case 304: r = "Not Modified"; break;
    case 305: r = "Use Proxy"; break;
    case 307: r = "Temporary Redirect"; break;
    case 308: r = "Permanent Redirect"; break;
    case 400: r = "Bad Request"; break;
    case 401: r = "Unauthorized"; break;
    case 402: r = "Payment Required"; break;
    case 403: r = "Forbidden"; break;
    case 404: r = "Not Found"; break;
    case 405: r = "Method Not Allowed"; break;
    case 406: r = "Not Acceptable"; break;
    case 407: r = "Proxy Authentication Required"; break;
    case 408: r = "Request Timeout"; break;
    case 409: r = "Conflict"; break;
    case 410: r = "Gone"; break;
    case 411: r = "Length Required"; break;
    case 412: r = "Precondition Failed"; break;
    case 413: r = "Payload Too Large"; break;
    case 414: r = "URI Too Long"; break;
    case 415: r = "Unsupported Media Type"; break;
    case 416: r = "Range Not Satisfiable"; break;
    case 417: r = "Expectation Failed"; break;
    case 418: r = "I'm a teapot"; break;
    case 421: r = "Misdirected Request"; break;
    case 422: r = "Unprocessable Entity"; break;
    case 423: r = "Locked"; break;
    case 424: r = "Failed Dependency"; break;
    case 426: r = "Upgrade Required"; break;
    case 428: r = "Precondition Required"; break;
    case 429: r = "Too Many Requests"; break;
    case 431: r = "Request Header Fields Too Large"; break;
    case 451: r = "Unavailable For Legal Reasons"; break;
    case 500: r = "Internal Server Error"; break;
    case 501: r = "Not Implemented"; break;
    case 502: r = "Bad Gateway"; break;
    case 503: r = "Service Unavailable"; break;
    case 504: r = "Gateway Timeout"; break;
    case 505: r = "HTTP Version Not Supported"; break;
    case 506: r = "Variant Also Negotiates"; break;
    case 507: r = "Insufficient Storage"; break;
    case 508: r = "Loop Detected"; break;
    case 510: r = "Not Extended"; break;
    case 511: r = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (r ? r : "<unknown status code>");
}

}  // namespace qx::adapters
