#pragma once
// The commands the front end may call: for each its keyed arguments in reading order,
// what must exist for it to run, how it runs and its body. The dispatcher walks this
// table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/refusal.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

class CommandContext;

// What a command needs to exist before it runs: without it the call is refused, before
// any argument is read, with a text naming it (`need_name`). `Database`: the store and
// the services built on it (the context's `hub()`, `charts()`, `sync()`, …).
enum class Needs { Database, Store, StartupReport, Downloads, PlanMonitor, PlanFocus };
std::string_view need_name(Needs n);

enum class Mode { Sync, Inline, Async };

// How one argument type reads a JSON value: none when accepted, else the reason (the
// readers' own words, or one of our bounds by its code). The
// call's arguments mostly stay text, and a type reads its value straight from there:
// `reads_text` says whether it does, and `text_reason` why not, in the value reader's
// words (without the text readers' positions), so that an argument of the wrong kind,
// however large, is refused without a value tree of it.
struct ArgType {
  std::string_view name;
  std::optional<Refusal> (*check)(const json::JsonValue&);
  bool channel = false;
  bool (*reads_text)(std::string_view) = nullptr;
  std::optional<Refusal> (*text_reason)(std::string_view) = nullptr;
};

struct ArgSpec {
  std::string_view key;
  const ArgType* type;
  bool optional;
};

using SyncBody = platform::Reply (*)(CommandContext&);
using AsyncBody = rt::Task<platform::Reply> (*)(CommandContext&);

// A body runs on the shell strand or inline (Mode::Sync, Mode::Inline), or as a task
// (Mode::Async).
struct CommandBody {
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
  CommandBody() = default;
  CommandBody(SyncBody body) : sync(body) {}
  CommandBody(AsyncBody body) : async(body) {}
};

// The longest name, key or id a page may give as an argument, in bytes.
inline constexpr std::size_t kLongestName = 4096;
// The longest text a trader writes into a record (a plan's thesis, a journal entry's
// notes, an indicator's description): pages of notes, while each save copies it several
// times on its way to the store and to every window.
inline constexpr std::size_t kLongestNote = 32'768;
// The largest template payload (a drawing style with its levels' labels, a pane's set of
// indicators): a small part of what a layout holds.
inline constexpr std::size_t kLargestTemplatePayload = 256 * 1024;
// The largest settings text of a notification channel: an address, a token, a chat id
// and a secret, each as long as a name may be, with their keys.
inline constexpr std::size_t kLargestChannelSettings = 5 * kLongestName;

// The lane of the stored formulas, which a body that has read them lets go by name.
inline constexpr std::string_view kFormulasLane = "custom-indicators";

// What a command's calls are about, where the calls of one page about one thing must take
// effect in the order the page sent them (see call_order.hpp): the kind of thing and the
// argument that names it (none: the page has one of the kind), and the name it has when
// that argument is absent. No kind: the call holds no thing of its own.
struct InOrder {
  std::string_view kind;
  std::string_view by = {};
  std::string_view absent = {};
  // Further kinds the call holds beside `kind`, each one the page has one of: a backup
  // reads or writes every kind of stored record it carries.
  std::span<const std::string_view> with = {};
  // Kinds, each one the page has one of, that the call only reads: it sees what the
  // page's calls sent before it wrote there, and holds up none sent after it.
  std::span<const std::string_view> reads = {};
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<Needs> needs;
  std::vector<ArgSpec> args;
  CommandBody body;
  bool api_error = false;  // errors answered as an ApiError object
  std::optional<InOrder> order = {};
};

// The front end's command set.
std::span<const CommandSpec> command_table();
// The shell's own commands besides the application's (the URL opener).
std::span<const CommandSpec> shell_command_table();
// Diagnostic commands for the page tests; the dispatcher offers them only when the
// test hooks were switched on at start.
std::span<const CommandSpec> test_hook_table();

// The argument types, shared with the tests.
extern const ArgType kText, kName, kStoredName, kBool, kI64, kU64, kCount, kF64, kSymbolId, kTimeframe, kMarket, kAdjustment,
    kPriceScale, kSessionKind, kLinkGroup, kTextList, kNameList, kSymbolIdList, kF64List, kIndicatorSpecList, kDrawingList,
    kRevisionMap, kWatchlistGroup, kLayoutRecord, kCustomIndicator, kBackupPayload, kDrawing, kTradePlan,
    kPlanAccount, kJournalEntry, kNotificationChannel, kTemplatePayload, kChannel, kAny;

}  // namespace qx::app
