/*
 * Turns JSON text, or an already parsed JsonValue, into typed scalars, lists, enum indexes and
 * value trees, and words the errors for input that does not fit. A TextReader moves one position
 * through the text; SeqAccess and MapAccess step between elements and leave the closing bracket
 * for end_seq and end_map to eat. Container readers spend nesting budget with enter() and return
 * it with leave(). Whole values are tried with the fast parser first, and text it refuses is read
 * again by TreeParser, which finds the message and position. Errors made without a position get
 * one from TextReader::fix().
 */
#include "qx/model/json_read.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "qx/model/json_write.hpp"
#include "qx/model/unicode_text.hpp"
#include "json_scan.hpp"

namespace qx::json {

// The readers' steps are named for reading, not for calling: each is forced inline into
// its reader, which keeps the per-byte and per-value paths as fast as one function.
#define QX_JSON_STEP __attribute__((always_inline)) inline

// ---- error texts ----------------------------------------------------------------

std::string ReadError::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Unexpected Unexpected::boolean(bool b) { return {b ? "boolean `true`" : "boolean `false`"}; }
Unexpected Unexpected::unsigned_int(std::uint64_t u) { return {"integer `" + std::to_string(u) + "`"}; }
Unexpected Unexpected::signed_int(std::int64_t i) { return {"integer `" + std::to_string(i) + "`"}; }
Unexpected Unexpected::floating(double d) { return {"floating point `" + format_f64(d) + "`"}; }

Unexpected Unexpected::string(std::string_view text) {
  // Quoted with quotes, backslashes and control characters escaped by a backslash; a long
  // text in part, since it comes from outside and the message goes back there: as much
  // of it as its excerpt holds once quoted, and no more of it is quoted than that needs.
  std::size_t take = text.size();
  // The cut must not fall inside a UTF-8 sequence. text[take] is the first byte left out, so while
  // that is a continuation byte (10xxxxxx) the cut moves back, until the byte left out starts a
  // character. Since take is below text.size() here, the index is in range.
  if (take > unicode::kLongestExcerpt) {
    take = unicode::kLongestExcerpt;
    while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
  }
  const std::string_view s = text.substr(0, take);
  std::string t;
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': t += "\\\""; break;
      case '\\': t += "\\\\"; break;
      case '\n': t += "\\n"; break;
      case '\r': t += "\\r"; break;
      case '\t': t += "\\t"; break;
      case 0: t += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          t += "\\u{";
          if (c >= 16) t += hex[c >> 4];
          t += hex[c & 15];
          t += "}";
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          // C1 control characters U+0080..U+009F.
          unsigned char d = static_cast<unsigned char>(s[i + 1]);
          t += "\\u{";
          t += hex[d >> 4];
          t += hex[d & 15];
          t += "}";
          ++i;
        } else {
          t += static_cast<char>(c);
        }
    }
  }
  std::string shown = unicode::excerpt(t);
  // Text may have been dropped by the cut above although the excerpt left the quoted form at its
  // full length. The ellipsis is added here for that case, so a shortened text is not shown as if
  // it were whole.
  if (take < text.size() && shown.size() == t.size()) shown += "\u2026";
  return {"string \"" + shown + "\""};
}

Unexpected Unexpected::of(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Null: return null();
    case JsonKind::Bool: return boolean(v.as_bool());
    case JsonKind::Unsigned: return unsigned_int(v.as_u64());
    case JsonKind::Negative: return signed_int(v.as_i64());
    case JsonKind::Float: return floating(v.as_float());
    case JsonKind::String: return string(v.as_string());
    case JsonKind::Array: return sequence();
    case JsonKind::Object: return map();
  }
  // Reached only if kind() holds a value outside the enumerators; the switch names no default, so
  // a compiler can warn when a new kind is not handled.
  return null();
}

// Used when the kind of value is wrong, while invalid_value is for the right kind with content
// that does not fit. Reading 5 as a string gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Unexpected& found, std::string_view expected) {
  return "invalid type: " + found.text + ", expected " + std::string(expected);
}
std::string invalid_value(const Unexpected& found, std::string_view expected) {
  return "invalid value: " + found.text + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + unicode::excerpt(key) + "`"; }

// Two names read "`a` or `b`" and three read "one of `a`, `b`, `c`". An empty list would give just
// "one of ", so unknown_field and unknown_variant handle that case before calling.
std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  // A long list is named in part, as an excerpt is, so that the reason stays small
  // whatever the record it names.
  constexpr std::size_t kLongestNameList = 96;
  s = "one of ";
  // The limit counts from after the opening words: 7 bytes for "one of " plus 96 gives 103 bytes
  // in all.
  const std::size_t most = s.size() + kLongestNameList;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    // The 2 stands for the backticks around the name. The test is skipped for the first name, so
    // at least one is shown however long it is; a later name that would pass the limit is replaced
    // by the ellipsis, and the rest are left out.
    if (i && s.size() + names[i].size() + 2 > most) {
      s += "\u2026";
      break;
    }
    s += "`";
    s += names[i];
    s += "`";
  }
  return s;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown field `" + unicode::excerpt(key) + "`, there are no fields";
  return "unknown field `" + unicode::excerpt(key) + "`, expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown variant `" + unicode::excerpt(name) + "`, there are no variants";
  return "unknown variant `" + unicode::excerpt(name) + "`, expected " + one_of(expected);
}

std::string struct_with_elements(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---- the text reader -------------------------------------------------------------------

int TextReader::skip_ws() {
  while (pos_ < text_.size()) {
    // The byte is returned but not passed over, so callers can branch on it and eat it themselves.
    // It goes through unsigned char because a byte from 0x80 on could otherwise come out negative
    // and be taken for the -1 that means end of text.
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++pos_;
    else return static_cast<unsigned char>(c);
  }
  return -1;
}

void TextReader::position_of(std::size_t i, std::uint32_t& line, std::uint32_t& column) const {
  if (i > text_.size()) i = text_.size();
  // Lines are counted on from the last position asked for, so that a reader that keeps
  // failing further on (a frame of many unreadable values) pays for each byte once.
  if (i < lines_counted_to_) {
    // The cache only runs forward. A position before it, as after a seek back, means counting
    // again from the start of the text.
    lines_counted_to_ = 0;
    lines_before_ = 1;
    line_start_ = 0;
  }
  const char* base = text_.data();
  const char* p = base + lines_counted_to_;
  const char* end = base + i;
  while (true) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++lines_before_;
    p = static_cast<const char*>(nl) + 1;
    line_start_ = static_cast<std::size_t>(p - base);
  }
  lines_counted_to_ = i;
  line = lines_before_;
  column = static_cast<std::uint32_t>(i - line_start_);
}

// Points at the byte just consumed, so a caller that rejects a byte moves past it first. Where the
// byte was only looked at, peek_error is the one to use.
ReadError TextReader::error(std::string message) const {
  ReadError e{std::move(message), 0, 0, nullptr};
  position_of(pos_, e.line, e.column);
  return e;
}

// Counts the byte at pos_ as if it had been consumed, so the column is that of the offending byte
// although the reader has not moved. At the end of the text there is no such byte and the position
// stays at the end.
ReadError TextReader::peek_error(std::string message) const {
  ReadError e{std::move(message), 0, 0, nullptr};
  position_of(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), e.line, e.column);
  return e;
}

