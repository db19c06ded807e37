#pragma once
// Detached chart windows: the page a new one opens and its title.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qx/model/symbol.hpp"

namespace qx::app::sync {

// The page a detached window opens, relative to the embedded front end
// ("index.html?windowId=…"), and its title.
struct DetachedPage {
  std::string title;
  std::string address;
};
struct DetachedOptions {
  std::optional<std::string> adjustment;  // "NONE", "QFQ", "HFQ"
  std::optional<std::string> scale;       // "LINEAR", "LOG", "PERCENTAGE"
  std::optional<bool> regular_hours;
  std::optional<std::string> magnet;      // any text; normalised
  std::optional<std::string> pane_state;  // the pane's studies and looks, as the page wrote them
};
// The longest pane state a window address carries: far above any real pane's studies.
inline constexpr std::size_t kMaxDetachedPaneState = 32 * 1024;
DetachedPage detached_page(const std::string& label, const SymbolId& symbol, std::string_view timeframe,
                           std::string_view link_group, const DetachedOptions& options);
// "OFF" or "STRONG" when the trimmed, upper-cased text is one of them; else "WEAK".
std::string normalise_magnet(std::optional<std::string_view> magnet);

}  // namespace qx::app::sync
