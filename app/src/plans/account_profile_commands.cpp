// The plan account profile: the account size, currency and largest risk per plan that
// the front end sizes new plans with. One row of the settings table; the core keeps no
// copy. A save stores, announces and answers the profile as normalized.

#include <cmath>

#include "plans/plan_monitor.hpp"
#include "plans/plan_service_commands.hpp"
#include "qx/model/unicode_text.hpp"
#include "qx/storage/store.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"

namespace qx::app {

namespace {
constexpr double kDefaultEquity = 10000;
constexpr double kDefaultMaxRiskPct = 2;
}  // namespace

PlanAccount default_plan_account() { return PlanAccount{kDefaultEquity, "USD", kDefaultMaxRiskPct}; }

tl::expected<PlanAccount, std::string> normalize_plan_account(const PlanAccount& profile) {
  if (!std::isfinite(profile.equity) || profile.equity <= 0) return tl::unexpected(std::string(kEquityNotPositive));
  PlanAccount out;
  // To the cent, halves away from zero. Sizes so large that cents overflow stay as given.
  const double cents = std::round(profile.equity * 100.0) / 100.0;
  out.equity = std::isfinite(cents) ? cents : profile.equity;
  // An equity that rounds to nothing would be stored only for every read to ignore it,
  // and the user would size plans on the default without knowing: refuse it here.
  if (!(out.equity > 0)) return tl::unexpected(std::string(kEquityNotPositive));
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

namespace bodies {

rt::Task<platform::Reply> get_plan_account_profile(CommandContext& ctx) {
  auto store = command_monitor(ctx)->store();
  auto job = [store]() -> tl::expected<PlanAccount, std::string> {
    auto stored = store->get_setting(kAccountProfileKey);
    if (!stored) return tl::unexpected(stored.error().message());
    return stored_plan_account(*stored);
  };
  auto pending = run_job(ctx.app.runtime().blocking(), std::move(job));
  auto read = co_await std::move(pending);
  if (!read) co_return platform::Reply::error(read.error());
  if (!*read) co_return platform::Reply::error(read->error());
  co_return platform::Reply::json(json::to_json(**read));
}

rt::Task<platform::Reply> save_plan_account_profile(CommandContext& ctx) {
  auto normalized = normalize_plan_account(ctx.arg<PlanAccount>("profile"));
  if (!normalized) co_return platform::Reply::error(normalized.error());
  std::string text = json::to_json(*normalized);
  auto store = command_monitor(ctx)->store();
  auto job = [store, text] { return store->set_setting(kAccountProfileKey, text); };
  auto pending = run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error());
  if (!*saved) co_return platform::Reply::error(saved->error().message());
  ctx.app.emit(kAccountProfileChanged, text);
  co_return platform::Reply::json(std::move(text));
}

}  // namespace bodies
}  // namespace qx::app