// A position set deeper in the reading is more exact than the current one, so it is kept. This
// makes it harmless to call fix() on an error that has already been through it.
ReadError TextReader::fix(ReadError e) const {
  if (e.has_position()) return e;
  position_of(pos_, e.line, e.column);
  return e;
}

// A budget of 3 allows two open containers: it goes to 2, then 1, and the third enter() would
// reach 0 and fails. A failed enter() gives its unit back, so leave() must follow a successful one
// only.
ReadStatus TextReader::enter() {
  --depth_budget_;
  if (depth_budget_ <= 0) {
    ++depth_budget_;
    return fail_peek("recursion limit exceeded");
  }
  return {};
}

// The caller has eaten the first letter, so "null" arrives here as "ull". What follows the word is
// not looked at: for "nullx" this succeeds, and the x is refused by whichever step reads next.
ReadStatus TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) return fail_here("expected ident");
  }
  return {};
}

namespace {

using scan::hex_digit;
using scan::utf8_sequence;

using scan::special_bytes;

}  // namespace

// The opening quote must already be eaten; on success the reader stands just after the closing
// one.
ReadResult<std::string> TextReader::parse_string_body() {
  std::string out;
  if (auto st = parse_string_into(out); !st) return fail(std::move(st.error()));
  return out;
}

// Moves over plain ASCII eight bytes at a time, straight to the first byte that needs a
// look; fewer than eight bytes before the end are left to the byte-wise steps.
QX_JSON_STEP void TextReader::skip_plain_ascii() {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  // The load reads eight whole bytes, so it must not start closer than that to the end of the
  // text.
  while (pos_ + 8 <= n) {
    if (std::uint64_t special = special_bytes(scan::load_le64(base + pos_))) {
      // first_flagged gives the offset of the first special byte within the eight, so the plain
      // bytes before it are passed over in the same step.
      pos_ += scan::first_flagged(special);
      return;
    }
    pos_ += 8;
  }
}

ReadResult<std::uint32_t> TextReader::parse_hex4() {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  // pos_ is at most n, so the subtraction cannot wrap. The reader is moved to the end so that the
  // error points there and not at the start of the incomplete escape.
  if (n - pos_ < 4) {
    pos_ = n;
    return fail_here("EOF while parsing a string");
  }
  int a = hex_digit(base[pos_]), b = hex_digit(base[pos_ + 1]), c = hex_digit(base[pos_ + 2]),
      d = hex_digit(base[pos_ + 3]);
  // The digits are passed over before they are checked, so a bad digit is reported at the end of
  // the four. For "00e9" the values are 0, 0, 14 and 9, which make 14 * 16 + 9 = 233, U+00E9.
  pos_ += 4;
  if (a < 0 || b < 0 || c < 0 || d < 0) return fail_here("invalid escape");
  return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
}

// After a backslash and "u": one code point, or a surrogate pair written as two escapes.
// A surrogate without its other half stands for no character; it reads as U+FFFD, as
// the page's own encoder turns it into, so a text cut in the middle of a pair (by a
// length limit on the page, say) is kept rather than refused. Only a low surrogate
// right after it completes a high one: anything else is read as itself afterwards.
ReadStatus TextReader::parse_unicode_escape(std::string& out) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  auto u = parse_hex4();
  if (!u) return fail(std::move(u.error()));
  std::size_t taken = 0;
  unicode::append_utf8(out, scan::escaped_code_point(*u, base + pos_, base + n, taken));
  pos_ += taken;
  return {};
}

// After a backslash: the escaped character into `out`.
ReadStatus TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  const char e = text_[pos_++];
  if (e == 'u') return parse_unicode_escape(out);
  if (!scan::append_simple_escape(out, e)) return fail_here("invalid escape");
  return {};
}

// A byte that is neither a quote nor a backslash: control characters fail, bytes from
// 0x80 must start a whole UTF-8 sequence, which is passed over as one.
QX_JSON_STEP ReadStatus TextReader::pass_raw_byte(unsigned char c) {
  // JSON does not allow raw control characters inside a string; they have to be escaped. The byte
  // is passed before failing because fail_here reports the position just after what was read.
  if (c < 0x20) {
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
  if (c >= 0x80) {
    const auto* at = reinterpret_cast<const unsigned char*>(text_.data());
    // A length of 0 means the bytes do not form a valid sequence. Checking here, for kept and
    // skipped strings alike, is what lets the text be copied to the output without a second look.
    auto len = utf8_sequence(at + pos_, at + text_.size());
    if (len == 0) {
      ++pos_;
      return fail_here("invalid unicode code point");
    }
    pos_ += len;
    return {};
  }
  // Plain ASCII arrives here when fewer than eight bytes are left and skip_plain_ascii cannot take
  // them.
  ++pos_;
  return {};
}

namespace {

// The bytes from `from` to the closing quote of the string it is inside, its escapes
// included (to the text's end when none comes): no fewer than the string holds from there
// once its escapes are read.
std::size_t string_bytes_left(std::string_view text, std::size_t from) {
  for (std::size_t i = from;;) {
    const std::size_t q = text.find_first_of("\"\\", i);
    if (q == std::string_view::npos) return text.size() - from;
    if (text[q] == '"') return q - from;
    // Steps over the backslash and the character after it, so an escaped quote is not taken for
    // the end. For ab\"c" the backslash is at 2, the search goes on at 4 and finds the closing
    // quote at 5: 5 bytes, for a string of 4 characters.
    i = q + 2;
    if (i >= text.size()) return text.size() - from;
  }
}

}  // namespace

// One loop for a kept and a skipped string, so both check the same: a skipped one keeps
// only the character of the escape it is at, never the text.
template <bool Keep>
ReadStatus TextReader::string_body(std::string* out) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  std::string escaped;
  // Bytes from `run` on are copied to `out` in one piece when an escape or the end comes.
  std::size_t run = pos_;
  [[maybe_unused]] bool sized = false;
  for (;;) {
    // Checked once per run of plain text or special byte, so a long string can be broken off
    // without a test on every byte.
    if (stopped()) return fail_peek("reading stopped");
    skip_plain_ascii();
    if (pos_ >= n) {
      pos_ = n;
      return fail_here("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(base[pos_]);
    if (c == '"' || c == '\\') {
      if constexpr (Keep) {
        // A string of escapes is kept in pieces: it takes its room at once, at the first
        // of them, rather than growing by doubling (a long one would hold up to twice its
        // size, and its old and new room together while it grows).
        if (c == '\\' && !sized) {
          // Room is needed for what `out` holds already, the run not yet copied and the rest of
          // the string. Escapes count at their written length, which is at least what they decode
          // to, so later appends fit. It is done once per string, because repeating the search at
          // each escape would make a string full of them quadratic.
          out->reserve(out->size() + (pos_ - run) + string_bytes_left(text_, pos_));
          sized = true;
        }
        // Copies the plain text since the last escape. The quote or backslash at pos_ is not part
        // of it.
        out->append(base + run, pos_ - run);
      }
      ++pos_;
      if (c == '"') return {};
      if constexpr (!Keep) escaped.clear();
      // When skipping, `out` is null; the conditional then picks `escaped` and the pointer is not
      // followed. On failure a kept string may be left with the part read so far, so callers must
      // not use it.
      if (auto st = parse_escape(Keep ? *out : escaped); !st) return st;
      // The escape's character was written by parse_escape, so the next run starts after its
      // source bytes. Without this the raw escape would be copied as well.
      run = pos_;
    } else if (auto st = pass_raw_byte(c); !st) {
      return st;
    }
  }
}

ReadStatus TextReader::skip_string_body() { return string_body<false>(nullptr); }

ReadStatus TextReader::parse_string_into(std::string& out) { return string_body<true>(&out); }

namespace {
// 1e22 is the largest power of ten that a double holds exactly, which is why the table ends there
// and why number_value limits its fast path to exponents from -22 to 22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace

// Digits into the mantissa while it has room; `taken` counts the digits that went in.
// Later digits are passed over and mark the mantissa as overflowed.
QX_JSON_STEP void TextReader::take_digits(scan::NumberParts& parts, int& taken) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  while (pos_ < n && base[pos_] >= '0' && base[pos_] <= '9') {
    if (!parts.overflow) {
      const auto d = static_cast<unsigned>(base[pos_] - '0');
      // Tests for overflow before it happens. With the mantissa at 1844674407370955161 a next
      // digit 5 still fits and gives the largest 64-bit value; a 6 does not and sets the flag.
      // Once set, the mantissa is incomplete and number_value goes back to the written digits.
      if (parts.mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        parts.overflow = true;
      } else {
        parts.mant = parts.mant * 10 + d;
        ++taken;
      }
    }
    ++pos_;
  }
}

// The digits before the point: a lone zero, or a digit from 1 to 9 and any after it.
QX_JSON_STEP ReadStatus TextReader::scan_integer_part(scan::NumberParts& parts) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  const char first = base[pos_++];
  if (first == '0') {
    // JSON forbids leading zeros, so 01 is refused here rather than read as 0 with a stray 1
    // behind it.
    if (pos_ < n && base[pos_] >= '0' && base[pos_] <= '9') return fail_peek("invalid number");
    return {};
  }
  if (first < '1' || first > '9') return fail_here("invalid number");
  parts.mant = static_cast<std::uint64_t>(first - '0');
  int taken = 1;
  // `taken` is needed by the signature but not used afterwards: digits before the point do not
  // shift the decimal exponent, those after it do.
  take_digits(parts, taken);
  return {};
}

// A point and at least one digit, when a point follows.
QX_JSON_STEP ReadStatus TextReader::scan_fraction(scan::NumberParts& parts) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  if (pos_ >= n || base[pos_] != '.') return {};
  parts.is_float = true;
  ++pos_;
  if (pos_ >= n) return fail_peek("EOF while parsing a value");
  if (!(base[pos_] >= '0' && base[pos_] <= '9')) return fail_peek("invalid number");
  // The fraction goes on filling the same mantissa, and the digit count remembers where the point
  // was: 12.50 gives mantissa 1250 with 2 fraction digits.
  take_digits(parts, parts.frac_digits);
  return {};
}

