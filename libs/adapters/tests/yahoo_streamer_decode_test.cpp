/*
 * Feeds hand-built protocol-buffer messages to the streamer decoder and checks which are accepted
 * and what is read from them. The varint and float readers underneath are also called directly, to
 * pin down their limits and how far they move the position. The last tests skip the bytes and turn
 * filled-in quotes into snapshots, checking session, base price and change. A fixed receive time
 * is passed in throughout, so the results do not depend on the real clock.
 */
#include "qx/adapters/yahoo/yahoo_streamer_decode.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "qx/adapters/transport/proxy.hpp"
#include "qx/adapters/yahoo/yahoo_streamer.hpp"
#include "yahoo_service.hpp"

namespace qx::adapters {
namespace {

// Milliseconds. It differs from the times used in the pushes, so a fallback to "now" can be told
// apart from a decoded time.
constexpr std::int64_t kNow = 1'765'000'000'000;

// Protocol-buffer bytes written by hand, the way the streamer sends them.
struct Push {
  std::string bytes;

  // Writes seven bits per byte, lowest group first, with the high bit set while more follow: 300
  // becomes AC 02. The loop tests at the end so that zero still produces one byte.
  Push& varint(std::uint64_t v) {
    do {
      std::uint8_t b = v & 0x7f;
      v >>= 7;
      if (v) b |= 0x80;
      bytes.push_back(static_cast<char>(b));
    } while (v);
    return *this;
  }
  // The wire type takes the low three bits: field 2 with type 5 is 2 * 8 + 5 = 21, one byte. Field
  // numbers from 16 up need a longer key, which the field 200 case exercises.
  Push& key(std::uint64_t field, std::uint64_t wire) { return varint(field << 3 | wire); }
  Push& text(std::uint64_t field, std::string_view s) {
    key(field, 2).varint(s.size());
    bytes += s;
    return *this;
  }
  Push& f32(std::uint64_t field, float v) {
    key(field, 5);
    const auto raw = std::bit_cast<std::uint32_t>(v);
    // Shifting the bits out keeps the payload little-endian whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((raw >> (8 * i)) & 0xff));
    return *this;
  }
  Push& uint(std::uint64_t field, std::uint64_t v) { return key(field, 0).varint(v); }
  // Adds bytes with no key or length, which lets a test follow a hand-written key with a payload
  // that is too short or malformed.
  Push& raw(std::string_view s) {
    bytes += s;
    return *this;
  }
};

// A minimal acceptable push. Cases append to it, so when one is rejected the added bytes are the
// reason, not a missing symbol or price.
Push aapl() { return Push{}.text(1, "AAPL").f32(2, 189.5f); }

TEST(StreamerDecode, ReadsTheStreamersOwnPush) {
  auto bytes = decode_base64_lenient("CgRhYXBsFQCAPUM=");
  ASSERT_TRUE(bytes);
  auto q = decode_streamer_message(*bytes, kNow);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->symbol, "AAPL");
  EXPECT_EQ(q->price, 189.5);
  // No time was read, so the receive time stands in. The optional fields below stay empty instead
  // of becoming zero.
  EXPECT_EQ(q->time, kNow);
  EXPECT_FALSE(q->market_hours);
  EXPECT_FALSE(q->change_percent);
  EXPECT_FALSE(q->day_volume);
  EXPECT_FALSE(q->change);
}

TEST(StreamerDecode, AcceptsAndRejectsPushesByTheirFields) {
  // C3 opens a two-byte sequence, but 28 is not a continuation byte. The last symbol field
  // decides: bad text after "AAPL" rejects the push, while a good symbol after bad text rescues
  // it.
  const std::string not_utf8 = "\xC3\x28";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> symbol;  // none: rejected
    // Raw times are taken as zigzag or plain, in seconds or milliseconds. 3,400,000,000,000 halves
    // to 1,700,000,000,000 ms. 1,700,000,000 is kept as plain seconds and multiplied by 1000,
    // while 3,400,000,000 is halved first. Plain milliseconds are ambiguous and do get halved, to
    // 850,000,000,000. Values such as 0 or 5 give the receive time.
    std::int64_t time = kNow;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"blank-trimmed", Push{}.text(1, " msft\n").f32(2, 10).bytes, "MSFT"},
      {"only-white-space", Push{}.text(1, " \t\n").f32(2, 10).bytes, std::nullopt},
      {"no-price", Push{}.text(1, "AAPL").bytes, std::nullopt},
      {"price-as-varint", Push{}.text(1, "AAPL").uint(2, 100).bytes, std::nullopt},
      {"zero-price", Push{}.text(1, "AAPL").f32(2, 0).bytes, std::nullopt},
      {"negative-price", Push{}.text(1, "AAPL").f32(2, -1).bytes, std::nullopt},
      {"nan-price", Push{}.text(1, "AAPL").f32(2, std::numeric_limits<float>::quiet_NaN()).bytes, std::nullopt},
      {"infinite-price", Push{}.text(1, "AAPL").f32(2, std::numeric_limits<float>::infinity()).bytes, std::nullopt},
      {"zigzag-ms", aapl().uint(3, 3'400'000'000'000).bytes, "AAPL", 1'700'000'000'000},
      {"plain-seconds", aapl().uint(3, 1'700'000'000).bytes, "AAPL", 1'700'000'000'000},
      {"zigzag-seconds", aapl().uint(3, 3'400'000'000).bytes, "AAPL", 1'700'000'000'000},
      {"plain-ms-read-as-zigzag", aapl().uint(3, 1'700'000'000'000).bytes, "AAPL", 850'000'000'000},
      {"tiny-time-is-now", aapl().uint(3, 5).bytes, "AAPL", kNow},
      {"zero-time-is-now", aapl().uint(3, 0).bytes, "AAPL", kNow},
      {"unknown-fields-skipped",
       aapl().uint(4, 7).key(5, 1).raw("12345678").text(6, "x").key(10, 5).raw("abcd").text(200, "y").bytes, "AAPL"},
      {"length-past-end", Push{}.key(1, 2).varint(50).raw("AAPL").bytes, std::nullopt},
      {"skip-length-max", aapl().key(5, 2).varint(std::numeric_limits<std::uint64_t>::max()).bytes, std::nullopt},
      {"symbol-length-max", Push{}.key(1, 2).varint(std::numeric_limits<std::uint64_t>::max()).bytes, std::nullopt},
      {"fixed64-past-end", aapl().key(5, 1).raw("1234").bytes, std::nullopt},
      {"group-start", aapl().key(5, 3).bytes, std::nullopt},
      {"group-end", aapl().key(5, 4).bytes, std::nullopt},
      {"wire-type-6", aapl().key(5, 6).bytes, std::nullopt},
      {"wire-type-7", aapl().key(5, 7).bytes, std::nullopt},
      {"cut-off-key", aapl().raw("\x80").bytes, std::nullopt},
      {"cut-off-time", aapl().key(3, 0).raw("\xff").bytes, std::nullopt},
      {"utf8-then-bad", Push{}.text(1, "AAPL").text(1, not_utf8).f32(2, 5).bytes, std::nullopt},
      {"bad-then-utf8", Push{}.text(1, not_utf8).text(1, "AAPL").f32(2, 5).bytes, "AAPL"},
      {"last-symbol-wins", Push{}.text(1, "MSFT").text(1, "aapl").f32(2, 5).bytes, "AAPL"},
      {"non-ascii-kept", Push{}.text(1, "\xC3\xA9x").f32(2, 5).bytes, "\xC3\xA9X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = decode_streamer_message(c.bytes, kNow);
    // Fatal on a mismatch, so past the check below both optionals are known to hold a value.
    ASSERT_EQ(q.has_value(), c.symbol.has_value());
    if (!q) continue;
    EXPECT_EQ(q->symbol, *c.symbol);
    EXPECT_EQ(q->time, c.time);
  }
}

TEST(StreamerDecode, ReadsVolumeMarketHoursAndChanges) {
  // The raw volume 2000 is zigzag for 1000. The market-hours value is one above 2^32 and keeps its
  // low 32 bits, giving 1.
  auto q = decode_streamer_message(aapl().uint(9, 2000).uint(7, (1ULL << 32) + 1).f32(8, 1.25f).f32(12, -0.5f).bytes, kNow);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->day_volume, 1000.0);
  EXPECT_EQ(q->market_hours, 1u);
  EXPECT_EQ(q->change_percent, 1.25);
  EXPECT_EQ(q->change, -0.5);

  // An odd raw volume is a negative zigzag value: ignored, the earlier one stays.
  q = decode_streamer_message(aapl().uint(9, 2000).uint(9, 2001).bytes, kNow);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->day_volume, 1000.0);
  q = decode_streamer_message(aapl().uint(9, 2001).bytes, kNow);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->day_volume);
}

TEST(StreamerDecode, CutOffFloatLosesOnlyItsValueAndReadsOn) {
  // Field 8 with two bytes left: those two bytes are a field-7 entry of their own.
  auto q = decode_streamer_message(aapl().f32(8, 3.0f).key(8, 5).raw("\x38\x02").bytes, kNow);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->change_percent);
  EXPECT_EQ(q->market_hours, 2u);
  // A cut-off price voids the price read before it.
  EXPECT_FALSE(decode_streamer_message(aapl().key(2, 5).raw("\x01").bytes, kNow));
}

TEST(StreamerDecode, VarintsStopAtTheTenthByte) {
  // Nine full bytes carry 63 bits, so the tenth can add just bit 63. With 01 there, all 64 bits
  // are set.
  std::string ten(9, '\xff');
  std::size_t pos = 0;
  auto v = read_streamer_varint(ten + "\x01", pos);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(pos, 10u);
  // Bits 1-6 of the tenth byte have no room and are ignored.
  pos = 0;
  EXPECT_EQ(read_streamer_varint(ten + "\x7f", pos), std::numeric_limits<std::uint64_t>::max());
  pos = 0;
  // The tenth byte 81 still has its continuation bit set, so the varint is too long and fails. The
  // position must stay at the start, as callers may carry on from it.
  EXPECT_FALSE(read_streamer_varint(ten + "\x81" + "\x01", pos));
  EXPECT_EQ(pos, 0u);
  pos = 3;
  EXPECT_FALSE(read_streamer_varint("abc", pos));
  pos = 0;
  // Input that ends while the continuation bit is still set is a failure, not a short value.
  EXPECT_FALSE(read_streamer_varint("\x80\x80", pos));
}

// A direct cast of 188.91f to double gives about 188.9100037. Going through the shortest decimal
// that identifies the float gives 188.91, the price as it would be written.
TEST(StreamerDecode, WidensFloatsThroughTheirShortestDecimal) {
  struct Case {
    float in;
    double out;
  } cases[] = {{188.91f, 188.91}, {189.5f, 189.5}, {0.1f, 0.1}, {1e-7f, 0.0000001}, {1e20f, 1e20},
               {-0.0f, -0.0},     {1.0f, 1.0},     {3.4028235e38f, 3.4028235e38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The key for field 2 is one byte, so dropping it leaves exactly the four payload bytes.
    const std::string bytes = Push{}.f32(2, c.in).bytes.substr(1);
    std::size_t pos = 0;
    auto v = read_streamer_float(bytes, pos);
    ASSERT_TRUE(v);
    // Comparing bits catches a lost sign on -0.0, which == would treat as equal to 0.0. NaN is
    // checked separately below.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(c.out));
    EXPECT_EQ(pos, 4u);
  }
  // Starting at 1 leaves three bytes, one short of a float, and the position must not move.
  std::size_t pos = 1;
  EXPECT_FALSE(read_streamer_float("abcd", pos));
  EXPECT_EQ(pos, 1u);
  const std::string nan_bytes = Push{}.f32(2, std::numeric_limits<float>::quiet_NaN()).bytes.substr(1);
  pos = 0;
  EXPECT_TRUE(std::isnan(*read_streamer_float(nan_bytes, pos)));
}

// ---- snapshots ---------------------------------------------------------------------------

// January 2024: New York keeps standard time (UTC-5).
std::int64_t est_ms(unsigned day, int hh, int mm = 0) { return (test::utc_s(2024, 1, day, hh, mm) + 5 * 3600) * 1000; }

// The base is price minus change, 190 - 2 = 188, or else price / (1 + pct / 100). A change of 200
// would put the base at -10, so the -50 percent is used: 190 / 0.5 = 380. At -99.5 percent the
// divisor is close to zero and no base is given.
TEST(StreamerSnapshot, PlacesTheBaseBySession) {
  const SymbolId symbol{"NASDAQ", "AAPL", Market::US};
  const std::int64_t wednesday_10 = est_ms(10, 10);
  const std::int64_t wednesday_17 = est_ms(10, 17);
  const std::int64_t saturday_noon = est_ms(13, 12);
  struct Case {
    const char* name;
    // Codes 0, 1, 2 and 4 name the session, while 7 or no code leaves it to the quote's time. The
    // time can also overrule a code: post-market on a Saturday becomes overnight. With no time,
    // code 2 stays post-market.
    std::optional<std::uint32_t> code;
    std::int64_t time;
    std::optional<double> change, pct;
    SessionKind session;
    std::optional<double> base;
  } cases[] = {
      {"regular-change", 1, wednesday_10, 2.0, std::nullopt, SessionKind::REGULAR, 188.0},
      {"post-percent", 2, wednesday_17, std::nullopt, 1.0, SessionKind::POST, 190 / 1.01},
      {"post-on-saturday", 2, saturday_noon, std::nullopt, 1.0, SessionKind::OVERNIGHT, 190 / 1.01},
      {"post-without-time", 2, 0, std::nullopt, std::nullopt, SessionKind::POST, std::nullopt},
      {"pre", 0, wednesday_10, 10.0, std::nullopt, SessionKind::PRE, 180.0},
      {"outside-trading", 4, wednesday_10, std::nullopt, std::nullopt, SessionKind::OVERNIGHT, std::nullopt},
      {"change-too-large-uses-percent", 1, wednesday_10, 200.0, -50.0, SessionKind::REGULAR, 380.0},
      {"percent-near-minus-100", 1, wednesday_10, std::nullopt, -99.5, SessionKind::REGULAR, std::nullopt},
      {"unknown-code-asks-clock", 7, wednesday_10, std::nullopt, std::nullopt, SessionKind::REGULAR, std::nullopt},
      {"absent-code-at-night", std::nullopt, saturday_noon, 1.0, std::nullopt, SessionKind::OVERNIGHT, 189.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamerQuote q;
    q.symbol = "AAPL";
    q.price = 190;
    q.time = c.time;
    q.market_hours = c.code;
    q.change = c.change;
    q.change_percent = c.pct;
    q.day_volume = 1234;
    auto s = quote_snapshot_from_streamer(q, symbol, kNow);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->facts.session, c.session);
    EXPECT_EQ(s->symbol, symbol);
    EXPECT_EQ(s->last, 190);
    EXPECT_EQ(s->volume, 1234.0);
    EXPECT_EQ(s->receivedAt, kNow);
    EXPECT_EQ(s->source, QuoteSource::Ticker);
    EXPECT_EQ(s->facts.provider, "");
    EXPECT_FALSE(s->facts.marketClosed);
    // A time of zero means unknown and is left empty, not replaced by the receive time.
    if (c.time > 0) {
      EXPECT_EQ(s->ts, c.time);
    } else {
      EXPECT_FALSE(s->ts);
    }
    // Compares prices alone, so the timestamp of a base point is not checked here.
    auto price_of = [](const std::optional<PricePoint>& p) { return p ? std::optional<double>(p->price) : std::nullopt; };
    if (c.session == SessionKind::REGULAR) {
      EXPECT_EQ(price_of(s->facts.dayBase), c.base);
      EXPECT_FALSE(s->facts.regular);
      EXPECT_FALSE(s->facts.extendedBase);
      // The percent is passed on as received and not derived: a quote with just a change has a
      // base of 188 but no percent, and -99.5 is kept although it yields no base.
      EXPECT_EQ(s->changePct, c.pct);
    } else {
      EXPECT_EQ(price_of(s->facts.regular), c.base);
      EXPECT_EQ(price_of(s->facts.extendedBase), c.base);
      EXPECT_FALSE(s->facts.dayBase);
      // Outside regular hours the streamed change is relative to the regular close, so it must not
      // appear as the day's change.
      EXPECT_FALSE(s->changePct);
    }
  }
}

TEST(StreamerSnapshot, RefusesPricesThatAreNotPositive) {
  StreamerQuote q;
  q.symbol = "AAPL";
  // NaN is listed because it compares false with everything, so a plain "<= 0" test would let it
  // through.
  for (double p : {0.0, -1.0, std::nan("")}) {
    q.price = p;
    EXPECT_FALSE(quote_snapshot_from_streamer(q, SymbolId{"NASDAQ", "AAPL", Market::US}, kNow));
  }
}

}  // namespace
}  // namespace qx::adapters
