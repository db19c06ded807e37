#pragma once
// The port a data folder's pages are served from, kept from one start to the next.
// A page keeps its settings (local storage: the legal acknowledgement, the layout, the
// theme, the language) per origin, and the origin holds the port: a new port at every
// start would greet the user with a fresh page each time. So the first start of a data
// folder keeps the port it got, and every later start asks for it first.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qx::platform {

// The name of the file in the data folder.
inline constexpr const char* kPortFileName = "bridge-port";

// The kept port; none when there is none or the file does not hold a port number.
std::optional<std::uint16_t> kept_port(const std::filesystem::path& data_dir);
// Keeps `port` for the folder (created, readable by the user alone, when missing).
// False when it cannot be written; the next start then takes a new port.
bool keep_port(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace qx::platform