// "e" or "E", an optional sign and at least one digit, when an exponent follows. Its
// value saturates far beyond any double's range.
QX_JSON_STEP ReadStatus TextReader::scan_exponent(scan::NumberParts& parts) {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  if (pos_ >= n || (base[pos_] != 'e' && base[pos_] != 'E')) return {};
  parts.is_float = true;
  ++pos_;
  bool negative = false;
  if (pos_ < n && (base[pos_] == '+' || base[pos_] == '-')) {
    negative = base[pos_] == '-';
    ++pos_;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  const char e = base[pos_++];
  if (!(e >= '0' && e <= '9')) return fail_here("invalid number");
  long long ev = e - '0';
  while (pos_ < n && base[pos_] >= '0' && base[pos_] <= '9') {
    // ev stops growing once it reaches 100000000, so it stays below 1000000000 and cannot overflow
    // however many digits follow. Those digits are still passed over, since they belong to the
    // number.
    if (ev < 100000000) ev = ev * 10 + (base[pos_] - '0');
    ++pos_;
  }
  parts.exp10 = negative ? -ev : ev;
  return {};
}

// Reads the byte at pos_ without a bounds check, so the caller must already have seen a minus sign
// or a digit there.
ReadStatus TextReader::parse_number_into(JsonValue& out) {
  const char* base = text_.data();
  scan::NumberParts parts;
  // The written form is kept from the sign on, because number_value may have to convert from the
  // text itself.
  parts.start = base + pos_;
  if (base[pos_] == '-') {
    parts.negative = true;
    ++pos_;
  }
  if (auto st = scan_integer_part(parts); !st) return st;
  if (auto st = scan_fraction(parts); !st) return st;
  if (auto st = scan_exponent(parts); !st) return st;
  parts.end = base + pos_;
  if (!scan::number_value(parts, out)) return fail_here("number out of range");
  return {};
}

namespace scan {

// Chooses the kind of value. A plain integer becomes unsigned, or signed when negative; a point or
// exponent makes a float even for 1e2. An integer too large for 64 bits is also a float:
// 18446744073709551616 takes the general path below. The result is false only for a magnitude
// beyond the range of a double.
bool number_value(const NumberParts& n, JsonValue& out) {
  const bool negative = n.negative;
  const std::uint64_t mant = n.mant;
  if (!n.is_float && !n.overflow) {
    if (!negative) {
      out.set_u64(mant);
      return true;
    }
    // An integer has no negative zero, so -0 is kept as a float to preserve its sign. As a result
    // the integer readers refuse it.
    if (mant == 0) {
      out.set_f64(-0.0);
      return true;
    }
    if (mant <= 9223372036854775808ull) {
      // The smallest int64 has magnitude 2^63, one more than the largest positive int64, so it
      // cannot be made by negating a converted value and is given directly.
      std::int64_t v = mant == 9223372036854775808ull ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(mant);
      out.set_i64(v);
      return true;
    }
    // Below the int64 range, as with -9223372036854775809, the value becomes the nearest double.
    out.set_f64(-static_cast<double>(mant));
    return true;
  }

  // Exact fast path: both the digits and the power of ten are exact doubles.
  if (!n.overflow && mant <= (1ull << 53)) {
    // The mantissa ignores the point, so each fraction digit lowers the exponent by one. 1.5e3 has
    // mantissa 15 and e = 3 - 1 = 2, giving 15 * 100 = 1500.
    long long e = n.exp10 - n.frac_digits;
    if (e >= -22 && e <= 22) {
      double d = static_cast<double>(mant);
      // Negative exponents divide by a positive power because 1e-1 and its like are not exact
      // doubles. With both operands exact there is a single rounding, so the result is the nearest
      // double: 12.5 is 125 / 10.
      d = e < 0 ? d / kPow10[-e] : d * kPow10[e];
      out.set_f64(negative ? -d : d);
      return true;
    }
  }
  const char* base = n.start;
  const std::size_t start = 0;
  const std::size_t pos = static_cast<std::size_t>(n.end - n.start);
  double d = 0;
  // Reads the written digits, sign included, which keeps every digit that the mantissa had no room
  // for. When out of range it leaves `d` unchanged, so the result cannot tell too large from too
  // small.
  auto r = std::from_chars(base, n.end, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first non-zero digit.
    long long lead = 0;
    bool found = false;
    std::size_t i = negative ? start + 1 : start;
    long long int_digits = 0;
    for (; i < pos && base[i] != '.' && base[i] != 'e' && base[i] != 'E'; ++i) {
      ++int_digits;
      if (!found && base[i] != '0') {
        found = true;
        lead = int_digits;  // digits before the point, counting this one
      }
    }
    if (found) {
      // A non-zero integer part has no leading zeros, so its number of digits is the place of its
      // first digit: 1e400 has lead 1.
      lead = int_digits;
    } else if (i < pos && base[i] == '.') {
      ++i;
      long long k = 0;
      for (; i < pos && base[i] >= '0' && base[i] <= '9'; ++i) {
        ++k;
        if (base[i] != '0') {
          found = true;
          // Zeros right after the point lower the place: in 0.001 the first non-zero digit is the
          // third, so lead is 1 - 3 = -2.
          lead = 1 - k;
          break;
        }
      }
    }
    // 1e400 gives 1 + 400 > 0, too large, and is refused. 1e-400 gives 1 - 400 = -399, too small,
    // and becomes a zero that keeps its sign.
    if (found && lead + n.exp10 > 0) return false;
    out.set_f64(negative ? -0.0 : 0.0);
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(d)) return false;
  out.set_f64(d);
  return true;
}

}  // namespace scan

ReadResult<JsonValue> TextReader::parse_number() {
  JsonValue v;
  if (auto st = parse_number_into(v); !st) return fail(std::move(st.error()));
  return v;
}

// Builds the error for a value of the wrong type and must be called with the reader at the value's
// first byte, whitespace already skipped. A scalar is read in full so the message can show it; if
// it is malformed, its syntax error is returned instead.
ReadError TextReader::peek_invalid_type(std::string_view expected) {
  int c = peek();
  ReadError err;
  switch (c) {
    case 'n':
      eat();
      if (auto e = parse_ident("ull"); !e) return e.error();
      err = ReadError::plain(invalid_type(Unexpected::null(), expected));
      break;
    case 't':
      eat();
      if (auto e = parse_ident("rue"); !e) return e.error();
      err = ReadError::plain(invalid_type(Unexpected::boolean(true), expected));
      break;
    case 'f':
      eat();
      if (auto e = parse_ident("alse"); !e) return e.error();
      err = ReadError::plain(invalid_type(Unexpected::boolean(false), expected));
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto num = parse_number();
      if (!num) return num.error();
      err = ReadError::plain(invalid_type(Unexpected::of(*num), expected));
      break;
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return s.error();
      err = ReadError::plain(invalid_type(Unexpected::string(*s), expected));
      break;
    }
    // A container is named by kind without reading it, so the reader stays in front of the
    // bracket.
    case '[': err = ReadError::plain(invalid_type(Unexpected::sequence(), expected)); break;
    case '{': err = ReadError::plain(invalid_type(Unexpected::map(), expected)); break;
    default: return peek_error("expected value");
  }
  return fix(std::move(err));
}

