/*
 * Writes JSON text onto the end of a std::string, and sets the same kinds of members on an
 * ObjectBuilder as JsonValue trees. A whole tree goes through TextSink, which sizes the string
 * from text_estimate, writes through raw pointers and cuts the string to length in finish().
 * Single fields go through ObjectWriter::member, which writes the comma, key and colon and hands
 * back the string for the value; the code around it writes the braces. Both text paths share the
 * number layout and the escape rules, so a change there shows in both.
 */
#include "qx/model/json_write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_scan.hpp"

namespace qx::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ---- raw writers: each fills a buffer the caller made room for ----------------

// The longest text of one number.
constexpr std::size_t kNumberRoom = 40;

// The result's error code is not looked at because 24 characters are enough: the largest unsigned
// value has 20 digits, and the smallest signed one has 19 and a sign. No terminating zero is
// written.
char* put_u64(char* p, std::uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }
char* put_i64(char* p, std::int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// Lays out shortest round-trip digits by the number rule: fixed notation when the
// decimal exponent lies in [lo, hi], exponent form otherwise. `sci` is to_chars'
// shortest scientific form: "-d.ddde+XX" or "de-XX".
char* layout_number(char* p, const char* sci, const char* sci_end, int lo, int hi) {
  // The sign goes out first, so everything below deals with the magnitude alone.
  if (*sci == '-') {
    *p++ = '-';
    ++sci;
  }
  // Holds the significant digits without the point; a double's shortest form has at most 17.
  char digits[32];
  std::size_t nd = 1;
  digits[0] = sci[0];
  const char* e = sci + 1;
  // A single digit comes without a point, as in "1e+20"; then e already stands on the 'e'.
  if (*e == '.') {
    const char* frac = e + 1;
    e = frac;
    while (*e != 'e') ++e;
    std::memcpy(digits + 1, frac, static_cast<std::size_t>(e - frac));
    nd += static_cast<std::size_t>(e - frac);
  }
  int exp = 0;
  // The exponent's digits start after the 'e' and its sign: "1.25e-07" gives digits 125, nd 3 and
  // exp -7.
  for (const char* x = e + 2; x < sci_end; ++x) exp = exp * 10 + (*x - '0');
  if (e[1] == '-') exp = -exp;
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // to_chars gives none, but be safe
  if (nd == 1 && digits[0] == '0') {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  if (exp >= lo && exp <= hi) {
    const int n = static_cast<int>(nd);
    // All digits lie before the point: 1500 arrives as "1.5e+03", so n is 2, exp is 3, two zeros
    // are added and ".0" keeps it readable as a float: "1500.0".
    if (exp >= n - 1) {
      std::memcpy(p, digits, nd);
      p += nd;
      std::memset(p, '0', static_cast<std::size_t>(exp - n + 1));
      p += exp - n + 1;
      *p++ = '.';
      *p++ = '0';
    } else if (exp >= 0) {
      // The point falls inside the digits: "1.25e+01" has exp 1, so two digits go before it,
      // giving "12.5".
      const auto whole = static_cast<std::size_t>(exp + 1);
      std::memcpy(p, digits, whole);
      p += whole;
      *p++ = '.';
      std::memcpy(p, digits + whole, nd - whole);
      p += nd - whole;
    } else {
      *p++ = '0';
      *p++ = '.';
      // The zeros between the point and the first digit: "1.25e-03" has exp -3 and needs two,
      // giving "0.00125".
      std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
      p += -exp - 1;
      std::memcpy(p, digits, nd);
      p += nd;
    }
    return p;
  }
  *p++ = digits[0];
  // A lone digit takes no point, and the exponent loses its leading zero: "1e-07" comes out as
  // "1e-7".
  if (nd > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, nd - 1);
    p += nd - 1;
  }
  *p++ = 'e';
  *p++ = exp < 0 ? '-' : '+';
  return std::to_chars(p, p + 8, exp < 0 ? -exp : exp).ptr;
}

// Formats in the type F itself, because the shortest digits differ by type: 0.1f gives "1e-01"
// here, but would give 0.10000000149011612 once widened to double.
template <class F>
char* put_float(char* p, F v, int lo, int hi) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  // This holds for negative zero too, so the sign bit decides which text keeps the value intact.
  if (v == 0) {
    if (std::signbit(v)) {
      std::memcpy(p, "-0.0", 4);
      return p + 4;
    }
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  char sci[kNumberRoom];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout_number(p, sci, r.ptr, lo, hi);
}

char* put_f64(char* p, double v) { return put_float(p, v, -5, 15); }
char* put_f32(char* p, float v) { return put_float(p, v, -6, 12); }

// The escape of a byte that needs one: at most six bytes.
char* put_escape(char* p, unsigned char c) {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case 0x08: *p++ = 'b'; break;
    case 0x09: *p++ = 't'; break;
    case 0x0A: *p++ = 'n'; break;
    case 0x0C: *p++ = 'f'; break;
    case 0x0D: *p++ = 'r'; break;
    default:
      p[0] = 'u';
      p[1] = '0';
      p[2] = '0';
      p[3] = kHex[c >> 4];
      p[4] = kHex[c & 15];
      p += 5;
  }
  return p;
}

