#pragma once
// The user's stored indicator templates: lists of indicator configurations kept in the
// market cache's file. A template is stored with an identity that is not blank and a
// payload that is a JSON array of objects, each naming a known indicator kind (or a
// custom indicator id of the right shape) and carrying its "params", when any, as an
// object. The payload is stored as the text the front end sent.
//
//   IndicatorTemplates templates(store, clock);
//   auto saved = templates.save(" trend ", "Trend set", payload);   // id "trend"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/market_adapter.hpp"
#include "qx/datahub/clock.hpp"
#include "qx/model/workspace_records.hpp"
#include "qx/storage/market_cache.hpp"

namespace qx {

// Success, or InvalidConfig with the reason of the first fault.
adapters::MarketResult<void> check_indicator_template_payload(std::string_view payload);

class IndicatorTemplates {
 public:
  IndicatorTemplates(std::shared_ptr<storage::MarketCache> store, std::shared_ptr<const HubClock> clock);

  // Newest first, whatever order the store keeps.
  adapters::MarketResult<std::vector<IndicatorTemplateRecord>> list() const;
  // Id and name trimmed, the payload checked; stamped with the clock's time.
  adapters::MarketResult<IndicatorTemplateRecord> save(std::string_view id, std::string_view name,
                                                       std::string payload_json);
  // An unknown id is no error.
  adapters::MarketResult<void> remove(std::string_view id);

 private:
  std::shared_ptr<storage::MarketCache> store_;
  std::shared_ptr<const HubClock> clock_;
};

}  // namespace qx