// Call after the last value: whitespace may follow it, anything else is an error.
ReadStatus TextReader::end() {
  if (skip_ws() >= 0) return fail_peek("trailing characters");
  return {};
}

ReadStatus TextReader::skip_value(bool count_nesting) {
  // Containers opened by this skip, innermost last; bounded by the nesting budget when
  // it is counted, by the text's length otherwise.
  std::string stack;
  // A failure can come with several containers open. Putting back the budget as it was on entry
  // replaces one leave() for each of them.
  const int budget_before = depth_budget_;
  auto unwind = [&](ReadError e) -> ReadStatus {
    depth_budget_ = budget_before;
    return fail(std::move(e));
  };
  // These two make counting optional for the rest of the function. Nesting does not use the call
  // stack here, since open containers are kept as bytes in `stack`, so an uncounted skip of deep
  // text does not recurse.
  auto enter = [&]() -> ReadStatus { return count_nesting ? this->enter() : ReadStatus{}; };
  auto leave = [&] {
    if (count_nesting) this->leave();
  };
  for (;;) {
    if (stopped()) return unwind(peek_error("reading stopped"));
    // A value is due.
    int c = skip_ws();
    if (c < 0) return unwind(peek_error("EOF while parsing a value"));
    bool closed_container = false;
    switch (c) {
      case 'n': eat(); if (auto e = parse_ident("ull"); !e) return unwind(e.error()); break;
      case 't': eat(); if (auto e = parse_ident("rue"); !e) return unwind(e.error()); break;
      case 'f': eat(); if (auto e = parse_ident("alse"); !e) return unwind(e.error()); break;
      case '"': {
        eat();
        if (auto s = skip_string_body(); !s) return unwind(s.error());
        break;
      }
      case '[': {
        if (auto e = enter(); !e) return unwind(e.error());
        eat();
        stack.push_back('[');
        int d = skip_ws();
        if (d == ']') {
          eat();
          stack.pop_back();
          leave();
          closed_container = true;
          break;
        }
        if (d < 0) return unwind(peek_error("EOF while parsing a list"));
        // The byte in `d` was only looked at, so the next round reads it as the element. This is
        // also where "[," fails, as a comma cannot start a value.
        continue;  // first element is due
      }
      case '{': {
        if (auto e = enter(); !e) return unwind(e.error());
        eat();
        stack.push_back('{');
        int d = skip_ws();
        if (d == '}') {
          eat();
          stack.pop_back();
          leave();
          closed_container = true;
          break;
        }
        if (d < 0) return unwind(peek_error("EOF while parsing an object"));
        if (d != '"') return unwind(peek_error("key must be a string"));
        eat();
        if (auto k = skip_string_body(); !k) return unwind(k.error());
        if (auto col = MapAccess::colon(*this); !col) return unwind(col.error());
        continue;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          // The number is converted although its value is dropped, so a skip refuses 1e400 just as
          // a read does.
          auto num = parse_number();
          if (!num) return unwind(num.error());
          break;
        }
        return unwind(peek_error("expected value"));
    }
    (void)closed_container;
    // A value ended: close containers or move to the next element or member.
    for (;;) {
      // With nothing open, the value that just ended is the one asked for. The reader stands right
      // after it, and trailing whitespace is left alone.
      if (stack.empty()) return {};
      int d = skip_ws();
      if (stack.back() == '[') {
        if (d == ',') {
          eat();
          int e = skip_ws();
          // The bracket is looked for here because the value step would report it with the vaguer
          // "expected value".
          if (e == ']') return unwind(peek_error("trailing comma"));
          if (e < 0) return unwind(peek_error("EOF while parsing a value"));
          break;  // next element
        }
        if (d == ']') {
          eat();
          stack.pop_back();
          leave();
          // A closed container is itself a value that has ended, so the loop goes round again for
          // its parent. In [[1]] the second ] is handled this way.
          continue;
        }
        if (d < 0) return unwind(peek_error("EOF while parsing a list"));
        return unwind(peek_error("expected `,` or `]`"));
      }
      if (d == ',') {
        eat();
        int e = skip_ws();
        if (e == '"') {
          eat();
          if (auto k = skip_string_body(); !k) return unwind(k.error());
          if (auto col = MapAccess::colon(*this); !col) return unwind(col.error());
          break;  // member value
        }
        if (e == '}') return unwind(peek_error("trailing comma"));
        if (e < 0) return unwind(peek_error("EOF while parsing a value"));
        return unwind(peek_error("key must be a string"));
      }
      if (d == '}') {
        eat();
        stack.pop_back();
        leave();
        continue;
      }
      if (d < 0) return unwind(peek_error("EOF while parsing an object"));
      return unwind(peek_error("expected `,` or `}`"));
    }
  }
}

