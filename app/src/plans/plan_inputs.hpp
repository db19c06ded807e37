#pragma once
// What the user enters for plans, checked and normalised before it is stored: the plan
// account profile (the account size, currency and largest risk per plan the front end
// sizes new plans with) and a journal entry's chart picture.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "qx/model/plan.hpp"

namespace qx::app {

// The settings row that holds the profile.
inline constexpr std::string_view kAccountProfileKey = "plan_account_profile_v1";
inline constexpr std::string_view kEquityNotPositive = "Account equity must be a positive number";

// Equity 10000, "USD", 2 %.
PlanAccount default_plan_account();
// The profile as it is stored: equity to cents, the currency trimmed and upper-cased
// ("USD" when blank), a risk outside (0, 100] replaced by 2. Refuses an equity that is
// not positive, before or after rounding.
tl::expected<PlanAccount, PlanError> normalize_plan_account(const PlanAccount& profile);
// A stored profile text as `get` answers it: the default when it does not read or its
// equity is not positive.
PlanAccount stored_plan_account(const std::optional<std::string>& text);

// The chart picture of a journal entry: none, or a base64 PNG, JPEG or WebP data URL
// of at most 8 MiB. The reason when it is neither.
std::optional<Refusal> journal_picture_problem(const std::optional<std::string>& data_url);
inline constexpr std::size_t kMaxJournalPictureBytes = 8u << 20;

}  // namespace qx::app
