#include "qx/datahub/clock.hpp"

#include "qx/model/symbol.hpp"

namespace qx {

namespace {

class SystemHubClock final : public HubClock {
 public:
  std::int64_t wall_ms() const override { return now_epoch_ms(); }
  adapters::Instant steady() const override { return adapters::SteadyClock::now(); }
};

}  // namespace

std::shared_ptr<const HubClock> system_hub_clock() {
  static const auto clock = std::make_shared<const SystemHubClock>();
  return clock;
}

}  // namespace qx