// ---- arrays and objects ---------------------------------------------------------------

ReadResult<bool> SeqAccess::has_next(TextReader& r) {
  // On true the reader stands at the next element, with any comma eaten; on false it stands at the
  // ], which is left for end_seq. For [1,2] the calls see 1, then the comma, then the bracket.
  int c = r.skip_ws();
  if (c == ']') return false;
  if (c == ',' && !first_) {
    r.eat();
    c = r.skip_ws();
  } else if (c >= 0) {
    // No comma is expected before the first element. If one stands there, as in "[,1]", the call
    // still returns true and the element's reader reports the comma.
    if (first_) first_ = false;
    else return r.fail_peek("expected `,` or `]`");
  } else {
    return r.fail_peek("EOF while parsing a list");
  }
  if (c == ']') return r.fail_peek("trailing comma");
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return true;
}

namespace detail {

// Each thread has its own pointer, null until one is set, so setting it on one thread does not
// affect readings on another. constinit guarantees constant initialization.
thread_local constinit const std::atomic<bool>* scoped_reading_stop = nullptr;

// Counts the elements still to come, for a reader standing right after an element. It walks a
// copy, so `r` does not move. For ",2,3]" the answer is 2; counting ends at the first value that
// cannot be read, which is not included.
std::size_t elements_left(const TextReader& r) {
  TextReader ahead = r;
  std::size_t n = 0;
  while (ahead.skip_ws() == ',') {
    ahead.eat();
    if (!ahead.skip_value()) break;
    ++n;
  }
  return n;
}

}  // namespace detail

// Also called when a reader has taken all the elements it wants but the array goes on. ",]" is
// then reported as a trailing comma and ",3]" as trailing characters.
ReadStatus end_seq(TextReader& r) {
  int c = r.skip_ws();
  if (c == ']') {
    r.eat();
    return {};
  }
  if (c == ',') {
    r.eat();
    if (r.skip_ws() == ']') return r.fail_peek("trailing comma");
    return r.fail_peek("trailing characters");
  }
  if (c >= 0) return r.fail_peek("trailing characters");
  return r.fail_peek("EOF while parsing a list");
}

// The key is appended to `key`, so it must be empty on entry. On true the colon is still unread
// and colon() has to come next; on false the } is left for end_map.
ReadResult<bool> MapAccess::next_key_into(TextReader& r, std::string& key) {
  int c = r.skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first_) {
    r.eat();
    c = r.skip_ws();
  } else if (c >= 0) {
    if (first_) first_ = false;
    else return r.fail_peek("expected `,` or `}`");
  } else {
    return r.fail_peek("EOF while parsing an object");
  }
  if (c == '"') {
    r.eat();
    if (auto st = r.parse_string_into(key); !st) return fail(std::move(st.error()));
    return true;
  }
  if (c == '}') return r.fail_peek("trailing comma");
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("key must be a string");
}

// An empty optional means the object has ended, which keeps it apart from a member whose key is
// the empty string.
ReadResult<std::optional<std::string>> MapAccess::next_key(TextReader& r) {
  std::string key;
  auto more = next_key_into(r, key);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(key));
}

ReadStatus MapAccess::colon(TextReader& r) {
  int c = r.skip_ws();
  if (c == ':') {
    r.eat();
    return {};
  }
  if (c >= 0) return r.fail_peek("expected `:`");
  return r.fail_peek("EOF while parsing an object");
}

ReadStatus end_map(TextReader& r) {
  int c = r.skip_ws();
  if (c == '}') {
    r.eat();
    return {};
  }
  if (c == ',') return r.fail_peek("trailing comma");
  if (c >= 0) return r.fail_peek("trailing characters");
  return r.fail_peek("EOF while parsing an object");
}

// ---- values from text ------------------------------------------------------------------

namespace {

// The careful tree parser, for text the fast one refused: every error with its message
// and position. Shared scratch stacks still allocate each array and object only once.
class TreeParser {
 public:
  // The room taken here spares small documents the first few growths of the stacks.
  explicit TreeParser(TextReader& r) : r_(r) {
    values_.reserve(64);
    members_.reserve(64);
  }

