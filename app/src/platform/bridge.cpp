#include "platform/bridge.hpp"

#include <atomic>

#include "qx/model/json_write.hpp"

namespace qx::platform {

namespace {
std::atomic<std::uint64_t> next_page_serial{1};
}  // namespace

Page::Page() : serial_(next_page_serial.fetch_add(1)) {}

Reply Reply::error(const Refusal& why) {
  std::string s;
  json::write_string(s, why.text);
  return {Kind::Error, std::move(s), refusal_json_beside_text(why)};
}

std::string ok_frame_head(std::uint64_t id) { return "{\"t\":\"ok\",\"id\":" + std::to_string(id) + ",\"value\":"; }

std::string ok_frame(std::uint64_t id, std::string_view value_json) {
  std::string s = ok_frame_head(id);
  s += value_json;
  s += kOkFrameTail;
  return s;
}

std::string err_frame(std::uint64_t id, std::string_view error_json, std::string_view refusal_json) {
  std::string s = "{\"t\":\"err\",\"id\":" + std::to_string(id) + ",\"error\":";
  s += error_json;
  if (!refusal_json.empty()) {
    s += ",\"refusal\":";
    s += refusal_json;
  }
  s += '}';
  return s;
}

std::string binary_frame(std::uint64_t id, std::string_view payload) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  s += payload;
  return s;
}

std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string s = "{\"t\":\"event\",\"name\":";
  json::write_string(s, name);
  s += ",\"payload\":";
  s += payload_json;
  s += '}';
  return s;
}

std::string chan_frame_head(std::uint64_t channel) {
  return "{\"t\":\"chan\",\"ch\":" + std::to_string(channel) + ",\"msg\":";
}

std::string chan_frame(std::uint64_t channel, std::string_view msg_json) {
  std::string s = chan_frame_head(channel);
  s += msg_json;
  s += kChanFrameTail;
  return s;
}

}  // namespace qx::platform
