#pragma once
// The commands the front end may call: for each its keyed arguments in reading order,
// the shared objects it receives, how it runs and where its body is. The dispatcher
// walks this table; a body is attached only where its subsystem exists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app {

class CommandContext;

// The shared objects a command may declare, by the parameter name its errors show.
enum class Inject { App, Window, State, Store, Monitor, Registry, Focus, StartupState };
std::string_view inject_name(Inject i);

enum class Mode { Sync, Inline, Async };

// How one argument type reads a JSON value: none when accepted, else the reason.
struct ArgType {
  std::string_view name;
  std::optional<std::string> (*check)(const json::JsonValue&);
  bool channel = false;
};

struct ArgSpec {
  std::string_view key;
  const ArgType* type;
  bool optional;
};

using SyncBody = platform::Reply (*)(CommandContext&);
using AsyncBody = rt::Task<platform::Reply> (*)(CommandContext&);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<Inject> injected;
  std::vector<ArgSpec> args;
  bool api_error = false;  // errors answered as an ApiError object
  SyncBody sync_body = nullptr;
  AsyncBody async_body = nullptr;
};

// The front end's command set, with the bodies that exist so far attached.
std::span<const CommandSpec> command_table();
// The shell's own commands besides the application's (the URL opener).
std::span<const CommandSpec> shell_command_table();
// Diagnostic commands for the page tests; the dispatcher offers them only when the
// test hooks were switched on at start.
std::span<const CommandSpec> test_hook_table();

// The argument types, shared with the tests.
extern const ArgType kText, kBool, kI64, kU64, kCount, kF64, kSymbolId, kTimeframe, kMarket, kAdjustment,
    kPriceScale, kSessionKind, kLinkGroup, kTextList, kSymbolIdList, kF64List, kIndicatorSpecList, kDrawingList,
    kRevisionMap, kWatchlistGroup, kLayoutRecord, kCustomIndicator, kBackupPayload, kDrawing, kTradePlan,
    kPlanAccount, kJournalEntry, kNotificationChannel, kChannel, kAny;

}  // namespace qx::app
