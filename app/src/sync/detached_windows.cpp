// Detached chart windows: the title and start-up page of a new one.
#include "sync/detached_windows.hpp"

#include "qx/model/percent_encoding.hpp"

namespace qx::app::sync {

namespace {

// Compares bytes with the six ASCII blanks, whatever the locale. The unsigned parameter keeps
// bytes of multi-byte characters above that range, so trimming never cuts into one.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// " strong " gives "STRONG"; "on", an empty text and a missing value all give "WEAK".
std::string normalise_magnet(std::optional<std::string_view> magnet) {
  if (!magnet) return "WEAK";
  std::string_view t = *magnet;
  while (!t.empty() && is_space(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && is_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  std::string upper(t);
  // Shifts only a to z and leaves other bytes alone, which is enough as the modes compared below
  // are plain ASCII.
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The chart knows three modes; anything else gets the gentle one.
  if (upper == "OFF" || upper == "STRONG") return upper;
  return "WEAK";
}

DetachedPage detached_page(const std::string& label, const SymbolId& symbol, std::string_view timeframe,
                           std::string_view link_group, const DetachedOptions& options) {
  DetachedPage page;
  page.title = "Orvex — " + symbol.code + " (" + std::string(timeframe) + ")";
  // Free text is percent-encoded, so an "&" or "#" in a label or link group stays inside its own
  // parameter. Options left unset are written out as QFQ, LINEAR, 0 and WEAK.
  page.address = "index.html?windowId=" + percent_encode(label) + "&detached=1&symbol=" +
                 percent_encode(symbol.to_string()) + "&tf=" + percent_encode(timeframe) +
                 "&linkGroup=" + percent_encode(link_group) +
                 "&adj=" + percent_encode(options.adjustment.value_or("QFQ")) +
                 "&scale=" + percent_encode(options.scale.value_or("LINEAR")) +
                 "&regularHours=" + (options.regular_hours.value_or(false) ? "1" : "0") +
                 "&magnet=" + percent_encode(normalise_magnet(options.magnet));
  // An absent and an empty pane state give the same address, one without a pane parameter.
  if (options.pane_state && !options.pane_state->empty()) page.address += "&pane=" + percent_encode(*options.pane_state);
  return page;
}

}  // namespace qx::app::sync
