// The records a page saves (watchlist groups, layouts, custom indicators, plans, the plan
// account, journal entries, notification channels), each held to the bounds of its texts.
#include <array>
#include <string>

#include "commands/record_bounds.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app {

namespace arg_detail {

Refusal field_too_long(std::string_view field, const TextBound& bound) {
  const std::string limit = std::to_string(bound.most);
  switch (bound.holds) {
    case Holds::Name:
      return refusals::member_name_too_long(field, limit);
    case Holds::Text:
      return refusals::member_text_too_long(field, limit);
    case Holds::Layout:
      return refusals::layout_too_large(field, limit);
    case Holds::ChannelSettings:
      return refusals::channel_settings_too_large(field, limit);
  }
  return {};
}

namespace {

constexpr TextBound kIdMember{"id", kLongestName};
constexpr TextBound kNameMember{"name", kLongestName};
constexpr std::array<TextBound, 3> kWatchlistGroupTexts{kIdMember, kNameMember, TextBound{"symbols", kLongestName}};
constexpr std::array<TextBound, 3> kLayoutTexts{kIdMember, kNameMember,
                                                TextBound{"payloadJson", kLargestLayoutPayload, Holds::Layout}};
constexpr std::array<TextBound, 5> kIndicatorTexts{kIdMember, kNameMember, TextBound{"shortName", kLongestName},
                                                   TextBound{"placement", kLongestName},
                                                   TextBound{"description", kLongestNote, Holds::Text}};
// A plan's thesis is what a trader writes about it; its tags, its legs' labels and its
// account's currency are names. The texts of its conditions are references, read and
// refused by their own readers.
constexpr std::array<TextBound, 7> kPlanTexts{kIdMember,
                                              kNameMember,
                                              TextBound{"symbol", kLongestName},
                                              TextBound{"thesis", kLongestNote, Holds::Text},
                                              TextBound{"tags", kLongestName},
                                              TextBound{"label", kLongestName},
                                              TextBound{"currency", kLongestName}};
constexpr std::array<TextBound, 1> kAccountTexts{TextBound{"currency", kLongestName}};
// A journal entry copies its plan's name, symbol, thesis and tags, and the whole plan as
// it stood: each copy is bounded as the plan's own member is, so that an entry never holds
// more than its plan may. What the entry holds of its own is bounded too: the trader's
// notes and deviations, the outcome and the words that name its side, time frame,
// currency and legs. Entries stored before these bounds still read, list and delete.
constexpr std::array<TextBound, 18> kJournalTexts{kIdMember,
                                                  kNameMember,
                                                  TextBound{"planId", kLongestName},
                                                  TextBound{"planName", kLongestName},
                                                  TextBound{"symbol", kLongestName},
                                                  TextBound{"thesis", kLongestNote, Holds::Text},
                                                  TextBound{"tags", kLongestName},
                                                  TextBound{"label", kLongestName},
                                                  TextBound{"notes", kLongestNote, Holds::Text},
                                                  TextBound{"note", kLongestNote, Holds::Text},
                                                  TextBound{"deviations", kLongestName},
                                                  TextBound{"outcome", kLongestName},
                                                  TextBound{"side", kLongestName},
                                                  TextBound{"timeframe", kLongestName},
                                                  TextBound{"currency", kLongestName},
                                                  TextBound{"role", kLongestName},
                                                  TextBound{"status", kLongestName},
                                                  TextBound{"legId", kLongestName}};
constexpr std::array<TextBound, 4> kChannelTexts{kIdMember, kNameMember, TextBound{"kind", kLongestName},
                                                 TextBound{"configJson", kLargestChannelSettings, Holds::ChannelSettings}};

}  // namespace
}  // namespace arg_detail

const ArgType kWatchlistGroup =
    arg_detail::bounded_record<WatchlistGroup, arg_detail::kWatchlistGroupTexts>("WatchlistGroup");
const ArgType kLayoutRecord =
    arg_detail::bounded_record<WorkspaceLayoutRecord, arg_detail::kLayoutTexts>("WorkspaceLayoutRecord");
const ArgType kCustomIndicator =
    arg_detail::bounded_record<model::CustomIndicatorRecord, arg_detail::kIndicatorTexts>("CustomIndicatorRecord");
const ArgType kTradePlan = arg_detail::bounded_record<TradePlan, arg_detail::kPlanTexts>("TradePlan");
const ArgType kPlanAccount = arg_detail::bounded_record<PlanAccount, arg_detail::kAccountTexts>("PlanAccount");
const ArgType kJournalEntry =
    arg_detail::bounded_record<JournalEntryRecord, arg_detail::kJournalTexts>("JournalEntryRecord");
const ArgType kNotificationChannel =
    arg_detail::bounded_record<NotificationChannelRecord, arg_detail::kChannelTexts>("NotificationChannelRecord");

}  // namespace qx::app
