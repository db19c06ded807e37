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

}  // namespace

namespace bodies {

rt::Task<platform::Reply> list_journal_entries(CommandContext& ctx) {
  const auto limit = ctx.opt_arg<std::uint64_t, json::UsizeCodec>("limit").value_or(kDefaultJournalLimit);
  auto store = command_monitor(ctx)->store();
  auto job = [store, limit] { return store->list_journal_entries(limit); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  // Each entry's text on its own at its size, its record let go at once: entries hold
  // megabytes of pictures.
  auto& entries = **listed;
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (auto& e : entries) {
    auto& text = texts.emplace_back();
    const std::size_t picture = e.snapshotDataUrl ? e.snapshotDataUrl->size() : 0;
    text.reserve(picture + e.notes.size() + e.thesis.size() + 4096);
    json::JsonCodec<JournalEntryRecord>::write(text, e);
    e = JournalEntryRecord();
  }
  co_return platform::Reply::json(json::join_json_array(texts));
}

rt::Task<platform::Reply> upsert_journal_entry(CommandContext& ctx) {
  auto entry = ctx.arg<JournalEntryRecord>("entry");
  // An entry's picture is megabytes: once read, the call's text of it goes.
  ctx.drop_arguments();
  if (auto problem = journal_picture_problem(entry.snapshotDataUrl)) co_return platform::Reply::error(*problem);
  auto store = command_monitor(ctx)->store();
  auto job = [store, entry = std::move(entry)] { return store->upsert_journal_entry(entry); };
  auto pending = platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  ctx.app.emit(kJournalChanged, "null");
  co_return platform::Reply::json(json::to_json(**saved));
}

rt::Task<platform::Reply> delete_journal_entry(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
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