  // Parses one value into `out` (which holds null on entry).
  ReadStatus value(JsonValue& out) {
    int c = r_.skip_ws();
    if (c < 0) return r_.fail_peek("EOF while parsing a value");
    switch (c) {
      case 'n':
        r_.eat();
        // `out` holds null already, so checking the spelling is enough.
        return r_.parse_ident("ull");
      case 't':
        r_.eat();
        out = JsonValue(true);
        return r_.parse_ident("rue");
      case 'f':
        r_.eat();
        out = JsonValue(false);
        return r_.parse_ident("alse");
      case '"': {
        r_.eat();
        // The string is read straight into its final place, which saves a temporary and a move.
        return r_.parse_string_into(out.emplace_string());
      }
      case '[': return array(out);
      case '{': return object(out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return r_.parse_number_into(out);
        return r_.fail_peek("expected value");
    }
  }

 private:
  ReadStatus array(JsonValue& out) {
    if (auto e = r_.enter(); !e) return e;
    r_.eat();
    // Nested arrays share one stack, and `base` marks where this one's elements begin. In
    // [1,[2,3]] the inner array starts at 1, puts 2 and 3 at places 1 and 2, moves them out and
    // cuts the stack back to 1, where the outer array then pushes it as its second element.
    const std::size_t base = values_.size();
    SeqAccess seq;
    ReadStatus ret;
    for (;;) {
      auto more = seq.has_next(r_);
      if (!more) { ret = fail(std::move(more.error())); break; }
      if (!*more) break;
      // Read into a local and pushed afterwards: a nested array pushes to the same vector, which
      // would put its elements above an unfinished one and could move the storage.
      JsonValue v;
      if (ret = value(v); !ret) break;
      values_.push_back(std::move(v));
    }
    // Runs on success and failure alike, so every enter() that succeeded is matched. The closing
    // bracket is checked afterwards, since it needs no budget.
    r_.leave();
    if (ret) ret = end_seq(r_);
    if (!ret) {
      values_.resize(base);
      return ret;
    }
    JsonArray a(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(values_.end()));
    // Drops the moved-from elements, so the enclosing array finds the stack as it left it. The
    // capacity stays for the next array.
    values_.resize(base);
    out.emplace_array(std::move(a));
    return {};
  }

  ReadStatus object(JsonValue& out) {
    if (auto e = r_.enter(); !e) return e;
    r_.eat();
    const std::size_t base = members_.size();
    MapAccess map;
    ReadStatus ret;
    for (;;) {
      // A fresh key for each member, as next_key_into appends.
      std::string key;
      auto more = map.next_key_into(r_, key);
      if (!more) { ret = fail(std::move(more.error())); break; }
      if (!*more) break;
      if (ret = MapAccess::colon(r_); !ret) break;
      JsonValue v;
      if (ret = value(v); !ret) break;
      members_.emplace_back(std::move(key), std::move(v));
    }
    r_.leave();
    if (ret) ret = end_map(r_);
    if (!ret) {
      members_.resize(base);
      return ret;
    }
    // Only the members from `base` on belong to this object; those below are of enclosing objects
    // still being read.
    out.emplace_object(JsonObject::from_range(members_.data() + base, members_.size() - base));
    members_.resize(base);
    return {};
  }

  TextReader& r_;
  std::vector<JsonValue> values_;
  std::vector<JsonObject::Member> members_;
};

ReadResult<JsonValue> read_value_careful(TextReader& r) {
  TreeParser p(r);
  JsonValue v;
  if (auto st = p.value(v); !st) return fail(std::move(st.error()));
  return v;
}
}  // namespace

ReadResult<JsonValue> scan::parse_json_careful(std::string_view text) {
  TextReader r(text);
  auto v = read_value_careful(r);
  if (!v) return v;
  if (auto e = r.end(); !e) return fail(std::move(e.error()));
  return v;
}

// Both try the fast parser first; only text it refuses is read again carefully, which
// either gives the same value or the error with its position.
ReadResult<JsonValue> read_value_json(TextReader& r) {
  std::size_t pos = r.index();
  JsonValue v;
  // `pos` is a copy and the reader moves only on success, so the careful parser starts at the same
  // place. The remaining budget is passed on so that a value inside open containers does not get
  // the full nesting depth again.
  if (scan::fast_value(r.text(), pos, static_cast<int>(r.depth_budget()), v)) {
    r.seek(pos);
    return v;
  }
  return read_value_careful(r);
}

ReadResult<std::string> read_value_text_json(TextReader& r) {
  if (r.skip_ws() < 0) return r.fail_peek("EOF while parsing a value");
  const std::size_t at = r.index();
  if (auto st = r.skip_value(); !st) return fail(std::move(st.error()));
  return std::string(r.text().substr(at, r.index() - at));
}

ReadResult<JsonValue> parse_json(std::string_view text) {
  std::size_t pos = 0;
  JsonValue v;
  if (scan::fast_value(text, pos, TextReader::kNestingBudget, v)) {
    TextReader r(text);
    r.seek(pos);
    // Anything but whitespace after the value sends the whole text to the careful parser, which
    // reports "trailing characters" with its position.
    if (r.skip_ws() < 0) return v;
  }
  return scan::parse_json_careful(text);
}

// ---- scalar readers from text ------------------------------------------------------------

namespace {

// Reads a number for an integer or float target; `visit` turns the parsed number into
// the result or a position-less error, which gets the position after the number.
template <class T, class Visit>
ReadResult<T> read_number_json(TextReader& r, std::string_view expected, Visit&& visit) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto num = r.parse_number();
    if (!num) return fail(std::move(num.error()));
    ReadResult<T> v = visit(*num);
    if (!v) return fail(r.fix(std::move(v.error())));
    return v;
  }
  return fail(r.peek_invalid_type(expected));
}

// A whole number outside the range is an invalid value, anything else an invalid type: for u8, 300
// gives "invalid value: integer `300`, expected u8", while 1.0 is refused as a floating point. The
// range test comes before the cast, which would otherwise silently drop the upper bits.
template <class T>
ReadResult<T> visit_unsigned(const JsonValue& n, std::uint64_t max, std::string_view expected) {
  switch (n.kind()) {
    case JsonKind::Unsigned:
      if (n.as_u64() <= max) return static_cast<T>(n.as_u64());
      return fail(invalid_value(Unexpected::unsigned_int(n.as_u64()), expected));
    case JsonKind::Negative: return fail(invalid_value(Unexpected::signed_int(n.as_i64()), expected));
    default: return fail(invalid_type(Unexpected::of(n), expected));
  }
}

// Positive numbers arrive as Unsigned, so they are compared as unsigned against `max`, which must
// not be negative. Comparing as signed would turn values above the int64 range negative and let
// them through.
template <class T>
ReadResult<T> visit_signed(const JsonValue& n, std::int64_t min, std::int64_t max, std::string_view expected) {
  switch (n.kind()) {
    case JsonKind::Unsigned:
      if (n.as_u64() <= static_cast<std::uint64_t>(max)) return static_cast<T>(n.as_u64());
      return fail(invalid_value(Unexpected::unsigned_int(n.as_u64()), expected));
    case JsonKind::Negative:
      if (n.as_i64() >= min) return static_cast<T>(n.as_i64());
      return fail(invalid_value(Unexpected::signed_int(n.as_i64()), expected));
    default: return fail(invalid_type(Unexpected::of(n), expected));
  }
}

}  // namespace

float narrow_to_f32(double d) {
  // Halfway between FLT_MAX and 2^128 and beyond rounds to infinity.
  constexpr double limit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Converting a double outside the float range is undefined in C++, so those values are answered
  // before the cast. 1e39 becomes infinity, while a value between FLT_MAX and the limit rounds
  // down to FLT_MAX.
  if (d >= limit) return std::numeric_limits<float>::infinity();
  if (d <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

ReadResult<bool> read_bool_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 't') {
    r.eat();
    if (auto e = r.parse_ident("rue"); !e) return fail(std::move(e.error()));
    return true;
  }
  if (c == 'f') {
    r.eat();
    if (auto e = r.parse_ident("alse"); !e) return fail(std::move(e.error()));
    return false;
  }
  return fail(r.peek_invalid_type("a boolean"));
}

ReadResult<std::string> read_string_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '"') {
    r.eat();
    return r.parse_string_body();
  }
  return fail(r.peek_invalid_type("a string"));
}

