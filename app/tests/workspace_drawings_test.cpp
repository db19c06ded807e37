// Reading a symbol's drawings through the dispatcher on a real database file: stored
// order, other symbols left out, an empty list, and the model's text for a bad id; and
// the rows of every kind of stored record written before names were bounded.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "commands/command_table.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/plan.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {
namespace {

using test::quoted;
using test::trend_line;

class ListDrawings : public test::CommandFixture {};

TEST_F(ListDrawings, AnswersTheSymbolsDrawingsInStoredOrder) {
  // Rows are put in through the store directly, so the only command this test exercises is the
  // listing.
  std::shared_ptr<storage::DrawingStore> store = h.app.objects().store.get();
  const auto a = trend_line("a", "CRYPTO:BINANCE:BTCUSDT");
  const auto b = trend_line("b", "CRYPTO:BINANCE:BTCUSDT");
  ASSERT_TRUE(store->upsert_drawing(a));
  ASSERT_TRUE(store->upsert_drawing(b));
  ASSERT_TRUE(store->upsert_drawing(trend_line("other", "US:NASDAQ:AAPL")));
  // The drawings went in as a, then b. Asking for b, a makes the stored order differ from the
  // insertion order, so a list that ignored the reordering would fail below.
  const std::vector<std::string> order = {"b", "a"};
  ASSERT_TRUE(store->reorder_drawings(a.symbol_id, order));

  // The whole text is compared, so the reply must be the encoder's own output for each drawing,
  // joined by a bare comma. The AAPL row would show up here if the symbol filter failed.
  EXPECT_EQ(call("list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"),
            "[" + encode_drawing_object_json(b) + "," + encode_drawing_object_json(a) + "]");
  EXPECT_EQ(call("list_drawings", R"({"symbolId":"CRYPTO:BINANCE:ETHUSDT"})"), "[]");
  const auto bad = call("list_drawings", R"({"symbolId":"not a symbol"})");
  // The expected text is taken from the parser at run time, so rewording its message does not
  // break this test; what is fixed is that the command passes the message on unchanged.
  EXPECT_EQ(bad, quoted(SymbolId::parse("not a symbol").error().message()));
  EXPECT_NE(bad, "[]");
}

// The commands that name a symbol's drawings refuse a symbol that does not read in the
// same words, with the same code, as the list does, so that a page words them alike.
TEST_F(ListDrawings, EveryCommandOfASymbolsDrawingsRefusesABadSymbolAsTheListDoes) {
  // Returns the whole reply, because the kind and the refusal code are needed here as well as the
  // body. The static counter gives each request its own id across the loops, and wait uses that id
  // to pick the matching answer.
  const auto reply = [&](const std::string& cmd, const std::string& args) {
    static std::uint64_t id = 1000;
    h.dispatcher.handle(test::make_call(++id, cmd, args, page));
    return page->wait(id);
  };
  // Three ways to be unreadable: no colons at all, the right three-part shape with unknown names,
  // and a known prefix followed by an overlong name and a fourth part.
  for (const std::string& symbol :
       std::vector<std::string>{"not a symbol", "NOWHERE:NONE:X", "CRYPTO:BINANCE:" + std::string(3000, 'S') + ":x"}) {
    // Left without its closing brace so that each command can add its own arguments, as
    // reorder_drawings does with orderedIds.
    const std::string named = R"({"symbolId":)" + quoted(symbol);
    const auto listed = reply("list_drawings", named + "}");
    ASSERT_EQ(listed.kind, platform::Reply::Kind::Error) << symbol;
    // Without this check the comparison of codes below would also pass if every command left its
    // code empty.
    EXPECT_NE(listed.refusal, "") << symbol;
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"clear_symbol_drawings", named + "}"}, {"reorder_drawings", named + R"(,"orderedIds":[]})"}}) {
      const auto refused = reply(cmd, args);
      EXPECT_EQ(refused.body, listed.body) << cmd << " " << symbol.substr(0, 40);
      EXPECT_EQ(refused.refusal, listed.refusal) << cmd << " " << symbol.substr(0, 40);
    }
  }
}

// Rows an earlier build wrote before names were bounded may hold ids, names, symbols and
// addresses longer than any a page may write now. Each is still listed, and a command
// removes it: nothing stored becomes a row no command can reach.
class RowsStoredBeforeTheBounds : public test::CommandFixture {
 protected:
  // Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. The JSON
  // payloads and ids are pasted into the statement text, so a lone quote would end the literal
  // early.
  static std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  std::shared_ptr<storage::Store> store() { return h.app.objects().store.get(); }
};