// Flags (the high bit of a byte) for the bytes of a word that need an escape; the
// lowest flag is exact, so it marks the first such byte.
inline std::uint64_t escape_flags(std::uint64_t w) {
  // The XOR turns a matching byte into zero, and subtracting one from zero sets its high bit; the
  // "& ~" terms drop bytes whose high bit was set before. A borrow can wrongly flag a later byte,
  // such as a space right after a control, but only above a true flag. So zero against non-zero is
  // exact too.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  std::uint64_t q = w ^ (ones * '"');
  std::uint64_t b = w ^ (ones * '\\');
  return (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w)) & high;
}

// memcpy makes the unaligned read legal. Byte order does not matter for this load and load32,
// since their words are only tested as a whole and copied back; find_escape needs a position and
// uses load_le64.
inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The first byte in [p, end) that needs an escape (quote, backslash, control), or end.
const char* find_escape(const char* p, const char* end) {
#if defined(__SSE2__)
  // Every x86-64 processor has SSE2; sixteen bytes per step.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    // An unaligned load; the loop condition keeps all sixteen bytes inside the range.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1F: the minimum of the two is v itself.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    // The mask has one bit per byte, lowest bit for the first, so 0x0020 means p + 5. The test for
    // zero must come first, because __builtin_ctz is undefined for zero.
    if (int mask = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // After the SSE2 loop fewer than sixteen bytes are left, so this runs at most once; without SSE2
  // it does the bulk of the work.
  while (end - p >= 8) {
    if (std::uint64_t flags = escape_flags(scan::load_le64(p))) return p + scan::first_flagged(flags);
    p += 8;
  }
  for (; p < end; ++p) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would pass
    // as controls, which would break UTF-8 text.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return p;
  }
  return end;
}

