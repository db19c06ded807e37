#pragma once
// The loopback server of browser mode: serves the embedded front end, /shell.js and
// one WebSocket per page at /ipc?window=<label>. Networking types stay in the .cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/bridge.hpp"

namespace qx::platform {

struct ServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  // Called on the server's threads for every call frame; must not block.
  std::function<void(IncomingCall)> on_call;
  // Told when a page's socket opened (true) and when it closed (false), on the
  // server's threads.
  std::function<void(const std::shared_ptr<Page>&, bool open)> on_page;
  // Window mode: every page must also present its window's own key (`key=` in the
  // socket address), so no page can speak for another window. Answers the key of a
  // label, none for a label that has no window.
  std::function<std::optional<std::string>(std::string_view label)> window_key;
  std::size_t threads = 2;
  // A page's outgoing queue; a page that lets more pile up is closed.
  std::size_t max_queued_bytes = 256u << 20;
  std::size_t max_queued_frames = 16384;
};

class BridgeServer final : public EventSink {
 public:
  // Binds 127.0.0.1 and starts serving; the error names what failed.
  static tl::expected<std::unique_ptr<BridgeServer>, std::string> start(ServerOptions options);
  ~BridgeServer() override;
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/?code=<one-time code>": printed once, never logged.
  std::string launch_address() const;

  void emit(std::string_view name, std::string_view payload_json, bool main_only) override;
  // Number of open page sockets (for tests and diagnostics).
  std::size_t open_pages() const;

  // Closes the listener and every page and joins the server's threads.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The script that tells the page it runs inside the shell: its window label and the
// bridge address.
std::string_view shell_script();

}  // namespace qx::platform