TEST_F(RowsStoredBeforeTheBounds, EachIsListedAndACommandRemovesIt) {
  // Gives kLongestName + 901 copies of one letter. Each row uses a different letter, so finding
  // one id in a list cannot be a match on another row's id.
  const auto long_name = [](char c) { return std::string(1, c) + std::string(kLongestName + 900, c); };
  const std::string btc = "CRYPTO:BINANCE:BTCUSDT";
  // The prefix is 15 characters, so the whole symbol is kLongestName + 15 long and over the bound
  // even though its last part alone is not.
  const std::string long_symbol = "CRYPTO:BINANCE:" + std::string(kLongestName, 'S');
  const auto drawing_row = [&](const std::string& id, const std::string& symbol) {
    auto d = trend_line(id, btc);
    // The parse result is dereferenced unchecked, so this helper depends on the parser still
    // reading overlong symbols. The payload is given the same symbol as the column, which keeps
    // the two copies in the row in agreement.
    d.symbol_id = *SymbolId::parse(symbol);
    // Plain SQL puts the row in without going through the store's own write path, so no check made
    // there can refuse it.
    sql("INSERT INTO drawings (id,symbol_id,payload_json,revision,updated_at_ms,z_order) VALUES (" + literal(id) + "," +
        literal(symbol) + "," + literal(encode_drawing_object_json(d)) + ",1,1,0)");
  };
  const std::string plan_id = long_name('p');
  auto plan = json::from_json<TradePlan>(
      R"({"id":")" + plan_id +
      R"(","name":"Breakout","enabled":false,"scope":{"symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
      R"("adjustment":"NONE"},"side":"LONG","evaluationMode":"ON_TICK","triggerPolicy":{"repeat":"ONCE"},)"
      R"("logic":{"type":"GT","left":{"ref":"bar:close"},"right":{"value":100}}})");
  ASSERT_TRUE(plan) << plan.error().text();
  JournalEntryRecord entry;
  entry.id = long_name('j');
  // Names a plan that is not in the store while the journal case runs; the plan is saved only
  // after the loop.
  entry.planId = plan_id;
  entry.symbol = btc;
  entry.timeframe = "1h";
  entry.side = "LONG";
  entry.planName = "Breakout";
  entry.outcome = "OPEN";
  entry.openedAtMs = entry.updatedAtMs = 1;

  // One stored row and the two commands that reach it. The store function runs only when the loop
  // gets to the case, and it captures locals by reference, so the ids declared below must outlive
  // the loop.
  struct Case {
    std::string what;
    std::function<void()> store;
    // The text in listed is searched for in the raw reply. Where the id is the plain word short,
    // it is given with its JSON quotes so that it matches a whole string and not part of a longer
    // word.
    std::string list, list_args, listed;  // the list and what it shows of the row
    std::string remove, remove_args;
  };
  const std::string id = long_name('d'), other_id = long_name('e'), group = long_name('g'), layout = long_name('l'),
                    tmpl = long_name('t'), custom = long_name('c'), kind = long_name('k'), channel = long_name('n'),
                    address = "http://127.0.0.1:9/" + long_name('u');
  // The drawing cases take separate routes: delete by id alone, delete by id with an overlong
  // symbol, and clearing by an overlong symbol. The last two share a symbol, so the earlier row
  // must be gone before the later case clears.
  const std::vector<Case> cases = {
      {"a drawing's id", [&] { drawing_row(id, btc); }, "list_drawings", R"({"symbolId":")" + btc + "\"}", id,
       "delete_drawing", R"({"drawingId":")" + id + "\"}"},
      {"a drawing's id and symbol", [&] { drawing_row(other_id, long_symbol); }, "list_drawings",
       R"({"symbolId":")" + long_symbol + "\"}", other_id, "delete_drawing",
       R"({"drawingId":")" + other_id + R"(","symbolId":")" + long_symbol + "\"}"},
      {"a drawing's symbol", [&] { drawing_row("short", long_symbol); }, "list_drawings",
       R"({"symbolId":")" + long_symbol + "\"}", "\"short\"", "clear_symbol_drawings",
       R"({"symbolId":")" + long_symbol + "\"}"},
      {"a watchlist group's id",
       [&] {
         // The group also holds an item with an overlong symbol, so listing and deleting the group
         // must cope with both long values at once.
         sql("INSERT INTO watchlist_groups (id,name,sort_order,updated_at_ms) VALUES (" + literal(group) + ",'G',9,1)");
         sql("INSERT INTO watchlist_items (group_id,symbol_id,sort_order) VALUES (" + literal(group) + "," +
             literal(long_symbol) + ",0)");
       },
       "list_watchlist_groups", "{}", group, "delete_watchlist_group", R"({"groupId":")" + group + "\"}"},
      {"a layout's id",
       [&] {
         sql("INSERT INTO workspace_layouts (id,name,is_active,payload_json,updated_at_ms) VALUES (" + literal(layout) +
             ",'L',0,'{}',1)");
       },
       "list_workspace_layouts", "{}", layout, "delete_workspace_layout", R"({"layoutId":")" + layout + "\"}"},
      {"an indicator template's id",
       [&] {
         sql("INSERT INTO indicator_templates (id,name,payload_json,updated_at_ms) VALUES (" + literal(tmpl) +
             ",'T','[]',1)");
       },
       "list_indicator_templates", "{}", tmpl, "delete_indicator_template", R"({"id":")" + tmpl + "\"}"},
      {"a custom indicator's id",
       [&] {
         sql("INSERT INTO custom_indicators (id,name,short_name,placement,source,updated_at_ms) VALUES (" +
             literal(custom) + ",'C','C','MAIN','X : CLOSE',1)");
       },
       "list_custom_indicators", "{}", custom, "delete_custom_indicator", R"({"id":")" + custom + "\"}"},
      {"a drawing template's kind and name",
       [&] {
         // A drawing template is named by kind and name together, so both parts are made overlong
         // and the delete has to send both.
         sql("INSERT INTO drawing_templates (kind,name,payload_json,updated_at_ms) VALUES (" + literal(kind) + "," +
             literal(kind) + ",'{}',1)");
       },
       "list_drawing_templates", "{}", kind, "delete_drawing_template",
       R"({"kind":")" + kind + R"(","name":")" + kind + "\"}"},
      {"a notification channel's id",
       [&] {
         sql("INSERT INTO notification_channels (id,kind,name,enabled,config_json,updated_at_ms) VALUES (" +
             literal(channel) + ",'TELEGRAM','N',0,'{}',1)");
       },
       "list_notification_channels", "{}", channel, "delete_notification_channel", R"({"id":")" + channel + "\"}"},
      {"a journal entry's id", [&] { ASSERT_TRUE(store()->upsert_journal_entry(entry)); }, "list_journal_entries", "{}",
       entry.id, "delete_journal_entry", R"({"id":")" + entry.id + "\"}"},
      {"a saved address",
       [&] {
         // A saved address has no id of its own: the provider and the full address name it, and it
         // is looked for in the provider statuses.
         sql("INSERT INTO saved_market_endpoints (provider_id,endpoint_url) VALUES ('bridge-us'," + literal(address) +
             ")");
       },
       "list_provider_statuses", "{}", address, "forget_saved_endpoint",
       R"({"providerId":"bridge-us","endpointUrl":")" + address + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is stored just before its own checks and removed by them, so the cases do not build
    // on each other's rows. Finding it listed first is what gives its absence afterwards a
    // meaning.
    c.store();
    EXPECT_NE(call(c.list, c.list_args).find(c.listed), std::string::npos);
    const std::string removed = call(c.remove, c.remove_args);
    // Success is either null or the number 1, depending on the command. A refusal would be a
    // quoted text and fail here; the output is cut to 300 characters because such a text could
    // repeat the long id.
    EXPECT_TRUE(removed == "null" || removed == "1") << removed.substr(0, 300);
    EXPECT_EQ(call(c.list, c.list_args).find(c.listed), std::string::npos);
  }

  // A plan's: its run log reads, and it is deleted by its revision.
  auto revision = store()->save_trade_plan(*plan, std::nullopt, false);
  // Must stop the test on failure, because the revision is dereferenced for the delete below.
  ASSERT_TRUE(revision) << revision.error().message();
  // Only a refusal of the arguments is ruled out, which is how an overlong id would be turned
  // away; what the log holds is not checked.
  ASSERT_EQ(call("plan_run_log", R"({"id":")" + plan_id + "\"}").find("invalid args"), std::string::npos);
  EXPECT_NE(call("list_trade_plans").find(plan_id), std::string::npos);
  // The delete sends the revision that the save returned, so the plan must not be saved again
  // between the two steps.
  EXPECT_EQ(call("delete_trade_plan", R"({"id":")" + plan_id + R"(","revision":)" + std::to_string(*revision) + "}"),
            "null");
  EXPECT_EQ(call("list_trade_plans").find(plan_id), std::string::npos);
}

}  // namespace
}  // namespace qx::app