// Bytes that need an escape inside a JSON string: quote, backslash and controls. Bytes,
// not bools, so the short-string check can or three lookups without branching.
constexpr auto kEscape = [] {
  // The same set of bytes as in escape_flags and find_escape. The three must change together, or a
  // byte would be escaped in strings of some lengths and not in others.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

// Copies up to 32 bytes that need no escape with overlapping whole words, reading only
// the string's own bytes; false (nothing copied) when any byte needs an escape.
[[gnu::always_inline]] inline bool copy_plain(char* out, const char* s, std::size_t n) {
  // Needs n of at most 32 and n writable bytes at out. Every branch loads and tests all its words
  // before it stores the first.
  if (n < 4) {
    // First, middle and last byte cover up to three.
    if (n == 0) return true;
    // For n = 1 all three indexes are 0, for n = 2 they are 0, 1, 1, and for n = 3 they are 0, 1,
    // 2.
    const char a = s[0], b = s[n / 2], c = s[n - 1];
    if (kEscape[static_cast<unsigned char>(a)] | kEscape[static_cast<unsigned char>(b)] |
        kEscape[static_cast<unsigned char>(c)])
      return false;
    out[0] = a;
    out[n / 2] = b;
    out[n - 1] = c;
    return true;
  }
  if (n < 8) {
    // Two four-byte words that overlap: for n = 5 they cover bytes 0 to 3 and 1 to 4.
    const std::uint32_t a = load32(s), b = load32(s + n - 4);
    // Both halves are packed into one word, so one test covers them.
    if (escape_flags(a | static_cast<std::uint64_t>(b) << 32)) return false;
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
    return true;
  }
  if (n <= 16) {
    const std::uint64_t a = load64(s), b = load64(s + n - 8);
    if (escape_flags(a) | escape_flags(b)) return false;
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
    return true;
  }
  // For n = 20 the words start at 0, 8, 4 and 12 and cover bytes 0 to 19. From n = 33 on, byte 16
  // would be neither tested nor copied, hence the limit of 32.
  const std::uint64_t a = load64(s), b = load64(s + 8), c = load64(s + n - 16), d = load64(s + n - 8);
  if (escape_flags(a) | escape_flags(b) | escape_flags(c) | escape_flags(d)) return false;
  std::memcpy(out, &a, 8);
  std::memcpy(out + 8, &b, 8);
  std::memcpy(out + n - 16, &c, 8);
  std::memcpy(out + n - 8, &d, 8);
  return true;
}


// The expected length of a tree's text, to size the string once: growing it step by
// step copies and clears it each time. Numbers count at a typical length. Long arrays
// are judged by their first elements (rows of a reply are alike), so that a big tree is
// not walked twice; should the guess fall short, the string still grows by doubling.
std::size_t text_estimate(const JsonValue& v) {
  constexpr std::size_t kSample = 16;
  switch (v.kind()) {
    case JsonKind::Null:
    case JsonKind::Bool: return 5;
    case JsonKind::Unsigned:
    case JsonKind::Negative: return 14;  // a time in milliseconds
    case JsonKind::Float: return 18;
    // Counts the quotes but no escapes; a string full of escapes is longer than this.
    case JsonKind::String: return v.as_string().size() + 2;
    case JsonKind::Array: {
      const JsonArray& a = v.as_array();
      const std::size_t k = std::min(a.size(), kSample);
      std::size_t n = 0;
      for (std::size_t i = 0; i < k; ++i) n += text_estimate(a[i]) + 1;
      // A hundred elements that cost 10 each, comma included, give 160 for the first 16; then 160
      // / 16 * 84 adds 840. k cannot be zero here, since the array is longer than k.
      if (a.size() > k) n += n / k * (a.size() - k);
      return n + 2;
    }
    case JsonKind::Object: {
      std::size_t n = 2;
      // Four more per member: two quotes, the colon and a comma. Unlike arrays, objects are walked
      // in full.
      for (const auto& [k, m] : v.as_object()) n += k.size() + 4 + text_estimate(m);
      return n;
    }
  }
  return 0;
}

// Writes a whole value tree straight into the string: one bounds check per piece
// instead of one per byte, and no copy through a buffer. The string is sized for the
// expected text up front and grows by doubling should that not do.
class TextSink {
 public:
  // Text already in the string stays and writing starts behind it. Until finish() the string's
  // size runs past the written text, so nothing else may append to it in the meantime.
  TextSink(std::string& out, std::size_t expected) : out_(out), first_capacity_(out.capacity()) {
    const std::size_t at = out.size();
    // Capacity the string already has is used in full, as it costs no allocation.
    out.resize(std::max(out.capacity(), at + expected + kSlack));
    p_ = out.data() + at;
    end_ = out.data() + out.size();
  }
  // A copy would hold pointers into the same string, and growth through one sink would leave the
  // other's stale.
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Room for n more bytes; write, then commit the new end.
  char* room(std::size_t n) {
    // The pointer is good only until the next call that may grow the string, since growth can move
    // the buffer.
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void commit(char* p) { p_ = p; }
  void put(char c) { *room(1) = c; ++p_; }
  void put(const char* s, std::size_t n) {
    // s must not point into the output string: room() may move that buffer before the copy.
    std::memcpy(room(n), s, n);
    p_ += n;
  }

  // Short plain strings (most keys and values) are copied inline as a few overlapping
  // words; the rest goes the long way.
  [[gnu::always_inline]] void string(std::string_view s) {
    const std::size_t n = s.size();
    // The test for room includes both quotes. When it fails, the slow path grows the string.
    if (n <= kShortString && static_cast<std::size_t>(end_ - p_) >= n + 2) {
      char* p = p_;
      // The text goes in behind the place of the opening quote. On failure nothing was written and
      // p_ has not moved, so the slow path starts afresh.
      if (copy_plain(p + 1, s.data(), n)) {
        p[0] = '"';
        p[n + 1] = '"';
        p_ = p + n + 2;
        return;
      }
    }
    string_slow(s);
  }

  // Takes what string() could not finish: long strings, short ones with escapes, and short ones
  // that lack room. Kept out of line so that the inlined part stays small.
  [[gnu::noinline]] void string_slow(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= kShortString) {
      // Byte by byte: short strings with escapes.
      char* p = room(n * 6 + 2);
      *p++ = '"';
      // Room for the worst case, 32 * 6 + 2 = 194 bytes, was taken above, so the loop needs no
      // further checks.
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (kEscape[c]) p = put_escape(p, c);
        else *p++ = static_cast<char>(c);
      }
      *p++ = '"';
      p_ = p;
      return;
    }
    const char* p = s.data();
    const char* end = p + n;
    put('"');
    // Each turn copies a plain run and then one escape. Two escapes in a row make the run between
    // them empty, which is harmless.
    for (;;) {
      const char* q = find_escape(p, end);
      put(p, static_cast<std::size_t>(q - p));
      if (q == end) break;
      // Asks for the longest escape but commits just the bytes written, two or six.
      commit(put_escape(room(6), static_cast<unsigned char>(*q)));
      p = q + 1;
    }
    put('"');
  }

  // Cuts the string to what was written, and gives back room a poor guess left over.
  void finish() {
    // This must be the last call: before it the string still ends in filler bytes.
    out_.resize(static_cast<std::size_t>(p_ - out_.data()));
    // Capacity the caller brought is left alone if it sufficed. Otherwise, 10000 bytes of text in
    // a capacity of 25000 leave 15000 spare, more than the text itself, so the string shrinks.
    if (out_.capacity() > first_capacity_ && out_.capacity() - out_.size() > std::max(out_.size(), kKeptSpare))
      out_.shrink_to_fit();
  }

  // Recurses once per level of nesting, so stack use follows the depth of the tree.
  void value(const JsonValue& v) {
    switch (v.kind()) {
      case JsonKind::Null: put("null", 4); return;
      case JsonKind::Bool:
        if (v.as_bool()) put("true", 4);
        else put("false", 5);
        return;
      case JsonKind::Unsigned: commit(put_u64(room(kNumberRoom), v.as_u64())); return;
      case JsonKind::Negative: commit(put_i64(room(kNumberRoom), v.as_i64())); return;
      case JsonKind::Float: commit(put_f64(room(kNumberRoom), v.as_float())); return;
      case JsonKind::String: string(v.as_string()); return;
      case JsonKind::Array: {
        const JsonArray& a = v.as_array();
        put('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (i) put(',');
          value(a[i]);
        }
        put(']');
        return;
      }
      case JsonKind::Object: {
        put('{');
        bool first = true;
        for (const auto& [k, m] : v.as_object()) {
          if (!first) put(',');
          first = false;
          string(k);
          put(':');
          value(m);
        }
        put('}');
        return;
      }
    }
  }

 private:
  void grow(std::size_t n) {
    // The position is kept as an offset, because resize may move the buffer and make p_ and end_
    // stale.
    const auto at = static_cast<std::size_t>(p_ - out_.data());
    // Doubling keeps growth rare, but one large piece can win: with size 1000, 900 written and
    // 5000 asked for, the new size is 5900.
    out_.resize(std::max(out_.size() * 2, at + n));
    p_ = out_.data() + at;
    end_ = out_.data() + out_.size();
  }

  // Room beyond the expected size, so that a short string's worst case (every byte
  // escaped) rarely asks for more.
  static constexpr std::size_t kSlack = 256;
  // Must not go above 32, the most that copy_plain covers.
  static constexpr std::size_t kShortString = 32;
  // Spare room up to this size is kept even when it exceeds the text.
  static constexpr std::size_t kKeptSpare = 4096;
  std::string& out_;
  const std::size_t first_capacity_;
  // The next byte to write; end_ is one past the string's current size, and the bytes between the
  // two are filler.
  char* p_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace

// Appends through the string's own methods, so its size is right after every step, unlike in
// TextSink. s must not view out itself, as the reserve may move it.
void write_string(std::string& out, std::string_view s) {
  // Room for the common case of nothing to escape, up front.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* q = find_escape(p, end);
    out.append(p, q);
    if (q == end) break;
    char e[6];
    out.append(e, put_escape(e, static_cast<unsigned char>(*q)));
    p = q + 1;
  }
  out.push_back('"');
}

