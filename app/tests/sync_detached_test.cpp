// Detached chart windows: numbering, title, page address and magnet rules, and which
// failures use up a window number.
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "platform/windows.hpp"
#include "sync/detached_windows.hpp"

namespace qx::test {
namespace {

// Stands in for the display: create() records each window or refuses it, and the other methods do
// nothing and report success or emptiness. It reports no existing window, yet the labels in the
// tests keep counting up, so they cannot depend on what the host lists.
class MadeWindows final : public platform::WindowHost {
 public:
  // Holds accepted windows only, in order of creation; a refused one leaves no entry.
  std::vector<platform::DetachedWindow> created;
  bool fail = false;

  std::vector<std::string> labels() const override { return {}; }
  bool exists(std::string_view) const override { return false; }
  std::optional<std::string> title(std::string_view) const override { return std::nullopt; }
  platform::WindowResult show(std::string_view) override { return {}; }
  platform::WindowResult hide(std::string_view) override { return {}; }
  platform::WindowResult minimize(std::string_view) override { return {}; }
  platform::WindowResult unminimize(std::string_view) override { return {}; }
  platform::WindowResult set_focus(std::string_view) override { return {}; }
  platform::WindowResult set_title(std::string_view, std::string_view) override { return {}; }
  platform::WindowResult close(std::string_view) override { return {}; }
  platform::WindowResult create(const platform::DetachedWindow& w, const std::shared_ptr<platform::Page>&) override {
    if (fail) return tl::unexpected(platform::WindowError::failed("the display refused a new window"));
    created.push_back(w);
    return {};
  }
};

class DetachedWindows : public CommandFixture {
 protected:
  // The members are initialised before this body runs, so `host` is ready although it is declared
  // below. It is in place before a test makes its first call.
  DetachedWindows() { h.app.objects().window_host.set(host); }
  std::shared_ptr<MadeWindows> host = std::make_shared<MadeWindows>();
};

TEST_F(DetachedWindows, NumbersTitlesAndAddressesEachWindow) {
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"15m","linkGroup":"RED"})"),
            R"j({"label":"qx-win-1","title":"Orvex — BTCUSDT (15m)","isMain":false})j");
  // Exchange and code are accepted in lower case and come back in upper case, and " off " is
  // trimmed and becomes OFF in the address.
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"CRYPTO:binance:btcusdt","timeframe":"1d","linkGroup":"PURPLE","adjustment":"HFQ",)"
                 R"("scaleMode":"PERCENTAGE","regularHours":true,"magnetMode":" off "})"),
            R"j({"label":"qx-win-2","title":"Orvex — BTCUSDT (1d)","isMain":false})j");
  // Explicit nulls must give the same address values as leaving the options out: QFQ, LINEAR and
  // WEAK.
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1h","linkGroup":"NONE","adjustment":null,)"
                 R"("scaleMode":null,"regularHours":false,"magnetMode":null})"),
            R"j({"label":"qx-win-3","title":"Orvex — AAPL (1h)","isMain":false})j");
  // Stops the test here if a window is missing, since the lines below index the list.
  ASSERT_EQ(host->created.size(), 3u);
  // The address starts with a slash here, while detached_page returns it without one, so the slash
  // is added between the two. Each colon of the symbol appears as %3A.
  EXPECT_EQ(host->created[0].address,
            "/index.html?windowId=qx-win-1&detached=1&symbol=CRYPTO%3ABINANCE%3ABTCUSDT&tf=15m&linkGroup=RED"
            "&adj=QFQ&scale=LINEAR&regularHours=0&magnet=WEAK");
  EXPECT_EQ(host->created[1].address,
            "/index.html?windowId=qx-win-2&detached=1&symbol=CRYPTO%3ABINANCE%3ABTCUSDT&tf=1d&linkGroup=PURPLE"
            "&adj=HFQ&scale=PERCENTAGE&regularHours=1&magnet=OFF");
  EXPECT_EQ(host->created[2].address,
            "/index.html?windowId=qx-win-3&detached=1&symbol=US%3ANASDAQ%3AAAPL&tf=1h&linkGroup=NONE"
            "&adj=QFQ&scale=LINEAR&regularHours=0&magnet=WEAK");
}

// Three refused arguments take no number, then the refused window takes qx-win-1. The window that
// succeeds at the end is therefore qx-win-2. An exchange may be in lower case, but a market may
// not.
TEST_F(DetachedWindows, AnUnreadableSymbolUsesNoNumberAFailedWindowDoes) {
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"crypto:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"RED"})"),
            quoted("unsupported market 'crypto'"));
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"BTCUSDT","timeframe":"1h","linkGroup":"RED"})"),
            quoted("invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE"));
  // Position 1 and not 0, because the error is JSON text and begins with a quote mark.
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"red"})")
                .find("invalid args `linkGroup` for command `open_detached_window`"),
            1u);
  host->fail = true;
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"RED"})"),
            quoted("the display refused a new window"));
  host->fail = false;
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"RED"})"),
            R"j({"label":"qx-win-2","title":"Orvex — BTCUSDT (1h)","isMain":false})j");
}

// Case and surrounding white space are ignored, but the whole word must match: "STRONGER" falls
// back to WEAK just as "medium", an empty text and no value do.
TEST(DetachedPage, MagnetModesAndEncodedValues) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {{std::nullopt, "WEAK"}, {" strong ", "STRONG"}, {"off", "OFF"}, {"\tOfF\n", "OFF"},
               {"medium", "WEAK"},     {"", "WEAK"},          {"WEAK", "WEAK"}, {"STRONGER", "WEAK"}};
  for (const auto& c : cases) EXPECT_EQ(app::sync::normalise_magnet(c.in), c.out) << c.in.value_or("<none>");

  // Every text value is percent-encoded; the digit of regularHours is written as is.
  app::sync::DetachedOptions o;
  // Only the magnet is set, so the rest of the address shows the defaults of DetachedOptions.
  o.magnet = "strong";
  auto page = app::sync::detached_page("qx-win-12", *SymbolId::parse("CN:SSE:600519"), "3m", "BLUE", o);
  EXPECT_EQ(page.title, "Orvex — 600519 (3m)");
  EXPECT_EQ(page.address,
            "index.html?windowId=qx-win-12&detached=1&symbol=CN%3ASSE%3A600519&tf=3m&linkGroup=BLUE&adj=QFQ"
            "&scale=LINEAR&regularHours=0&magnet=STRONG");
}

}  // namespace
}  // namespace qx::test
