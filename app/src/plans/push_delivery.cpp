/*
 * Sends plan alerts to notification channels as JSON POST requests. push_plan_signal_task reads
 * the channels in a blocking job and awaits send_push_alert for each enabled one in turn, so a
 * failed send costs one line on stderr and the loop goes on. send_push_alert settles the
 * configuration, kind, address and payload before it sends anything, then judges the outcome by
 * transport, HTTP status and, for some platforms, a code in the reply body. Helpers take the
 * address out of a failed send's text and control characters out of platform replies.
 */
#include "plans/push_delivery.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/percent_encoding.hpp"
#include "qx/model/refusals.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

using json::JsonObject;
using json::JsonValue;

// Channel kinds, compared exactly: stored channels always have upper-case kinds.
enum class PushKind { Telegram, DingTalk, WeCom, Feishu, Discord, Bark, Webhook };

std::optional<PushKind> push_kind(std::string_view kind) {
  static constexpr std::pair<std::string_view, PushKind> kKinds[] = {
      {"TELEGRAM", PushKind::Telegram}, {"DINGTALK", PushKind::DingTalk}, {"WECOM", PushKind::WeCom},
      {"FEISHU", PushKind::Feishu},     {"DISCORD", PushKind::Discord},   {"BARK", PushKind::Bark},
      {"WEBHOOK", PushKind::Webhook},
  };
  for (const auto& [name, k] : kKinds)
    if (name == kind) return k;
  return std::nullopt;
}

std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(adapters::trim_unicode_ws(*s)) : std::string();
}

JsonValue str(std::string_view s) { return JsonValue(std::string(s)); }

JsonValue object(std::vector<JsonObject::Member> members) {
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// The bot token sits in the request path: every byte that could end or redirect the
// path ("/", "?", "#", "%", blanks) is percent-encoded, so a token can only ever name
// itself. Real tokens ("123456:AAE-x_y") pass unchanged.
std::string encode_path_segment(std::string_view s) { return percent_encode(s, ":"); }

// A text from a platform, fit for one line: control characters dropped, at most 200
// characters (whole UTF-8 sequences).
std::string platform_message(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 200;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xE4 shifted right by 4 is 0xE, hence 3 bytes. A
    // byte that cannot start a sequence counts as one on its own.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end is clipped to what is there. This also guarantees that text[i
    // + 1] exists below, where len is still 2.
    if (i + len > text.size()) len = text.size() - i;
    // Dropped characters do not use up the 200, and nothing takes their place: "no" and "way"
    // split by a line break come out as "noway".
    if (len == 1 && (c < 0x20 || c == 0x7F)) {
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) are two bytes beginning 0xC2.
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      i += 2;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
    ++chars;
  }
  return out;
}

// Whole numbers are printed from their integer form, so a long code keeps all its digits instead
// of passing through a double.
std::string number_text(const JsonValue& v) {
  if (v.kind() == json::JsonKind::Unsigned) return std::to_string(v.as_u64());
  if (v.kind() == json::JsonKind::Negative) return std::to_string(v.as_i64());
  return json::format_f64(v.number_as_f64());
}

// DingTalk and WeCom answer 200 with {"errcode":N,"errmsg":"…"}, Feishu with
// {"code":N,"msg":"…"} (or its older StatusCode/StatusMessage): a non-zero code means
// the message was refused although the request went through.
std::optional<Refusal> platform_error(PushKind kind, std::string_view reply) {
  struct Keys {
    std::string_view code, msg;
  };
  std::vector<Keys> keys;
  switch (kind) {
    case PushKind::DingTalk:
    case PushKind::WeCom:
      keys = {{"errcode", "errmsg"}};
      break;
    case PushKind::Feishu:
      keys = {{"code", "msg"}, {"StatusCode", "StatusMessage"}};
      break;
    default:
      return std::nullopt;
  }
  // A reply that is not a JSON object counts as no refusal, because the HTTP status has already
  // been accepted by then.
  auto v = json::parse_json(reply);
  if (!v || !v->is_object()) return std::nullopt;
  for (const auto& k : keys) {
    const JsonValue* code = v->get(k.code);
    // An absent, non-numeric or zero code moves on to the next pair of names. With
    // {"code":0,"StatusCode":5} the first pair is passed over and the second reports 5.
    if (!code || !code->is_number() || code->number_as_f64() == 0.0) continue;
    const JsonValue* msg = v->get(k.msg);
    const std::string text = msg && msg->is_string() ? platform_message(msg->as_string()) : std::string();
    return refusals::push_platform_error(number_text(*code), text);
  }
  return std::nullopt;
}