// The length write_string would add, found without writing. It relies on the same find_escape and
// put_escape, so the two agree.
std::size_t written_string_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* q = find_escape(p, end);
    if (q == end) return n;
    char e[6];
    // The escaped byte was already counted once, hence the minus one: a"b has 3 bytes, starts at 5
    // and ends at 6.
    n += static_cast<std::size_t>(put_escape(e, static_cast<unsigned char>(*q)) - e) - 1;
    p = q + 1;
  }
}

void write_u64(std::string& out, std::uint64_t v) {
  char b[kNumberRoom];
  out.append(b, put_u64(b, v));
}

void write_i64(std::string& out, std::int64_t v) {
  char b[kNumberRoom];
  out.append(b, put_i64(b, v));
}

void write_f64(std::string& out, double v) {
  char b[kNumberRoom];
  out.append(b, put_f64(b, v));
}

void write_f32(std::string& out, float v) {
  char b[kNumberRoom];
  out.append(b, put_f32(b, v));
}

std::string format_f64(double v) {
  char b[kNumberRoom];
  return std::string(b, put_f64(b, v));
}

void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

void write_json_value_text(const JsonValue& value, std::string& out) {
  TextSink sink(out, text_estimate(value));
  sink.value(value);
  sink.finish();
}

std::string to_json_text(const JsonValue& value) {
  std::string out;  // sized once by the writer
  write_json_value_text(value, out);
  return out;
}

