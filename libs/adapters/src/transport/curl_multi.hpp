#pragma once
// The engine under the HTTP client: every transfer of the process runs on one libcurl
// multi handle, driven by one Asio io_context on one thread of its own. libcurl's
// sockets are watched by the reactor and its timer is a steady_timer, so any number of
// transfers are in flight at once without a thread each, and a transfer's time-out
// starts when it is handed over rather than when a worker frees up.
//
// Private to the adapters; only the HTTP client uses it.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "qx/adapters/transport/http.hpp"

namespace qx::adapters::detail {

// How a transfer left the engine.
enum class TransferEnd : std::uint8_t {
  Done,       // libcurl finished it, well or not; the code says how
  Cancelled,  // taken out by `CurlMulti::cancel` before it finished
  ShutDown,   // the engine stopped with the transfer still running
};

// One configured easy handle and what to do when it ends. From `CurlMulti::start` on,
// the engine owns it: it calls `finish` exactly once, on the engine thread, after the
// handle has left the multi handle (so no callback of libcurl reaches the transfer
// afterwards), and destroys the transfer there.
class Transfer {
 public:
  explicit Transfer(CURL* easy) : easy_(easy) {}
  virtual ~Transfer() { curl_easy_cleanup(easy_); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  virtual void finish(TransferEnd end, CURLcode code) = 0;

 private:
  friend class Engine;
  CURL* easy_;
  std::uint64_t id_ = 0;
};

class CurlMulti {
 public:
  // The process's engine: started on first use, stopped when the last holder lets go
  // (transfers still running then end as ShutDown). Holders must not be released on
  // the engine thread; nothing the engine calls holds one.
  static tl::expected<std::shared_ptr<CurlMulti>, HttpSetupError> shared();

  virtual ~CurlMulti() = default;

  // A fresh transfer id. Any thread.
  virtual std::uint64_t next_id() = 0;
  // Hands the transfer to the engine thread under an id from `next_id`. Any thread.
  virtual void start(std::uint64_t id, std::unique_ptr<Transfer> transfer) = 0;
  // Takes the transfer out of the multi handle (its connection is closed) and
  // finishes it as Cancelled, unless it has already ended. Any thread.
  virtual void cancel(std::uint64_t id) = 0;
};

}  // namespace qx::adapters::detail
