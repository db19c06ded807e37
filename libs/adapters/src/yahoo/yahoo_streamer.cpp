#include "qx/adapters/yahoo/yahoo_streamer.hpp"

#include "qx/adapters/transport/proxy.hpp"

namespace qx::adapters {

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// A push that does not decode, names a code nobody subscribed or has no usable price
// is dropped without a word: the streamer sends such things now and then.
std::optional<QuoteSnapshot> streamer_reply(std::string_view text, const std::map<std::string, SymbolId>& codes,
                                            std::int64_t now_ms) {
  auto bytes = decode_base64_lenient(text);
  if (!bytes) return std::nullopt;
  auto quote = decode_streamer_message(*bytes, now_ms);
  if (!quote) return std::nullopt;
  auto symbol = codes.find(quote->symbol);
  if (symbol == codes.end()) return std::nullopt;
  return quote_snapshot_from_streamer(*quote, symbol->second, now_ms);
}

}  // namespace

std::string streamer_subscription(const std::vector<std::string>& codes) {
  std::string out = "{\"subscribe\":[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, codes[i]);
  }
  out += "]}";
  return out;
}

TradeProtocol yahoo_streamer_protocol(std::string url) {
  TradeProtocol p;
  p.url = std::move(url);
  p.hello = [](const std::vector<std::string>& codes) { return std::vector<std::string>{streamer_subscription(codes)}; };
  p.reply = &streamer_reply;
  return p;
}

}  // namespace qx::adapters
