// The watchlist group commands on a real SQLite store: the default groups, what the
// store keeps of a saved group, every refusal text, and the WatchlistUpdated message
// that follows a change only once the store accepted it.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "sync/sync_service.hpp"

namespace qx::test {
namespace {

// Sends the watchlist commands by name with JSON arguments, then checks the answer, the next
// listing and the messages on the sync bus. Listing an empty store fills it with the default
// groups, so most tests list once before they change anything. announced() empties the queue it
// reads, so each check covers only the commands since the previous one, and skipping a check moves
// its messages into the next. Times from the store's clock are checked against a range and masked
// before texts are compared.
class WatchlistGroups : public CommandFixture {
 protected:
  // Subscribes before a test sends its first command, so that no message is missed. The harness h
  // belongs to the base class and is therefore ready when bus is initialised.
  WatchlistGroups() : bus(h.sync()->bus().subscribe()) {}

  // The sources of the WatchlistUpdated messages published since the last look; each
  // comes from the calling page, so that page does not hear it back.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    // try_recv returns empty instead of waiting, so a message must already be on the bus when the
    // command answers.
    for (auto m = bus.try_recv(); m; m = bus.try_recv()) {
      EXPECT_EQ(m->page, page->serial());
      const bool watchlist = m->text && m->text->starts_with(R"({"type":"WatchlistUpdated")");
      // A message of another kind adds a marker instead of being skipped, so the comparison with
      // the expected sources fails and shows it.
      out.push_back(watchlist ? m->source : "<another kind>");
    }
    return out;
  }

