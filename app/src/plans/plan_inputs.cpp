#include "plans/plan_inputs.hpp"

#include <array>
#include <cmath>

#include "qx/model/json_codec.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::app {

namespace {
constexpr double kDefaultEquity = 10000;
constexpr double kDefaultMaxRiskPct = 2;
}  // namespace

PlanAccount default_plan_account() { return PlanAccount{kDefaultEquity, "USD", kDefaultMaxRiskPct}; }

tl::expected<PlanAccount, PlanError> normalize_plan_account(const PlanAccount& profile) {
  if (!std::isfinite(profile.equity) || profile.equity <= 0)
    return tl::unexpected(PlanError::invalid_input(refusals::plan_equity()));
  PlanAccount out;
  // To the cent, halves away from zero. Sizes so large that cents overflow stay as given.
  const double cents = std::round(profile.equity * 100.0) / 100.0;
  out.equity = std::isfinite(cents) ? cents : profile.equity;
  // An equity that rounds to nothing would be stored only for every read to ignore it,
  // and the user would size plans on the default without knowing: refuse it here.
  if (!(out.equity > 0)) return tl::unexpected(PlanError::invalid_input(refusals::plan_equity()));
  const auto currency = unicode::trim_white_space(profile.currency);
  out.currency = currency.empty() ? std::string("USD") : unicode::to_upper(currency);
  const auto& risk = profile.maxRiskPct;
  out.maxRiskPct = risk && std::isfinite(*risk) && *risk > 0 && *risk <= 100 ? *risk : kDefaultMaxRiskPct;
  return out;
}

PlanAccount stored_plan_account(const std::optional<std::string>& text) {
  if (!text) return default_plan_account();
  auto read = json::from_json<PlanAccount>(*text);
  if (!read || !std::isfinite(read->equity) || read->equity <= 0) return default_plan_account();
  return std::move(*read);
}

namespace {

bool is_base64_body(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < s.size() && s[s.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Refusal> journal_picture_problem(const std::optional<std::string>& data_url) {
  if (!data_url) return std::nullopt;
  // The picture is drawn back into the journal view, so only the three image types a
  // chart export produces are let in; anything else could be a script or a page.
  constexpr std::array<std::string_view, 3> kPrefixes = {
      "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"};
  if (data_url->size() > kMaxJournalPictureBytes) return refusals::journal_picture_too_large();
  for (auto prefix : kPrefixes)
    if (std::string_view(*data_url).substr(0, prefix.size()) == prefix &&
        is_base64_body(std::string_view(*data_url).substr(prefix.size())))
      return std::nullopt;
  return refusals::journal_picture_type();
}

}  // namespace qx::app
