#pragma once
// JSON readers: a streaming text reader with exact messages and positions, scalar,
// optional, list, map and enumeration readers from text and from parsed values.
//
// Position rules (they decide the " at line L column C" the user sees):
//  - `error` reports the position of the last byte consumed (column 0 when none);
//  - `peek_error` reports the position of the next byte (or the end of the text);
//  - an error made without a position (a reader of a parsed value, a record's own
//    message) is given one by `fix` at the enclosing value, after that value's
//    closing bracket has been looked at.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qx/model/json_value.hpp"
#include "qx/model/refusal.hpp"

namespace qx::json {

struct ReadError {
  std::string message;
  std::uint32_t line = 0;    // 0: no position
  std::uint32_t column = 0;
  // The reason as one of our sentences, when it is one ("invalid timeframe '…'", a bound
  // of ours): a refusal made of it keeps the code a page words it by. Its text is
  // `message`. Shared, so that a failed read stays small to carry.
  std::shared_ptr<const Refusal> sentence;

  bool has_position() const { return line != 0; }
  // "message" or "message at line L column C".
  std::string text() const;
  // The reason without a position: our sentence, or the reader's own words.
  Refusal reason() const { return sentence ? *sentence : Refusal(message); }
  // The same with the position, when it has one and is the reader's words.
  Refusal refusal() const { return sentence ? *sentence : Refusal(text()); }
  static ReadError plain(std::string m) { return ReadError{std::move(m), 0, 0, nullptr}; }
  static ReadError of(const Refusal& why) {
    return ReadError{why.text, 0, 0, why.coded() ? std::make_shared<const Refusal>(why) : nullptr};
  }
};

template <class T>
using ReadResult = tl::expected<T, ReadError>;
using ReadStatus = tl::expected<void, ReadError>;

inline tl::unexpected<ReadError> fail(std::string message) { return tl::unexpected(ReadError::plain(std::move(message))); }
inline tl::unexpected<ReadError> fail(ReadError e) { return tl::unexpected(std::move(e)); }
// A reason that is one of our sentences, kept with its code.
inline tl::unexpected<ReadError> fail_with(const Refusal& why) { return tl::unexpected(ReadError::of(why)); }

// ---- error texts ------------------------------------------------------------

// What was found, as the type and value errors describe it.
struct Unexpected {
  std::string text;  // "null", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map"
  static Unexpected null() { return {"null"}; }
  static Unexpected boolean(bool b);
  static Unexpected unsigned_int(std::uint64_t u);
  static Unexpected signed_int(std::int64_t i);
  static Unexpected floating(double d);
  static Unexpected string(std::string_view s);
  static Unexpected sequence() { return {"sequence"}; }
  static Unexpected map() { return {"map"}; }
  static Unexpected unit_value() { return {"unit value"}; }
  static Unexpected of(const JsonValue& v);
};

std::string invalid_type(const Unexpected& found, std::string_view expected);
std::string invalid_value(const Unexpected& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string one_of(std::span<const std::string_view> names);
// "struct Name with N elements" ("with 1 element" for one field).
std::string struct_with_elements(std::string_view name, std::size_t n);

// ---- the text reader --------------------------------------------------------

namespace scan {
struct NumberParts;
}

namespace detail {
// The flag that a StopReading scope set on this thread; none outside one.
extern thread_local constinit const std::atomic<bool>* scoped_reading_stop;
}  // namespace detail

class TextReader {
 public:
  static constexpr int kNestingBudget = 128;
  // Texts up to this size are read to their end whatever a StopReading scope says: they
  // take no time worth cutting short.
  static constexpr std::size_t kStoppableFrom = 64 * 1024;

  explicit TextReader(std::string_view text)
      : text_(text), stop_(text.size() > kStoppableFrom ? detail::scoped_reading_stop : nullptr) {}

  std::string_view text() const { return text_; }
  std::size_t index() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, or -1 at the end of the text.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  // Moves to byte `i` (after a parser that read ahead on its own).
  void seek(std::size_t i) { pos_ = i; }
  // Moves to byte `i` to read a new value there with the whole nesting budget. What the
  // reader knows of the text's lines stays, so errors further on cost no more than the
  // bytes between them.
  void restart_at(std::size_t i) {
    pos_ = i;
    depth_budget_ = kNestingBudget;
  }
  // Skips space, tab, line feed and carriage return; returns the next byte or -1.
  int skip_ws();

  ReadError error(std::string message) const;       // at the last byte consumed
  ReadError peek_error(std::string message) const;  // at the next byte
  // Gives a position-less error the position of the last byte consumed.
  ReadError fix(ReadError e) const;
  tl::unexpected<ReadError> fail_here(std::string message) const { return tl::unexpected(error(std::move(message))); }
  tl::unexpected<ReadError> fail_peek(std::string message) const { return tl::unexpected(peek_error(std::move(message))); }

  // Nesting: entering an array or object takes a unit; the 128th level fails with
  // "recursion limit exceeded" at the opening bracket. Call before eating the bracket.
  ReadStatus enter();
  void leave() { ++depth_budget_; }

  // Literals after their first byte was eaten: "EOF while parsing a value" / "expected ident".
  ReadStatus parse_ident(std::string_view rest);
  // A string after its opening quote was eaten; escapes resolved, UTF-8 checked.
  ReadResult<std::string> parse_string_body();
  // The same check kept nowhere: stepping over a long text costs no copy of it.
  ReadStatus skip_string_body();
  ReadStatus parse_string_into(std::string& out);
  template <bool Keep>
  ReadStatus string_body(std::string* out);
  // Reads one number whose first byte ('-' or a digit) is next.
  ReadResult<JsonValue> parse_number();
  ReadStatus parse_number_into(JsonValue& out);

  // The error for a value of the wrong kind: reads that value (string, number,
  // literal; only the bracket of an array or object) and describes it. Already fixed.
  ReadError peek_invalid_type(std::string_view expected);

  // After a whole document: only white space may follow ("trailing characters").
  ReadStatus end();

  // Iteratively skips one well-formed value. With `count_nesting` false its arrays and
  // objects take nothing of the nesting budget (records whose ignored keys may hold
  // values of any depth); the skip stays iterative either way.
  ReadStatus skip_value(bool count_nesting = true);

  std::uint32_t depth_budget() const { return static_cast<std::uint32_t>(depth_budget_); }

  // Once `flag` is set, stepping over values and strings fails at the next one with
  // "reading stopped": a long text nobody waits for any more is left unread.
  void stop_when(const std::atomic<bool>* flag) { stop_ = flag; }
  bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

 private:
  void position_of(std::size_t i, std::uint32_t& line, std::uint32_t& column) const;

  // The steps of the string and number readers above.
  void skip_plain_ascii();
  ReadResult<std::uint32_t> parse_hex4();
  ReadStatus parse_unicode_escape(std::string& out);
  ReadStatus parse_escape(std::string& out);
  ReadStatus pass_raw_byte(unsigned char c);
  void take_digits(scan::NumberParts& parts, int& taken);
  ReadStatus scan_integer_part(scan::NumberParts& parts);
  ReadStatus scan_fraction(scan::NumberParts& parts);
  ReadStatus scan_exponent(scan::NumberParts& parts);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_budget_ = kNestingBudget;
  const std::atomic<bool>* stop_ = nullptr;
  // Where position_of counted lines to, the line there and where that line began.
  mutable std::size_t lines_counted_to_ = 0;
  mutable std::uint32_t lines_before_ = 1;
  mutable std::size_t line_start_ = 0;
};

// While one stands, every reader of a long text made on this thread stops once `flag` is
// set, as stop_when makes it (a reader made before the scope is not touched). For code
// that reads through layers which make their own readers (the checks of a call's
// arguments): the program quitting then leaves a long argument unread.
//
//   json::StopReading scope(&app.quitting_flag());
//   if (!type.reads_text(text)) ...  // "reading stopped" once the flag is set
class StopReading {
 public:
  explicit StopReading(const std::atomic<bool>* flag) : before_(detail::scoped_reading_stop) {
    detail::scoped_reading_stop = flag;
  }
  ~StopReading() { detail::scoped_reading_stop = before_; }
  StopReading(const StopReading&) = delete;
  StopReading& operator=(const StopReading&) = delete;

 private:
  const std::atomic<bool>* before_;
};

// Element and member walking inside an array or object whose bracket was eaten.
class SeqAccess {
 public:
  // True when an element follows (after its comma); false at "]" (not eaten).
  ReadResult<bool> has_next(TextReader& r);

 private:
  bool first_ = true;
};
// The closing "]" of an array whose reader took all it wanted.
ReadStatus end_seq(TextReader& r);

class MapAccess {
 public:
  // The next key (its quote and text eaten), or nullopt at "}" (not eaten).
  ReadResult<std::optional<std::string>> next_key(TextReader& r);
  // The same into `key`: true when a key was read, false at "}".
  ReadResult<bool> next_key_into(TextReader& r, std::string& key);
  // The ":" after a key.
  static ReadStatus colon(TextReader& r);

 private:
  bool first_ = true;
};
ReadStatus end_map(TextReader& r);

// ---- documents and values from text -------------------------------------------

// One value into a tree (duplicate keys: the last one wins).
ReadResult<JsonValue> read_value_json(TextReader& r);
// A whole document: one value, then only white space.
ReadResult<JsonValue> parse_json(std::string_view text);
// One value's text as it stands, checked as the tree reader would check it (the same
// errors, the nesting budget taken) but made into no tree.
ReadResult<std::string> read_value_text_json(TextReader& r);

// ---- scalar readers from text ---------------------------------------------------

ReadResult<bool> read_bool_json(TextReader& r);
ReadResult<std::string> read_string_json(TextReader& r);
ReadResult<std::uint8_t> read_u8_json(TextReader& r);
ReadResult<std::uint16_t> read_u16_json(TextReader& r);
ReadResult<std::uint32_t> read_u32_json(TextReader& r);
ReadResult<std::uint64_t> read_u64_json(TextReader& r);
ReadResult<std::uint64_t> read_usize_json(TextReader& r);
ReadResult<std::int32_t> read_i32_json(TextReader& r);
ReadResult<std::int64_t> read_i64_json(TextReader& r);
ReadResult<double> read_f64_json(TextReader& r);
ReadResult<float> read_f32_json(TextReader& r);

ReadResult<std::optional<std::string>> read_opt_string_json(TextReader& r);
ReadResult<std::optional<bool>> read_opt_bool_json(TextReader& r);
ReadResult<std::optional<double>> read_opt_f64_json(TextReader& r);
ReadResult<std::optional<float>> read_opt_f32_json(TextReader& r);
ReadResult<std::optional<std::int64_t>> read_opt_i64_json(TextReader& r);
ReadResult<std::optional<std::uint64_t>> read_opt_u64_json(TextReader& r);

// True (and "null" consumed) when the next value is null.
ReadResult<bool> read_null_if_present(TextReader& r);

ReadResult<std::vector<float>> read_f32_list_json(TextReader& r);
ReadResult<std::optional<std::vector<float>>> read_opt_f32_list_json(TextReader& r);
ReadResult<std::vector<float>> collect_f32_list_json(TextReader& r);
ReadResult<std::vector<std::string>> collect_string_list_json(TextReader& r);
// The key of a member whose opening quote is next.
ReadResult<std::string> read_map_key_string_json(TextReader& r);
// The null of an enumeration's one-key object form (expected text "unit").
ReadStatus read_unit_variant_value_json(TextReader& r);

// Next-element readers for the array form of records: nullopt at "]".
ReadResult<std::optional<std::string>> read_next_element_string_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<bool>> read_next_element_bool_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<double>> read_next_element_f64_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<float>> read_next_element_f32_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::int64_t>> read_next_element_i64_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::uint64_t>> read_next_element_u64_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<std::string>>> read_next_element_opt_string_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<bool>>> read_next_element_opt_bool_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<double>>> read_next_element_opt_f64_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<float>>> read_next_element_opt_f32_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<std::uint64_t>>> read_next_element_opt_u64_json(TextReader& r, SeqAccess& seq);
ReadResult<std::optional<std::optional<std::vector<float>>>> read_next_element_opt_f32_list_json(TextReader& r,
                                                                                                  SeqAccess& seq);

// ---- enumeration names from text and values -------------------------------------

// A unit enumeration's name: a string, or a one-key object {"NAME":null}. Returns the
// index of the name in `names`; unknown names give the unknown-variant error.
ReadResult<std::size_t> read_enum_json(TextReader& r, std::span<const std::string_view> names);
ReadResult<std::size_t> read_enum_value(const JsonValue& v, std::span<const std::string_view> names);

// ---- scalar readers from parsed values (errors carry no position) ---------------

ReadResult<bool> read_bool_value(const JsonValue& v);
ReadResult<std::string> read_string_value(const JsonValue& v);
ReadResult<std::uint64_t> read_unsigned_value(const JsonValue& v, std::uint64_t max, std::string_view expected);
ReadResult<std::uint8_t> read_u8_value(const JsonValue& v);
ReadResult<std::uint16_t> read_u16_value(const JsonValue& v);
ReadResult<std::uint32_t> read_u32_value(const JsonValue& v);
ReadResult<std::uint64_t> read_u64_value(const JsonValue& v);
ReadResult<std::uint64_t> read_usize_value(const JsonValue& v);
ReadResult<std::int32_t> read_i32_value(const JsonValue& v);
ReadResult<std::int64_t> read_i64_value(const JsonValue& v);
ReadResult<double> read_f64_value(const JsonValue& v);
ReadResult<float> read_f32_value(const JsonValue& v);

ReadResult<std::optional<std::string>> read_opt_string_value_ref(const JsonValue& v);
ReadResult<std::optional<double>> read_opt_f64_value_ref(const JsonValue& v);
ReadResult<std::optional<float>> read_opt_f32_value_ref(const JsonValue& v);
ReadResult<std::optional<std::uint64_t>> read_opt_u64_value_ref(const JsonValue& v);
ReadResult<std::int64_t> read_map_value_i64(const JsonValue& v);
ReadResult<std::uint64_t> read_map_value_u64(const JsonValue& v);
ReadResult<std::optional<std::int64_t>> read_map_value_opt_i64(const JsonValue& v);
ReadResult<std::optional<std::uint64_t>> read_map_value_opt_u64(const JsonValue& v);
ReadResult<std::vector<std::string>> collect_string_list_value(const JsonArray& elements);

// Nearest 32-bit float; beyond the 32-bit range an infinity of the same sign.
float narrow_to_f32(double d);

}  // namespace qx::json