ReadResult<std::uint8_t> read_u8_json(TextReader& r) {
  return read_number_json<std::uint8_t>(r, "u8", [](const JsonValue& n) { return visit_unsigned<std::uint8_t>(n, 255, "u8"); });
}
ReadResult<std::uint16_t> read_u16_json(TextReader& r) {
  return read_number_json<std::uint16_t>(r, "u16", [](const JsonValue& n) { return visit_unsigned<std::uint16_t>(n, 65535, "u16"); });
}
ReadResult<std::uint32_t> read_u32_json(TextReader& r) {
  return read_number_json<std::uint32_t>(r, "u32", [](const JsonValue& n) {
    return visit_unsigned<std::uint32_t>(n, 4294967295ull, "u32");
  });
}
ReadResult<std::uint64_t> read_u64_json(TextReader& r) {
  return read_number_json<std::uint64_t>(r, "u64", [](const JsonValue& n) {
    return visit_unsigned<std::uint64_t>(n, std::numeric_limits<std::uint64_t>::max(), "u64");
  });
}
// Same range as read_u64_json; only the type name in the error differs.
ReadResult<std::uint64_t> read_usize_json(TextReader& r) {
  return read_number_json<std::uint64_t>(r, "usize", [](const JsonValue& n) {
    return visit_unsigned<std::uint64_t>(n, std::numeric_limits<std::uint64_t>::max(), "usize");
  });
}
ReadResult<std::int32_t> read_i32_json(TextReader& r) {
  return read_number_json<std::int32_t>(r, "i32", [](const JsonValue& n) {
    return visit_signed<std::int32_t>(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
  });
}
ReadResult<std::int64_t> read_i64_json(TextReader& r) {
  return read_number_json<std::int64_t>(r, "i64", [](const JsonValue& n) {
    return visit_signed<std::int64_t>(n, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
  });
}
// Whole numbers are accepted too, so 3 reads as 3.0.
ReadResult<double> read_f64_json(TextReader& r) {
  return read_number_json<double>(r, "f64", [](const JsonValue& n) -> ReadResult<double> { return n.number_as_f64(); });
}
// A number beyond the float range but within that of a double, such as 1e39, reads as infinity.
// One beyond the double range, such as 1e400, has already failed in parse_number.
ReadResult<float> read_f32_json(TextReader& r) {
  return read_number_json<float>(r, "f32", [](const JsonValue& n) -> ReadResult<float> { return narrow_to_f32(n.number_as_f64()); });
}

// On false nothing but whitespace has been passed, so the value can still be read. The end of the
// text also gives false and is left for the next reader to report. Once an n is seen, the value
// has to be null.
ReadResult<bool> read_null_if_present(TextReader& r) {
  if (r.skip_ws() != 'n') return false;
  r.eat();
  if (auto e = r.parse_ident("ull"); !e) return fail(std::move(e.error()));
  return true;
}

namespace {
// Null becomes an empty optional; otherwise `f` reads the value from the same place, and its
// errors pass through unchanged.
template <class T, class F>
ReadResult<std::optional<T>> read_opt(TextReader& r, F&& f) {
  auto is_null = read_null_if_present(r);
  if (!is_null) return fail(std::move(is_null.error()));
  if (*is_null) return std::optional<T>{};
  auto v = f(r);
  if (!v) return fail(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}
}  // namespace

ReadResult<std::optional<std::string>> read_opt_string_json(TextReader& r) { return read_opt<std::string>(r, read_string_json); }
ReadResult<std::optional<bool>> read_opt_bool_json(TextReader& r) { return read_opt<bool>(r, read_bool_json); }
ReadResult<std::optional<double>> read_opt_f64_json(TextReader& r) { return read_opt<double>(r, read_f64_json); }
ReadResult<std::optional<float>> read_opt_f32_json(TextReader& r) { return read_opt<float>(r, read_f32_json); }
ReadResult<std::optional<std::int64_t>> read_opt_i64_json(TextReader& r) { return read_opt<std::int64_t>(r, read_i64_json); }
// Uses the usize reader, so its errors say usize although the range is that of u64.
ReadResult<std::optional<std::uint64_t>> read_opt_u64_json(TextReader& r) { return read_opt<std::uint64_t>(r, read_usize_json); }

namespace {
// Starts after the opening bracket and stops in front of the closing one. The caller handles the
// nesting budget and both brackets, as read_f32_list_json does.
template <class T, class F>
ReadResult<std::vector<T>> collect_list(TextReader& r, F&& elem) {
  std::vector<T> out;
  SeqAccess seq;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    auto v = elem(r);
    if (!v) return fail(std::move(v.error()));
    out.push_back(std::move(*v));
  }
}
}  // namespace

ReadResult<std::vector<float>> collect_f32_list_json(TextReader& r) { return collect_list<float>(r, read_f32_json); }
ReadResult<std::vector<std::string>> collect_string_list_json(TextReader& r) {
  return collect_list<std::string>(r, read_string_json);
}

ReadResult<std::vector<float>> read_f32_list_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return fail(r.peek_invalid_type("a sequence"));
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  r.eat();
  auto ret = collect_f32_list_json(r);
  r.leave();
  auto end = end_seq(r);
  // end_seq has run even if an element failed, so its result may just be a consequence of that.
  // The element's error is therefore returned first.
  if (!ret) return fail(r.fix(std::move(ret.error())));
  if (!end) return fail(std::move(end.error()));
  return ret;
}

ReadResult<std::optional<std::vector<float>>> read_opt_f32_list_json(TextReader& r) {
  return read_opt<std::vector<float>>(r, read_f32_list_json);
}

// The reader must stand at the key's opening quote. The colon after the key is left unread.
ReadResult<std::string> read_map_key_string_json(TextReader& r) {
  if (r.peek() != '"') return r.fail_peek("key must be a string");
  r.eat();
  return r.parse_string_body();
}

ReadStatus read_unit_variant_value_json(TextReader& r) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 'n') {
    r.eat();
    return r.parse_ident("ull");
  }
  return fail(r.peek_invalid_type("unit"));
}

namespace {
// An empty optional means the list has ended. For element types that are optional themselves the
// two levels differ: [null] gives first a filled outer optional with an empty inner one, then an
// empty outer one.
template <class T, class F>
ReadResult<std::optional<T>> next_element(TextReader& r, SeqAccess& seq, F&& f) {
  auto more = seq.has_next(r);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::optional<T>{};
  auto v = f(r);
  if (!v) return fail(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}
}  // namespace

ReadResult<std::optional<std::string>> read_next_element_string_json(TextReader& r, SeqAccess& s) {
  return next_element<std::string>(r, s, read_string_json);
}
ReadResult<std::optional<bool>> read_next_element_bool_json(TextReader& r, SeqAccess& s) {
  return next_element<bool>(r, s, read_bool_json);
}
ReadResult<std::optional<double>> read_next_element_f64_json(TextReader& r, SeqAccess& s) {
  return next_element<double>(r, s, read_f64_json);
}
ReadResult<std::optional<float>> read_next_element_f32_json(TextReader& r, SeqAccess& s) {
  return next_element<float>(r, s, read_f32_json);
}
ReadResult<std::optional<std::int64_t>> read_next_element_i64_json(TextReader& r, SeqAccess& s) {
  return next_element<std::int64_t>(r, s, read_i64_json);
}
ReadResult<std::optional<std::uint64_t>> read_next_element_u64_json(TextReader& r, SeqAccess& s) {
  return next_element<std::uint64_t>(r, s, read_u64_json);
}
ReadResult<std::optional<std::optional<std::string>>> read_next_element_opt_string_json(TextReader& r, SeqAccess& s) {
  return next_element<std::optional<std::string>>(r, s, read_opt_string_json);
}
ReadResult<std::optional<std::optional<bool>>> read_next_element_opt_bool_json(TextReader& r, SeqAccess& s) {
  return next_element<std::optional<bool>>(r, s, read_opt_bool_json);
}
ReadResult<std::optional<std::optional<double>>> read_next_element_opt_f64_json(TextReader& r, SeqAccess& s) {
  return next_element<std::optional<double>>(r, s, read_opt_f64_json);
}
ReadResult<std::optional<std::optional<float>>> read_next_element_opt_f32_json(TextReader& r, SeqAccess& s) {
  return next_element<std::optional<float>>(r, s, read_opt_f32_json);
}
ReadResult<std::optional<std::optional<std::uint64_t>>> read_next_element_opt_u64_json(TextReader& r, SeqAccess& s) {
  return next_element<std::optional<std::uint64_t>>(r, s, read_opt_u64_json);
}
ReadResult<std::optional<std::optional<std::vector<float>>>> read_next_element_opt_f32_list_json(TextReader& r,
                                                                                                  SeqAccess& s) {
  return next_element<std::optional<std::vector<float>>>(r, s, read_opt_f32_list_json);
}

// ---- enumerations -------------------------------------------------------------------------

namespace {
// Returns the index of the name, so the order of `names` must match whatever the caller maps the
// index to. The comparison is exact, including case. The error has no position, because this
// serves both text and parsed values.
ReadResult<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return fail(unknown_variant(name, names));
}

// The variant name of the one-key object form, read as an identifier.
ReadResult<std::size_t> read_variant_identifier(TextReader& r, std::span<const std::string_view> names) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return fail(r.peek_invalid_type("variant identifier"));
  r.eat();
  auto s = r.parse_string_body();
  if (!s) return fail(std::move(s.error()));
  auto i = match_name(*s, names);
  // match_name knows nothing of the text; the position added is the one just after the closing
  // quote of the name.
  if (!i) return fail(r.fix(std::move(i.error())));
  return i;
}
}  // namespace