// Takes elements that are JSON text already and joins them as they stand. The strings are used up:
// each is left empty. An empty vector gives "[]".
std::string join_json_array(std::vector<std::string>& elements) {
  std::size_t size = 2;
  for (const auto& e : elements) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (auto& e : elements) {
    // A size above 1 means that something follows the bracket. This equals "not the first element"
    // as long as elements are not empty.
    if (out.size() > 1) out += ',';
    out += e;
    // Assigning a new string frees the buffer, which clear() would keep; a large list is thus not
    // held twice in full.
    e = std::string();
  }
  out += ']';
  return out;
}

// The caller must append exactly one value to the returned string before the next call, or the
// text is no longer valid JSON. Keys are not compared, so a repeated key is written twice.
std::string& ObjectWriter::member(std::string_view key) {
  if (any_) out_.push_back(',');
  any_ = true;
  write_string(out_, key);
  out_.push_back(':');
  return out_;
}

void write_json_field_string(ObjectWriter& w, std::string_view key, std::string_view v) { write_string(w.member(key), v); }
void write_json_field_str(ObjectWriter& w, std::string_view key, std::string_view v) { write_string(w.member(key), v); }
void write_json_field_bool(ObjectWriter& w, std::string_view key, bool v) { write_bool(w.member(key), v); }
void write_json_field_u8(ObjectWriter& w, std::string_view key, std::uint8_t v) { write_u64(w.member(key), v); }
void write_json_field_u16(ObjectWriter& w, std::string_view key, std::uint16_t v) { write_u64(w.member(key), v); }
void write_json_field_u32(ObjectWriter& w, std::string_view key, std::uint32_t v) { write_u64(w.member(key), v); }
void write_json_field_u64(ObjectWriter& w, std::string_view key, std::uint64_t v) { write_u64(w.member(key), v); }
void write_json_field_i64(ObjectWriter& w, std::string_view key, std::int64_t v) { write_i64(w.member(key), v); }
void write_json_field_f64(ObjectWriter& w, std::string_view key, double v) { write_f64(w.member(key), v); }
void write_json_field_f32(ObjectWriter& w, std::string_view key, float v) { write_f32(w.member(key), v); }