  rt::BroadcastReceiver<app::sync::PublishedSync> bus;
};

// The listing with every updatedAtMs shown as T, after checking they are all `stamp`.
std::string unstamped(const std::string& listing, std::int64_t from, std::int64_t to) {
  static const std::regex at("\"updatedAtMs\":(\\d+)");
  // The range check has to come before the replacement, which removes the numbers. Both ends are
  // included because a stamp may fall in the same millisecond as the clock reading around it.
  for (std::sregex_iterator it(listing.begin(), listing.end(), at), end; it != end; ++it) {
    const auto t = std::stoll((*it)[1].str());
    EXPECT_GE(t, from);
    EXPECT_LE(t, to);
  }
  return std::regex_replace(listing, at, "\"updatedAtMs\":T");
}

// The full listing as it looks after unstamped. It fixes the order of groups, keys and symbols, so
// a change to the default groups has to be repeated here.
const std::string kDefaults =
    R"([{"id":"wl-crypto-core","name":"Crypto 主流","sortOrder":0,"symbols":["CRYPTO:BINANCE:BTCUSDT",)"
    R"("CRYPTO:BINANCE:ETHUSDT","CRYPTO:BINANCE:SOLUSDT","CRYPTO:BINANCE:BNBUSDT","CRYPTO:BINANCE:XRPUSDT",)"
    R"("CRYPTO:BINANCE:DOGEUSDT","CRYPTO:BINANCE:PEPEUSDT","CRYPTO:BINANCE:SUIUSDT","CRYPTO:BINANCE:LINKUSDT",)"
    R"("CRYPTO:BINANCE:AVAXUSDT"],"updatedAtMs":T},)"
    R"({"id":"wl-us-tech","name":"美股科技","sortOrder":1,"symbols":["US:NASDAQ:NVDA","US:NASDAQ:AAPL",)"
    R"("US:NASDAQ:MSFT","US:NASDAQ:TSLA","US:NASDAQ:AMZN","US:NASDAQ:META","US:NASDAQ:GOOGL","US:NASDAQ:AMD"],)"
    R"("updatedAtMs":T},)"
    R"({"id":"wl-cn-core","name":"A股核心","sortOrder":2,"symbols":["CN:SSE:600519","CN:SZSE:300750",)"
    R"("CN:SZSE:000858","CN:SSE:601318","CN:SZSE:002594","CN:SSE:600036"],"updatedAtMs":T}])";

TEST_F(WatchlistGroups, AnEmptyStoreListsTheDefaultGroupsAgainAndAgain) {
  // Read before the first listing, since that call creates the groups and stamps them.
  const auto from = now_epoch_ms();
  const auto first = call("list_watchlist_groups");
  EXPECT_EQ(unstamped(first, from, now_epoch_ms()), kDefaults);
  // One common time for the three.
  const std::regex at("\"updatedAtMs\":(\\d+)");
  // A set keeps equal stamps once, so a size of 1 means the three groups share one time.
  std::set<std::string> stamps;
  for (std::sregex_iterator it(first.begin(), first.end(), at), end; it != end; ++it)
    stamps.insert((*it)[1].str());
  EXPECT_EQ(stamps.size(), 1u);
  // Equal down to the times, so the second listing reads the stored groups and does not create
  // them anew.
  EXPECT_EQ(call("list_watchlist_groups"), first);

  // Removing the three defaults empties the store, which makes the next listing create them again.
  for (const char* id : {"wl-crypto-core", "wl-us-tech", "wl-cn-core"})
    EXPECT_EQ(call("delete_watchlist_group", std::string(R"({"groupId":")") + id + R"("})"), "null");
  // A command without a sourceWindowId is announced with an empty source.
  EXPECT_EQ(announced(), (std::vector<std::string>{"", "", ""}));
  const auto again_from = now_epoch_ms();
  const auto again = call("list_watchlist_groups");
  EXPECT_EQ(unstamped(again, again_from, now_epoch_ms()), kDefaults);
  EXPECT_TRUE(announced().empty());  // listing, seeding included, announces nothing
}

TEST_F(WatchlistGroups, ASavedGroupAnswersAsSentAndListsAsStored) {
  call("list_watchlist_groups");
  // Three things to tidy: spaces around the name, a symbol in lower case and a symbol given twice.
  const std::string group =
      R"({"id":"mine","name":"  My list  ","sortOrder":7,"symbols":["US:NASDAQ:AAPL","CRYPTO:binance:ethusdt",)"
      R"("US:NASDAQ:AAPL"],"updatedAtMs":5})";
  // The answer has the symbol in upper case but still shows the spaces and the repeated symbol.
  // The store drops both, as the listing below shows, so the answer to a save is not the stored
  // form.
  EXPECT_EQ(call("save_watchlist_group", R"({"group":)" + group + R"(,"sourceWindowId":"qx-win-1"})"),
            R"({"id":"mine","name":"  My list  ","sortOrder":7,"symbols":["US:NASDAQ:AAPL",)"
            R"("CRYPTO:BINANCE:ETHUSDT","US:NASDAQ:AAPL"],"updatedAtMs":5})");
  EXPECT_EQ(announced(), std::vector<std::string>{"qx-win-1"});
  auto listing = call("list_watchlist_groups");
  EXPECT_NE(listing.find(R"({"id":"mine","name":"My list","sortOrder":7,"symbols":["US:NASDAQ:AAPL",)"
                         R"("CRYPTO:BINANCE:ETHUSDT"],"updatedAtMs":5})"),
            std::string::npos)
      << listing;

  // A time below 1 is the store's own clock.
  const auto from = now_epoch_ms();
  ASSERT_NE(call("save_watchlist_group",
                 R"({"group":{"id":"zero","name":"Z","sortOrder":8,"symbols":[],"updatedAtMs":0},"sourceWindowId":null})"),
            "");
  // A null sourceWindowId gives the same empty source as a missing one.
  EXPECT_EQ(announced(), std::vector<std::string>{""});
  listing = call("list_watchlist_groups");
  const auto at = listing.find(R"("id":"zero")");
  ASSERT_NE(at, std::string::npos);
  // Takes the first updatedAtMs after the id, which is the one of this group. The 14 skips the key
  // with its two quotes and the colon, and stoll stops at the first character that is no digit.
  const auto stamp = std::stoll(listing.substr(listing.find("\"updatedAtMs\":", at) + 14));
  EXPECT_GE(stamp, from);
  EXPECT_LE(stamp, now_epoch_ms());
}

TEST_F(WatchlistGroups, RefusalsAnswerTheirTextAndAnnounceNothing) {
  call("list_watchlist_groups");
  // Empties the queue so that the loop below starts with nothing pending.
  announced();
  // A blank new name is refused before the group is looked up: "nope" with a blank name gives the
  // name error, not the missing group. Ids are trimmed before the lookup, so " zz " is reported as
  // 'zz'. One bad symbol refuses the whole list, even after a valid one. The last two rows fail
  // while the arguments are read.
  struct Case {
    const char* cmd;
    std::string args;
    std::string error;
  } cases[] = {
      {"save_watchlist_group", R"({"group":{"id":"  ","name":"N","sortOrder":0,"symbols":[],"updatedAtMs":0}})",
       "invalid storage input: watchlist group id and name must be non-empty"},
      {"save_watchlist_group", R"({"group":{"id":"g","name":" ","sortOrder":0,"symbols":[],"updatedAtMs":0}})",
       "invalid storage input: watchlist group id and name must be non-empty"},
      {"rename_watchlist_group", R"({"groupId":"nope","name":"N"})",
       "invalid storage input: watchlist group no longer exists"},
      {"rename_watchlist_group", R"({"groupId":"nope","name":"   "})", "invalid storage input: empty watchlist name"},
      {"rename_watchlist_group", R"({"groupId":"wl-us-tech","name":"   "})",
       "invalid storage input: empty watchlist name"},
      {"set_watchlist_group_symbols", R"({"groupId":"wl-us-tech","symbols":["US:NASDAQ:AAPL","BTCUSDT"]})",
       "invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE"},
      {"set_watchlist_group_symbols", R"({"groupId":"wl-us-tech","symbols":["EU:XETRA:SAP"]})",
       "unsupported market 'EU'"},
      {"set_watchlist_group_symbols", R"({"groupId":" zz ","symbols":[]})",
       "invalid storage input: watchlist group 'zz' does not exist"},
      {"set_watchlist_group_symbols", R"({"groupId":"  ","symbols":[]})",
       "invalid storage input: watchlist group id must be non-empty"},
      {"rename_watchlist_group", R"({"groupId":"wl-us-tech"})",
       "invalid args `name` for command `rename_watchlist_group`: command rename_watchlist_group missing required "
       "key name"},
      {"delete_watchlist_group", R"({"groupId":"x","sourceWindowId":5})",
       "invalid args `sourceWindowId` for command `delete_watchlist_group`: invalid type: integer `5`, expected a "
       "string"},
  };
  const auto before = call("list_watchlist_groups");
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args), quoted(c.error)) << c.cmd << " " << c.args;
    // Checked inside the loop, so a stray message is blamed on the command that sent it.
    EXPECT_TRUE(announced().empty()) << c.cmd << " " << c.args;
  }
  // Compared with its times, so a refused command may not even refresh a stamp.
  EXPECT_EQ(call("list_watchlist_groups"), before);
}