// Accepts a variant as "name" or as {"name": null}, and returns the index of the name in both
// cases.
ReadResult<std::size_t> read_enum_json(TextReader& r, std::span<const std::string_view> names) {
  int c = r.skip_ws();
  if (c == '{') {
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    r.eat();
    auto idx = read_variant_identifier(r, names);
    if (!idx) return idx;
    if (auto col = MapAccess::colon(r); !col) return fail(std::move(col.error()));
    if (auto u = read_unit_variant_value_json(r); !u) return fail(std::move(u.error()));
    r.leave();
    // One member is all the object form may have. A comma here, as in {"a":null,"b":null}, is
    // refused as "expected value".
    int d = r.skip_ws();
    if (d == '}') {
      r.eat();
      return idx;
    }
    if (d >= 0) return r.fail_here("expected value");
    return r.fail_here("EOF while parsing an object");
  }
  if (c == '"') return read_variant_identifier(r, names);
  if (c >= 0) return r.fail_peek("expected value");
  return r.fail_peek("EOF while parsing a value");
}

// The counterpart of read_enum_json for a parsed value, accepting the same two forms. Its errors
// carry no position.
ReadResult<std::size_t> read_enum_value(const JsonValue& v, std::span<const std::string_view> names) {
  if (v.is_string()) return match_name(v.as_string(), names);
  if (v.is_object()) {
    const auto& o = v.as_object();
    // The size is checked before begin() is dereferenced, so an empty object ends here as well.
    if (o.size() != 1) return fail(invalid_value(Unexpected::map(), "map with a single key"));
    const auto& [key, val] = *o.begin();
    auto i = match_name(key, names);
    if (!i) return i;
    if (!val.is_null()) return fail(invalid_type(Unexpected::of(val), "unit"));
    return i;
  }
  return fail(invalid_type(Unexpected::of(v), "string or map"));
}

// ---- scalar readers from parsed values -----------------------------------------------------

ReadResult<bool> read_bool_value(const JsonValue& v) {
  if (v.is_bool()) return v.as_bool();
  return fail(invalid_type(Unexpected::of(v), "a boolean"));
}

ReadResult<std::string> read_string_value(const JsonValue& v) {
  if (v.is_string()) return v.as_string();
  return fail(invalid_type(Unexpected::of(v), "a string"));
}

// For ranges that have no reader of their own: `max` is the largest value accepted, and `expected`
// names it in the error.
ReadResult<std::uint64_t> read_unsigned_value(const JsonValue& v, std::uint64_t max, std::string_view expected) {
  return visit_unsigned<std::uint64_t>(v, max, expected);
}
ReadResult<std::uint8_t> read_u8_value(const JsonValue& v) { return visit_unsigned<std::uint8_t>(v, 255, "u8"); }
ReadResult<std::uint16_t> read_u16_value(const JsonValue& v) { return visit_unsigned<std::uint16_t>(v, 65535, "u16"); }
ReadResult<std::uint32_t> read_u32_value(const JsonValue& v) { return visit_unsigned<std::uint32_t>(v, 4294967295ull, "u32"); }
ReadResult<std::uint64_t> read_u64_value(const JsonValue& v) {
  return visit_unsigned<std::uint64_t>(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}
ReadResult<std::uint64_t> read_usize_value(const JsonValue& v) {
  return visit_unsigned<std::uint64_t>(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}
ReadResult<std::int32_t> read_i32_value(const JsonValue& v) {
  return visit_signed<std::int32_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
}
ReadResult<std::int64_t> read_i64_value(const JsonValue& v) {
  return visit_signed<std::int64_t>(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}
ReadResult<double> read_f64_value(const JsonValue& v) {
  if (v.is_number()) return v.number_as_f64();
  return fail(invalid_type(Unexpected::of(v), "f64"));
}
ReadResult<float> read_f32_value(const JsonValue& v) {
  if (v.is_number()) return narrow_to_f32(v.number_as_f64());
  return fail(invalid_type(Unexpected::of(v), "f32"));
}

// Null gives an empty optional, and any other kind must be a string. A missing member is not
// handled here; there has to be a value to pass.
ReadResult<std::optional<std::string>> read_opt_string_value_ref(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string_value(v);
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}
ReadResult<std::optional<double>> read_opt_f64_value_ref(const JsonValue& v) {
  if (v.is_null()) return std::optional<double>{};
  auto s = read_f64_value(v);
  if (!s) return fail(std::move(s.error()));
  return std::optional<double>(*s);
}
ReadResult<std::optional<float>> read_opt_f32_value_ref(const JsonValue& v) {
  if (v.is_null()) return std::optional<float>{};
  auto s = read_f32_value(v);
  if (!s) return fail(std::move(s.error()));
  return std::optional<float>(*s);
}
// Read as usize, so errors name that type, as with read_opt_u64_json.
ReadResult<std::optional<std::uint64_t>> read_opt_u64_value_ref(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  auto s = read_usize_value(v);
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::uint64_t>(*s);
}
ReadResult<std::int64_t> read_map_value_i64(const JsonValue& v) { return read_i64_value(v); }
ReadResult<std::uint64_t> read_map_value_u64(const JsonValue& v) { return read_u64_value(v); }
ReadResult<std::optional<std::int64_t>> read_map_value_opt_i64(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  auto s = read_i64_value(v);
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::int64_t>(*s);
}
ReadResult<std::optional<std::uint64_t>> read_map_value_opt_u64(const JsonValue& v) { return read_opt_u64_value_ref(v); }

// The first element that is not a string fails the whole list, and the strings collected before it
// are dropped. Null is refused too, as the elements are not optional.
ReadResult<std::vector<std::string>> collect_string_list_value(const JsonArray& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const auto& e : elements) {
    auto s = read_string_value(e);
    if (!s) return fail(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace qx::json