namespace {
// An absent value is written as null; the key is there either way.
template <class T, class F>
void write_opt(ObjectWriter& w, std::string_view key, const std::optional<T>& v, F&& f) {
  auto& out = w.member(key);
  if (v) f(out, *v);
  else out.append("null");
}
}  // namespace

void write_json_field_opt_string(ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  write_opt(w, key, v, [](std::string& o, const std::string& s) { write_string(o, s); });
}
void write_json_field_opt_bool(ObjectWriter& w, std::string_view key, const std::optional<bool>& v) {
  write_opt(w, key, v, [](std::string& o, bool b) { write_bool(o, b); });
}
void write_json_field_opt_u8(ObjectWriter& w, std::string_view key, const std::optional<std::uint8_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint8_t x) { write_u64(o, x); });
}
void write_json_field_opt_u32(ObjectWriter& w, std::string_view key, const std::optional<std::uint32_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint32_t x) { write_u64(o, x); });
}
void write_json_field_opt_u64(ObjectWriter& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::uint64_t x) { write_u64(o, x); });
}
void write_json_field_opt_i64(ObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
  write_opt(w, key, v, [](std::string& o, std::int64_t x) { write_i64(o, x); });
}
void write_json_field_opt_f64(ObjectWriter& w, std::string_view key, const std::optional<double>& v) {
  write_opt(w, key, v, [](std::string& o, double x) { write_f64(o, x); });
}
void write_json_field_opt_f32(ObjectWriter& w, std::string_view key, const std::optional<float>& v) {
  write_opt(w, key, v, [](std::string& o, float x) { write_f32(o, x); });
}

void write_json_field_string_list(ObjectWriter& w, std::string_view key, const std::vector<std::string>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    write_string(out, v[i]);
  }
  out.push_back(']');
}

// A std::set iterates in sorted order, so equal sets give equal text.
void write_json_field_string_set(ObjectWriter& w, std::string_view key, const std::set<std::string>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  bool first = true;
  for (const auto& s : v) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, s);
  }
  out.push_back(']');
}

void write_json_field_number_map(ObjectWriter& w, std::string_view key, const std::map<std::string, double>& v) {
  auto& out = w.member(key);
  out.push_back('{');
  // The nested object needs its own writer: w has already written a member, so its first key here
  // would get a comma.
  ObjectWriter inner(out);
  for (const auto& [k, x] : v) write_json_map_entry_f64(inner, k, x);
  out.push_back('}');
}

// Absent gives null and an empty list gives []; a non-finite float becomes null in its own place.
void write_json_field_opt_f32_list(ObjectWriter& w, std::string_view key, const std::optional<std::vector<float>>& v) {
  auto& out = w.member(key);
  if (!v) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (i) out.push_back(',');
    write_f32(out, (*v)[i]);
  }
  out.push_back(']');
}

