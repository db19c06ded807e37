// The trade journal as the journal view reads and edits it. The store keeps what an
// update may not change (when and for which plan an entry opened) and answers the row
// as stored; a change is announced with "journal-changed" before the answer.

#include <array>
#include <string_view>

#include "plans/plan_monitor.hpp"
#include "plans/plan_service_commands.hpp"
#include "qx/model/journal.hpp"
#include "qx/storage/store.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"

namespace qx::app {

namespace {

constexpr std::uint64_t kDefaultJournalLimit = 200;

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

std::optional<std::string> journal_picture_problem(const std::optional<std::string>& data_url) {
  if (!data_url) return std::nullopt;
  // The picture is drawn back into the journal view, so only the three image types a
  // chart export produces are let in; anything else could be a script or a page.
  constexpr std::array<std::string_view, 3> kPrefixes = {
      "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"};
  if (data_url->size() > kMaxJournalPictureBytes) return std::string("snapshotDataUrl exceeds 8 MiB");
  for (auto prefix : kPrefixes)
    if (std::string_view(*data_url).substr(0, prefix.size()) == prefix &&
        is_base64_body(std::string_view(*data_url).substr(prefix.size())))
      return std::nullopt;
  return std::string("snapshotDataUrl must be a base64 data URL of image/png, image/jpeg or image/webp");
}

namespace bodies {

rt::Task<platform::Reply> list_journal_entries(CommandContext& ctx) {
  const auto limit = ctx.opt_arg<std::uint64_t, json::UsizeCodec>("limit").value_or(kDefaultJournalLimit);
  auto store = command_monitor(ctx)->store();
  auto job = [store, limit] { return store->list_journal_entries(limit); };
  auto pending = run_job(ctx.app.runtime().blocking(), std::move(job));
  auto listed = co_await std::move(pending);
  if (!listed) co_return platform::Reply::error(listed.error());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> upsert_journal_entry(CommandContext& ctx) {
  auto entry = ctx.arg<JournalEntryRecord>("entry");
  if (auto problem = journal_picture_problem(entry.snapshotDataUrl)) co_return platform::Reply::error(*problem);
  auto store = command_monitor(ctx)->store();
  auto job = [store, entry = std::move(entry)] { return store->upsert_journal_entry(entry); };
  auto pending = run_job(ctx.app.runtime().blocking(), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return platform::Reply::error(saved.error());
  if (!*saved) co_return platform::Reply::error(saved->error().message());
  ctx.app.emit(kJournalChanged, "null");
  co_return platform::Reply::json(json::to_json(**saved));
}

rt::Task<platform::Reply> delete_journal_entry(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto store = command_monitor(ctx)->store();
  auto job = [store, id = std::move(id)] { return store->delete_journal_entry(id); };
  auto pending = run_job(ctx.app.runtime().blocking(), std::move(job));
  auto deleted = co_await std::move(pending);
  if (!deleted) co_return platform::Reply::error(deleted.error());
  if (!*deleted) co_return platform::Reply::error(deleted->error().message());
  ctx.app.emit(kJournalChanged, "null");
  co_return platform::Reply::null();
}

}  // namespace bodies
}  // namespace qx::app
