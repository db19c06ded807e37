/*
 * Checks, stamps and stores named indicator templates whose payload is a JSON list. The check
 * first scans the text without building a tree, and parses it in full only when the scan refuses,
 * so the slower pass has the final say and words the error. Saving runs this check before it
 * touches the store. The store may be null: listing is then empty, saving returns a record that is
 * kept nowhere, and removing succeeds.
 */
#include "qx/datahub/indicator_templates.hpp"

#include "qx/datahub/provider_config.hpp"
#include "qx/math/indicator_spec.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx {

namespace {

constexpr std::string_view kBlankIdentity = "indicator template id and name must be non-empty";
constexpr std::string_view kNotArray = "indicator template payload must be a JSON array";

tl::unexpected<MarketError> refuse(std::string text) { return tl::unexpected(MarketError::invalid_config(std::move(text))); }

// Whether the payload is sound as told from its text alone: a list of objects, each
// naming a kind the catalogue knows and holding its params, when it holds them, as an
// object. A value tree of a large template costs many times its text. False for any text
// it cannot vouch for (a repeated key too, where the last one counts): the tree then
// tells, and words why.
bool sound_template_text(std::string_view payload) {
  json::TextReader r(payload);
  // Each level entered here is left again once its members are read. The early returns skip that,
  // which does no harm as the reader is local to this call.
  if (r.skip_ws() != '[' || !r.enter()) return false;
  r.eat();
  json::SeqAccess items;
  std::string key;  // one buffer for every key: the reader appends to it
  for (;;) {
    auto more = items.has_next(r);
    if (!more) return false;
    if (!*more) break;
    if (r.skip_ws() != '{' || !r.enter()) return false;
    r.eat();
    json::MapAccess members;
    bool kind = false, params = false;
    for (;;) {
      key.clear();
      auto next = members.next_key_into(r, key);
      if (!next) return false;
      if (!*next) break;
      if (!json::MapAccess::colon(r)) return false;
      bool read = false;
      if (key == "kind") {
        // A second kind, or one that is not a string, yields a default result instead of being
        // read, and the next line turns that into a refusal. An empty name is refused there as
        // well.
        auto name = r.skip_ws() == '"' && !kind ? json::read_string_json(r) : json::ReadResult<std::string>();
        read = name && !name->empty() && IndicatorKind::parse(*name).has_value();
        kind = true;
      } else if (key == "params") {
        read = r.skip_ws() == '{' && !params && r.skip_value();
        params = true;
      } else {
        read = r.skip_value().has_value();
      }
      if (!read) return false;
    }
    r.leave();
    // Kind is required and params is not, so an item such as {"params":{}} ends the scan here and
    // gets its message from the tree.
    if (!kind || !json::end_map(r)) return false;
  }
  r.leave();
  return json::end_seq(r) && r.end();
}

}  // namespace

// For [{"params":{}}] the scan says no, the tree parses, and the answer is "template item #0
// missing 'kind'". An empty list passes, since there is no item to refuse. A payload refused by
// the scan alone can still be accepted here.
adapters::MarketResult<void> check_indicator_template_payload(std::string_view payload) {
  if (sound_template_text(payload)) return {};
  auto parsed = json::parse_json(payload);
  if (!parsed) return refuse("invalid template payload json: " + parsed.error().text());
  if (!parsed->is_array()) return refuse(std::string(kNotArray));
  std::size_t index = 0;
  for (const auto& item : parsed->as_array()) {
    const std::string at = "template item #" + std::to_string(index);
    if (!item.is_object()) return refuse(at + " must be an object");
    const auto& object = item.as_object();
    const json::JsonValue* kind = object.find("kind");
    if (!kind) return refuse(at + " missing 'kind'");
    if (!kind->is_string()) {
      return refuse(at + " invalid kind: " + json::invalid_type(json::Unexpected::of(*kind), "a string"));
    }
    if (auto parsed_kind = IndicatorKind::parse(kind->as_string()); !parsed_kind) {
      return refuse(at + " invalid kind: " + parsed_kind.error().message());
    }
    const json::JsonValue* params = object.find("params");
    // Absent params are fine, but a params of null is refused, since null is present and not an
    // object.
    if (params && !params->is_object()) return refuse(at + " 'params' must be an object");
    ++index;
  }
  return {};
}

IndicatorTemplates::IndicatorTemplates(std::shared_ptr<storage::MarketCache> store,
                                       std::shared_ptr<const HubClock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

MarketResult<std::vector<IndicatorTemplateRecord>> IndicatorTemplates::list() const {
  if (!store_) return std::vector<IndicatorTemplateRecord>{};
  auto rows = store_->list_indicator_templates();
  if (!rows) return tl::unexpected(hub_storage_error(rows.error()));
  // Newest first, whatever order the store keeps.
  std::stable_sort(rows->begin(), rows->end(), [](const IndicatorTemplateRecord& a, const IndicatorTemplateRecord& b) {
    // The sort is stable, so templates with the same time keep the order in which the store gave
    // them.
    return a.updatedAtMs > b.updatedAtMs;
  });
  return std::move(*rows);
}

// Id and name are stored trimmed, and the payload byte for byte as given. The payload must be
// checked before it is moved into the record, as the parameter no longer holds the text
// afterwards.
MarketResult<IndicatorTemplateRecord> IndicatorTemplates::save(std::string_view id, std::string_view name,
                                                               std::string payload_json) {
  const std::string_view trimmed_id = unicode::trim_white_space(id);
  const std::string_view trimmed_name = unicode::trim_white_space(name);
  if (trimmed_id.empty() || trimmed_name.empty()) return refuse(std::string(kBlankIdentity));
  if (auto checked = check_indicator_template_payload(payload_json); !checked) {
    return tl::unexpected(checked.error());
  }
  IndicatorTemplateRecord record;
  record.id = std::string(trimmed_id);
  record.name = std::string(trimmed_name);
  record.payloadJson = std::move(payload_json);
  record.updatedAtMs = clock_->wall_ms();
  if (store_) {
    if (auto saved = store_->save_indicator_template(record); !saved) {
      return tl::unexpected(hub_storage_error(saved.error()));
    }
  }
  return record;
}

// The id goes to the store as given, without the trimming that save does, so it must be the id
// from the saved record.
MarketResult<void> IndicatorTemplates::remove(std::string_view id) {
  if (!store_) return {};
  if (auto done = store_->delete_indicator_template(id); !done) {
    return tl::unexpected(hub_storage_error(done.error()));
  }
  return {};
}

}  // namespace qx