Refusal push_url_scheme() { return refusals::push_url_scheme(); }
Refusal push_url_host() { return refusals::push_url_host(); }

std::string without(std::string text, std::string_view secret) {
  // An empty secret is found at every position, so the loop below would insert text without end.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "<address>");
  return text;
}

// The client's text with the address taken out wherever it appears, whole or just its
// path and query (where tokens and keys sit), as a second guard behind the client's own
// rule of never naming it.
std::string without_address(std::string text, std::string_view address) {
  // The whole address goes first: were its path replaced before, the full form would no longer
  // match and the host would stay in the text.
  text = without(std::move(text), address);
  const auto authority = address.find("://");
  const auto path = authority == std::string_view::npos ? authority : address.find('/', authority + 3);
  // A path of just "/" is left alone, as replacing it would hit every slash in the text.
  if (path != std::string_view::npos && address.size() - path > 1)
    text = without(std::move(text), address.substr(path));
  return text;
}

// One line on stderr: a channel name with a line break in it must not start a second.
std::string one_line(std::string_view s) {
  std::string out(s);
  // Blanks replace control characters here. The unsigned cast matters: where char is signed, the
  // bytes of non-ASCII UTF-8 letters are negative and would all be blanked.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

tl::expected<std::string, PlanError> validate_push_url(std::string_view text) {
  const std::string trimmed_text(adapters::trim_unicode_ws(text));
  auto parsed = adapters::parse_url(trimmed_text);
  if (!parsed) {
    // The parser refuses a web address without a host outright; that is the missing
    // host the user needs to hear about, unless the scheme is wrong in the first place.
    if (parsed.error().kind == adapters::UrlError::Kind::EmptyHost) {
      // A failed parse yields no scheme to inspect, so it is cut from the text up to the first
      // colon, in lower case so that HTTP matches http.
      const auto colon = trimmed_text.find(':');
      const std::string scheme = colon == std::string::npos ? "" : ascii::to_lower(trimmed_text.substr(0, colon));
      if (scheme != "http" && scheme != "https") return tl::unexpected(PlanError::invalid_input(push_url_scheme()));
      return tl::unexpected(PlanError::invalid_input(push_url_host()));
    }
    return tl::unexpected(PlanError::invalid_input(refusals::push_url_invalid(parsed.error().message())));
  }
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return tl::unexpected(PlanError::invalid_input(push_url_scheme()));
  if (!parsed->host || parsed->host->empty()) return tl::unexpected(PlanError::invalid_input(push_url_host()));
  return trimmed_text;
}

std::string push_message_text(std::string_view title, std::string_view body) {
  std::string out = "[Orvex] ";
  out.append(title);
  out += '\n';
  out.append(body);
  return out;
}

// Arguments come by value so that they live in the coroutine's frame across the await. A wrong
// configuration, kind or address gives an invalid-input error; a client, transport, status or
// platform failure gives a delivery error.
rt::Task<tl::expected<void, PlanError>> send_push_alert(NotificationChannelRecord channel, std::string title,
                                                        std::string body, std::optional<HistoryItem> record,
                                                        PushOptions options) {
  using Result = tl::expected<void, PlanError>;
  auto config = read_channel_config_json(channel.configJson);
  if (!config)
    co_return Result(tl::unexpected(PlanError::invalid_input(refusals::push_channel_config(config.error().text()))));

  adapters::HttpClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.user_agent = std::string(kPushUserAgent);
  client_options.max_body_bytes = kPushReplyLimit;
  client_options.ca_file = options.ca_file;
  auto client = adapters::HttpClient::build(std::move(client_options));
  if (!client) co_return Result(tl::unexpected(PlanError::delivery(client.error().message())));

  const std::string text = push_message_text(title, body);
  const auto kind = push_kind(channel.kind);
  if (!kind) co_return Result(tl::unexpected(PlanError::invalid_input(refusals::push_channel_kind(channel.kind))));

  std::string address;
  JsonValue payload;
  std::optional<std::string> bearer;
  if (*kind == PushKind::Telegram) {
    const std::string token = trimmed(config->botToken);
    if (token.empty()) co_return Result(tl::unexpected(PlanError::invalid_input(refusals::telegram_token())));
    const std::string chat = trimmed(config->chatId);
    if (chat.empty()) co_return Result(tl::unexpected(PlanError::invalid_input(refusals::telegram_chat())));
    address = options.telegram_base + "/bot" + encode_path_segment(token) + "/sendMessage";
    payload = object({{"chat_id", str(chat)}, {"text", str(text)}});
  } else {
    auto url = validate_push_url(config->url.value_or(""));
    if (!url) co_return Result(tl::unexpected(url.error()));
    address = std::move(*url);
    switch (*kind) {
      case PushKind::DingTalk:
      case PushKind::WeCom:
        payload = object({{"msgtype", str("text")}, {"text", object({{"content", str(text)}})}});
        break;
      case PushKind::Feishu:
        payload = object({{"content", object({{"text", str(text)}})}, {"msg_type", str("text")}});
        break;
      case PushKind::Discord:
        payload = object({{"content", str(text)}});
        break;
      // Bark and Webhook carry title and body as separate fields, so the joined text is not used
      // for them.
      case PushKind::Bark:
        payload = object({{"body", str(body)}, {"group", str("Orvex")}, {"title", str(title)}});
        break;
      case PushKind::Webhook: {
        JsonValue signal = record ? json::write_plan_signal_record_json_value(*record) : JsonValue();
        payload = object(
            {{"body", str(body)}, {"signal", std::move(signal)}, {"source", str("Orvex")}, {"title", str(title)}});
        // A blank secret means no Authorization header; a real one goes into the header and not
        // into the payload.
        if (const std::string secret = trimmed(config->secret); !secret.empty()) bearer = "Bearer " + secret;
        break;
      }
      case PushKind::Telegram:
        break;
    }
  }

  adapters::HttpRequest request("POST", address);
  request.header("Content-Type", "application/json");
  if (bearer) request.header("Authorization", *bearer);
  request.body(json::to_json_text(payload));
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return Result(tl::unexpected(PlanError::delivery(without_address(reply.error().message, address))));
  // A 3xx reply counts as a failure too: 204 passes, 302 and 500 are reported by number.
  if (reply->status < 200 || reply->status > 299)
    co_return Result(tl::unexpected(PlanError::delivery(refusals::push_http_status(std::to_string(reply->status)))));
  // After a good status, a body that could not be read does not turn the send into a failure; it
  // only leaves the platform code unchecked.
  if (!reply->body_error)
    if (auto refused = platform_error(*kind, reply->body))
      co_return Result(tl::unexpected(PlanError::delivery(std::move(*refused))));
  co_return Result();
}

// The pool is the one argument held by reference, so it must outlive this task; the others are
// copies in its frame.
rt::Task<void> push_plan_signal_task(rt::BlockingPool& pool, PushOptions options, std::shared_ptr<storage::Store> store,
                                     HistoryItem record, std::string title, std::string body) {
  // Named before the await: GCC 12 destroys a closure temporary inside co_await twice.
  auto read_channels = [store] { return store->list_notification_channels(); };
  auto listed = co_await platform::run_job(pool, std::move(read_channels));
  if (!listed || !*listed) co_return;  // no channel gets this signal; nothing to tell anyone
  for (const auto& channel : **listed) {
    if (!channel.enabled) continue;
    // Each send consumes its arguments, so copies are made and the originals stay whole for the
    // next channel.
    PushOptions copy = options;
    std::optional<HistoryItem> with = record;
    auto sent = co_await send_push_alert(channel, title, body, std::move(with), std::move(copy));
    if (!sent) {
      const std::string line = "[Orvex] push channel " + one_line(channel.name) + " (" + one_line(channel.kind) +
                               ") failed: " + one_line(sent.error().message()) + "\n";
      // One fwrite for the finished line keeps other threads' stdio output from landing inside it.
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
}

}  // namespace qx::app