void write_json_field_point_pair_list(ObjectWriter& w, std::string_view key,
                                      const std::vector<std::pair<double, double>>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    write_f64(out, v[i].first);
    out.push_back(',');
    write_f64(out, v[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

// The first of each pair stays an integer without ".0": the pair 1700 and 2.5 becomes [1700,2.5].
void write_json_field_time_value_pair_list(ObjectWriter& w, std::string_view key,
                                           const std::vector<std::pair<std::int64_t, double>>& v) {
  auto& out = w.member(key);
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    write_i64(out, v[i].first);
    out.push_back(',');
    write_f64(out, v[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

void write_json_field_json_value(ObjectWriter& w, std::string_view key, const JsonValue& v) {
  // The sink keeps what w has written and cuts the string to its text at the end, so further
  // members can follow.
  write_json_value_text(v, w.member(key));
}

void write_json_field_opt_json_value(ObjectWriter& w, std::string_view key, const std::optional<JsonValue>& v) {
  auto& out = w.member(key);
  if (v) write_json_value_text(*v, out);
  else out.append("null");
}

void write_json_map_entry_f64(ObjectWriter& w, std::string_view key, double v) { write_f64(w.member(key), v); }

// The order of an unordered_map is unspecified, so equal maps may give different text, unlike
// write_json_field_number_map.
void write_number_map_json(const std::unordered_map<std::string, double>& map, std::string& out) {
  out.push_back('{');
  ObjectWriter w(out);
  for (const auto& [k, v] : map) write_json_map_entry_f64(w, k, v);
  out.push_back('}');
}

// The float is widened here, so a tree gets 0.10000000149011612 for 0.1f, where write_f32 would
// write 0.1.
JsonValue f32_to_value(float v) {
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue::from_f64(static_cast<double>(v));
}

void write_json_value_field_string(ObjectBuilder& b, std::string_view key, std::string_view v) { b.set(key, JsonValue(v)); }
void write_json_value_field_static_str(ObjectBuilder& b, std::string_view key, std::string_view v) { b.set(key, JsonValue(v)); }
void write_json_value_field_bool(ObjectBuilder& b, std::string_view key, bool v) { b.set(key, JsonValue(v)); }
void write_json_value_field_u32(ObjectBuilder& b, std::string_view key, std::uint32_t v) { b.set(key, JsonValue::from_u64(v)); }
void write_json_value_field_u64(ObjectBuilder& b, std::string_view key, std::uint64_t v) { b.set(key, JsonValue::from_u64(v)); }
void write_json_value_field_i64(ObjectBuilder& b, std::string_view key, std::int64_t v) { b.set(key, JsonValue::from_i64(v)); }
void write_json_value_field_f64(ObjectBuilder& b, std::string_view key, double v) { b.set(key, JsonValue::from_f64(v)); }
void write_json_value_field_f32(ObjectBuilder& b, std::string_view key, float v) { b.set(key, f32_to_value(v)); }
// An absent value still sets the key, with a default JsonValue; the other optional setters do the
// same.
void write_json_value_field_opt_string(ObjectBuilder& b, std::string_view key, const std::optional<std::string>& v) {
  b.set(key, v ? JsonValue(*v) : JsonValue());
}
void write_json_value_field_opt_bool(ObjectBuilder& b, std::string_view key, const std::optional<bool>& v) {
  b.set(key, v ? JsonValue(*v) : JsonValue());
}
void write_json_value_field_opt_u64(ObjectBuilder& b, std::string_view key, const std::optional<std::uint64_t>& v) {
  b.set(key, v ? JsonValue::from_u64(*v) : JsonValue());
}
void write_json_value_field_opt_f64(ObjectBuilder& b, std::string_view key, const std::optional<double>& v) {
  b.set(key, v ? JsonValue::from_f64(*v) : JsonValue());
}
void write_json_value_field_opt_f32(ObjectBuilder& b, std::string_view key, const std::optional<float>& v) {
  b.set(key, v ? f32_to_value(*v) : JsonValue());
}
void write_json_value_field_number_map(ObjectBuilder& b, std::string_view key, const std::map<std::string, double>& v) {
  JsonObject o;
  for (const auto& [k, x] : v) o.insert_or_assign(k, JsonValue::from_f64(x));
  b.set(key, JsonValue(std::move(o)));
}
void write_json_value_field_opt_f32_list(ObjectBuilder& b, std::string_view key,
                                         const std::optional<std::vector<float>>& v) {
  if (!v) {
    b.set(key, JsonValue());
    return;
  }
  JsonArray a;
  a.reserve(v->size());
  // A non-finite float turns into a default JsonValue and is not skipped, so the positions in the
  // list hold.
  for (float f : *v) a.push_back(f32_to_value(f));
  b.set(key, JsonValue(std::move(a)));
}

}  // namespace qx::json
