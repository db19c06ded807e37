// The trade journal as the journal view reads and edits it. The store keeps what an
// update may not change (when and for which plan an entry opened) and answers the row
// as stored; a change is announced with "journal-changed" before the answer.

#include <string>
#include <string_view>
#include <vector>

#include "commands/plan_commands.hpp"
#include "plans/plan_inputs.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/model/journal.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

constexpr std::uint64_t kDefaultJournalLimit = 200;

// An entry's text in room of about its size, taken at once: an entry holds a picture of
// megabytes, and a text grown by doubling holds the old and the new one together.
std::string entry_text(const JournalEntryRecord& e) {
  std::string text;
  text.reserve((e.snapshotDataUrl ? json::written_string_size(*e.snapshotDataUrl) : 0) +
               json::written_string_size(e.notes) + json::written_string_size(e.thesis) + 4096);
  json::JsonCodec<JournalEntryRecord>::write(text, e);
  return text;
}

}  // namespace

namespace bodies {

rt::Task<platform::Reply> list_journal_entries(CommandContext& ctx) {
  const auto limit = ctx.opt_arg<std::uint64_t, json::UsizeCodec>("limit").value_or(kDefaultJournalLimit);
  auto store = command_monitor(ctx)->store();
  // Each entry's text on its own as it is read, its record let go at once, then the
  // list's text of its exact size.
  auto job = [store, limit]() -> storage::StorageResult<std::string> {
    std::vector<std::string> texts;
    auto listed = store->each_journal_entry(limit, [&](JournalEntryRecord&& e) { texts.push_back(entry_text(e)); });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return json::join_json_array(texts);
  };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  co_return platform::Reply::json(std::move(**listed));
}

rt::Task<platform::Reply> upsert_journal_entry(CommandContext& ctx) {
  auto entry = ctx.arg<JournalEntryRecord>("entry");
  // An entry's picture is megabytes: once read, the call's text of it goes, and the
  // entry is the store's, which hands its picture back in the row it answers.
  ctx.drop_arguments();
  if (auto problem = journal_picture_problem(entry.snapshotDataUrl)) co_return platform::Reply::error(*problem);
  auto store = command_monitor(ctx)->store();
  auto job = [store, entry = std::move(entry)]() mutable { return store->upsert_journal_entry(std::move(entry)); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  ctx.app.emit(kJournalChanged, "null");
  JournalEntryRecord stored = std::move(**saved);
  std::string answer = entry_text(stored);
  stored = JournalEntryRecord();
  co_return platform::Reply::json(std::move(answer));
}

rt::Task<platform::Reply> delete_journal_entry(CommandContext& ctx) {
  // A stored id may be of any length: once read, the call's text of it goes.
  auto id = ctx.arg<std::string>("id");
  ctx.drop_arguments();
  auto store = command_monitor(ctx)->store();
  auto job = [store, id = std::move(id)] { return store->delete_journal_entry(id); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto deleted = co_await std::move(pending);
  if (!deleted) co_return platform::Reply::error(deleted.error().refusal());
  if (!*deleted) co_return platform::Reply::error(deleted->error().refusal());
  ctx.app.emit(kJournalChanged, "null");
  co_return platform::Reply::null();
}

}  // namespace bodies
}  // namespace qx::app