TEST_F(WatchlistGroups, ReorderRenameAndRefillChangeOnlyWhatTheyName) {
  call("list_watchlist_groups");
  // B, Z, A: B first, Z skipped, A third; the group not named keeps its order.
  EXPECT_EQ(call("reorder_watchlist_groups", R"({"orderedIds":["wl-us-tech","zz","wl-crypto-core"]})"), "null");
  // An empty list names no group, yet it is accepted and announced like any other reorder.
  EXPECT_EQ(call("reorder_watchlist_groups", R"({"orderedIds":[],"sourceWindowId":"main"})"), "null");
  EXPECT_EQ(announced(), (std::vector<std::string>{"", "main"}));
  auto listing = call("list_watchlist_groups");
  auto pos = [&](const char* id) { return listing.find(std::string(R"("id":")") + id); };
  // wl-us-tech now has order 0. The other two both have 2, so their order relative to each other
  // is left unchecked.
  EXPECT_LT(pos("wl-us-tech"), pos("wl-crypto-core"));
  EXPECT_LT(pos("wl-us-tech"), pos("wl-cn-core"));
  // The order is the position in the sent list, counted from 0: the unknown "zz" takes position 1
  // and wl-crypto-core gets 2. wl-cn-core was not named and keeps its default 2.
  EXPECT_NE(listing.find(R"("id":"wl-crypto-core","name":"Crypto 主流","sortOrder":2)"), std::string::npos);
  EXPECT_NE(listing.find(R"("id":"wl-cn-core","name":"A股核心","sortOrder":2)"), std::string::npos);
  EXPECT_NE(listing.find(R"("id":"wl-us-tech","name":"美股科技","sortOrder":0)"), std::string::npos);

  // Named twice: the last place wins.
  EXPECT_EQ(call("reorder_watchlist_groups", R"({"orderedIds":["wl-cn-core","wl-us-tech","wl-cn-core"]})"), "null");
  listing = call("list_watchlist_groups");
  // Named at positions 0 and 2, so it ends with 2.
  EXPECT_NE(listing.find(R"("id":"wl-cn-core","name":"A股核心","sortOrder":2)"), std::string::npos) << listing;

  EXPECT_EQ(call("rename_watchlist_group", R"({"groupId":"wl-cn-core","name":"  核心  ","sourceWindowId":"qx-win-2"})"),
            "null");
  // The id is trimmed before the lookup, and an empty list is a valid way to clear a group.
  EXPECT_EQ(call("set_watchlist_group_symbols", R"({"groupId":" wl-cn-core ","symbols":[]})"), "null");
  // The sources of the second reorder, the rename and the refill, in that order; the earlier
  // reorders were already taken from the queue.
  EXPECT_EQ(announced(), (std::vector<std::string>{"", "qx-win-2", ""}));
  listing = call("list_watchlist_groups");
  EXPECT_NE(listing.find(R"("id":"wl-cn-core","name":"核心","sortOrder":2,"symbols":[])"), std::string::npos)
      << listing;
  // Deleting what is not stored is no error, and is announced like any change.
  EXPECT_EQ(call("delete_watchlist_group", R"({"groupId":"never"})"), "null");
  EXPECT_EQ(announced(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace qx::test
