// The fast JSON tree parser. Almost every document we parse is well formed (exchange
// replies, our own stored payloads, command arguments), so this parser assumes it: it
// keeps no positions and knows no messages, and on the first thing it does not like it
// gives up. The careful parser then reads the document again to say what is wrong and
// where. Anything accepted here yields exactly the careful parser's value: numbers are
// finished and UTF-8 is checked by the same code.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_scan.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::json::scan {

namespace {

// The first byte in [p, end) that a string cannot simply copy (quote, backslash,
// control, non-ASCII), or `end`.
inline const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  // Every x86-64 processor has SSE2; sixteen bytes per step.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: below 0x20 catches the controls and every byte >= 0x80.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                             _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    if (std::uint64_t special = special_bytes(load_le64(p))) return p + first_flagged(special);
    p += 8;
  }
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

class FastParser {
 public:
  bool parse(std::string_view text, std::size_t& pos, int depth_budget, JsonValue& out) {
    p_ = text.data() + pos;
    end_ = text.data() + text.size();
    // Never deeper than the hints reach; a larger budget only sends text to the careful parser.
    budget_ = std::min(depth_budget, TextReader::kNestingBudget);
    members_.clear();
    bool ok = root(out);
    if (ok) pos = static_cast<std::size_t>(p_ - text.data());
    release_scratch();
    return ok;
  }

 private:
  bool skip_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++p_;
      else return true;
    }
    return false;  // nothing left
  }

  bool root(JsonValue& out) {
    if (!skip_ws()) return false;
    switch (*p_) {
      case '[': {
        JsonArray a;
        if (!array(a, 0)) return false;
        out.emplace_array(std::move(a));
        return true;
      }
      case '{': {
        JsonObject o;
        if (!object(o, 0)) return false;
        out.emplace_object(std::move(o));
        return true;
      }
      default: return scalar(out);
    }
  }

  // A string, number or literal (the next byte is not white space).
  bool scalar(JsonValue& out) {
    switch (*p_) {
      case '"': ++p_; return string(out.emplace_string());
      case 't':
        if (end_ - p_ < 4 || std::memcmp(p_, "true", 4) != 0) return false;
        p_ += 4;
        out.set_bool(true);
        return true;
      case 'f':
        if (end_ - p_ < 5 || std::memcmp(p_, "false", 5) != 0) return false;
        p_ += 5;
        out.set_bool(false);
        return true;
      case 'n':
        if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return false;
        p_ += 4;
        out = JsonValue();
        return true;
      default: return number(out);
    }
  }

  // The string after its opening quote, into the empty `out`.
  bool string(std::string& out) {
    const char* q = find_special(p_, end_);
    if (q == end_) return false;
    if (*q == '"') {
      out.append(p_, static_cast<std::size_t>(q - p_));
      p_ = q + 1;
      return true;
    }
    return string_slow(out, q);
  }

  // Escapes, non-ASCII text or controls from `q` on; the bytes before it are plain.
  bool string_slow(std::string& out, const char* q) {
    const char* run = p_;
    for (;;) {
      if (q == end_) return false;
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out.append(run, q);
        p_ = q + 1;
        return true;
      }
      if (c == '\\') {
        out.append(run, q);
        ++q;
        if (q == end_) return false;
        const char e = *q++;
        if (e == 'u') {
          std::uint32_t cp = 0;
          if (!hex4(q, cp)) return false;
          std::size_t taken = 0;
          unicode::append_utf8(out, scan::escaped_code_point(cp, q, end_, taken));
          q += taken;
        } else if (!scan::append_simple_escape(out, e)) {
          return false;
        }
        run = q;
      } else if (c < 0x20) {
        return false;
      } else {
        std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                        reinterpret_cast<const unsigned char*>(end_));
        if (len == 0) return false;
        q += len;
      }
      q = find_special(q, end_);
    }
  }

  bool hex4(const char*& q, std::uint32_t& cp) {
    if (end_ - q < 4) return false;
    int a = hex_digit(q[0]), b = hex_digit(q[1]), c = hex_digit(q[2]), d = hex_digit(q[3]);
    if ((a | b | c | d) < 0) return false;
    cp = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
    q += 4;
    return true;
  }

  bool number(JsonValue& out) {
    NumberParts n;
    const char* q = p_;
    n.start = q;
    if (*q == '-') {
      n.negative = true;
      ++q;
      if (q == end_) return false;
    }
    const char* int_start = q;
    if (*q == '0') {
      ++q;
      if (q < end_ && is_digit(*q)) return false;
    } else if (*q >= '1' && *q <= '9') {
      ++q;
      while (q < end_ && is_digit(*q)) ++q;
    } else {
      return false;
    }
    const char* int_end = q;
    const char* frac_start = q;
    const char* frac_end = q;
    if (q < end_ && *q == '.') {
      n.is_float = true;
      frac_start = ++q;
      while (q < end_ && is_digit(*q)) ++q;
      if (q == frac_start) return false;
      frac_end = q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      n.is_float = true;
      ++q;
      bool exp_neg = false;
      if (q < end_ && (*q == '+' || *q == '-')) {
        exp_neg = *q == '-';
        ++q;
      }
      if (q == end_ || !is_digit(*q)) return false;
      long long ev = 0;
      for (; q < end_ && is_digit(*q); ++q)
        if (ev < 100000000) ev = ev * 10 + (*q - '0');
      n.exp10 = exp_neg ? -ev : ev;
    }
    n.end = q;

    const auto int_digits = int_end - int_start;
    const auto frac_digits = frac_end - frac_start;
    if (int_digits + frac_digits <= 19) {
      // Nineteen digits always fit into 64 bits.
      std::uint64_t m = 0;
      for (const char* d = int_start; d < int_end; ++d) m = m * 10 + static_cast<unsigned>(*d - '0');
      for (const char* d = frac_start; d < frac_end; ++d) m = m * 10 + static_cast<unsigned>(*d - '0');
      n.mant = m;
      n.frac_digits = static_cast<int>(frac_digits);
    } else {
      // Stop at the first digit that does not fit, as the careful parser does.
      std::uint64_t m = 0;
      auto take = [&](const char* d, const char* e, int* counted) {
        for (; d < e && !n.overflow; ++d) {
          unsigned v = static_cast<unsigned>(*d - '0');
          if (m > (UINT64_MAX - v) / 10) {
            n.overflow = true;
          } else {
            m = m * 10 + v;
            if (counted) ++*counted;
          }
        }
      };
      take(int_start, int_end, nullptr);
      take(frac_start, frac_end, &n.frac_digits);
      n.mant = m;
    }
    if (!number_value(n, out)) return false;
    p_ = q;
    return true;
  }

  // One array element (the next byte is not white space), appended to `out`. Nested
  // containers are built aside and moved in whole.
  bool element(JsonArray& out, int depth) {
    switch (*p_) {
      case '[': {
        JsonArray a;
        if (!array(a, depth)) return false;
        out.emplace_back(std::move(a));
        return true;
      }
      case '{': {
        JsonObject o;
        if (!object(o, depth)) return false;
        out.emplace_back(std::move(o));
        return true;
      }
      default: return scalar(out.emplace_back());
    }
  }

  // Elements go straight into the array. Sibling arrays tend to have one length (a
  // row of candles after another), so the last length at this depth sizes the next.
  bool array(JsonArray& out, int depth) {
    if (++depth >= budget_) return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    std::uint32_t& hint = length_hint_[static_cast<std::size_t>(depth)];
    out.reserve(hint ? std::min<std::size_t>(hint, kMaxHint) : kFirstGuess);
    for (;;) {
      if (out.size() == out.capacity() && out.size() >= kCountFrom) reserve_the_rest(out);
      if (!element(out, depth)) return false;
      if (!skip_ws()) return false;
      char c = *p_++;
      if (c == ',') {
        if (!skip_ws()) return false;
        continue;
      }
      if (c == ']') break;
      return false;
    }
    hint = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), kMaxHint));
    return true;
  }

  bool object(JsonObject& out, int depth) {
    if (++depth >= budget_) return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    const std::size_t base = members_.size();
    std::uint64_t shape = 0;
    for (;;) {
      if (*p_ != '"') return false;
      ++p_;
      const std::size_t at = members_.size();
      const char* raw = p_;
      if (!string(members_.emplace_back().first)) return false;
      // A cheap fingerprint of the key sequence to find its sorted order again, from
      // the key's text as written (length, first and last byte): equal keys written
      // alike match, and every match is checked key by key anyway.
      const auto len = static_cast<std::uint64_t>(p_ - 1 - raw);
      std::uint64_t k = len;
      if (len)
        k = k << 16 | static_cast<std::uint64_t>(static_cast<unsigned char>(raw[0])) << 8 |
            static_cast<unsigned char>(p_[-2]);
      shape = (shape ^ k) * kHashMul;
      if (!skip_ws() || *p_ != ':') return false;
      ++p_;
      if (!skip_ws()) return false;
      switch (*p_) {
        case '[': {
          JsonArray a;
          if (!array(a, depth)) return false;
          members_[at].second.emplace_array(std::move(a));
          break;
        }
        case '{': {
          JsonObject o;
          if (!object(o, depth)) return false;
          members_[at].second.emplace_object(std::move(o));
          break;
        }
        default:
          if (!scalar(members_[at].second)) return false;
      }
      if (!skip_ws()) return false;
      char c = *p_++;
      if (c == ',') {
        if (!skip_ws()) return false;
        continue;
      }
      if (c == '}') break;
      return false;
    }
    JsonObject::Member* first = members_.data() + base;
    const std::size_t n = members_.size() - base;
    out = sorted(first, n, shape);
    members_.resize(base);
    return true;
  }

  // A long array takes room for the rest of its elements at once, counted in the text,
  // rather than doubling: doubling leaves up to half of its slots unused, and every
  // move holds the old block and the new one at once, which for a call of many small
  // values is hundreds of MB.
  void reserve_the_rest(JsonArray& out) {
    std::size_t rest = 0;
    if (count_elements(p_, rest)) out.reserve(out.size() + rest);
  }

  // The elements from `q`, where one starts, to the bracket that closes their array:
  // the commas outside nested values and strings, and one. False when the text ends
  // first (the parse is about to fail anyway).
  bool count_elements(const char* q, std::size_t& n) const {
    std::size_t depth = 0;
    n = 1;
    while (q < end_) {
      switch (*q++) {
        case '"':
          while (q < end_ && *q != '"') q += *q == '\\' && end_ - q > 1 ? 2 : 1;
          if (q < end_) ++q;
          break;
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (depth == 0) return true;
          --depth;
          break;
        case ',':
          if (depth == 0) ++n;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // The members in ascending key order, the last of equal keys kept.
  JsonObject sorted(JsonObject::Member* first, std::size_t n, std::uint64_t shape) {
    // Replies repeat a few key sequences object after object: their orders are kept.
    for (const Shape& s : shapes_) {
      if (s.hash != shape || s.keys.size() != n) continue;
      bool same = true;
      for (std::size_t i = 0; same && i < n; ++i) same = first[i].first == s.keys[i];
      if (same) return JsonObject::from_unique_order(first, s.order);
    }
    if (!JsonObject::key_order(first, n, order_)) return JsonObject::from_order(first, order_);
    if (n > 1 && n <= kShapeKeys) {
      if (shapes_.size() < kShapes) shapes_.emplace_back();
      Shape& s = shapes_[next_shape_++ % shapes_.size()];
      s.hash = shape;
      s.keys.clear();
      for (std::size_t i = 0; i < n; ++i) s.keys.push_back(first[i].first);
      s.order = order_;
    }
    return JsonObject::from_unique_order(first, order_);
  }

  // The member scratch outlives one document so that small messages allocate nothing
  // for it, but a huge document's scratch is not kept.
  void release_scratch() {
    members_.clear();
    if (members_.capacity() > kKeptScratch) std::vector<JsonObject::Member>().swap(members_);
  }

  static constexpr std::size_t kKeptScratch = 1024;
  static constexpr std::size_t kMaxHint = 64;
  static constexpr std::size_t kFirstGuess = 4;
  // Arrays that reach this length count the rest of their elements: past what exchange
  // replies hold, where doubling costs MBs; below it, the count would cost more time
  // than the doubling costs memory.
  static constexpr std::size_t kCountFrom = 1u << 16;
  static constexpr std::size_t kShapes = 8;
  static constexpr std::size_t kShapeKeys = 64;

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  int budget_ = 0;
  // Array lengths last seen at each depth, capped: an unusual sibling wastes at most
  // kMaxHint slots.
  std::uint32_t length_hint_[TextReader::kNestingBudget + 1] = {};
  std::vector<JsonObject::Member> members_;
  struct Shape {
    std::uint64_t hash = 0;
    std::vector<std::string> keys;  // a key sequence as met in the text
    std::vector<std::uint32_t> order;
  };
  std::vector<Shape> shapes_;  // unique keys only: an order with repeats depends on which repeat
  std::size_t next_shape_ = 0;
  std::vector<std::uint32_t> order_;
};

}  // namespace

bool fast_value(std::string_view text, std::size_t& pos, int depth_budget, JsonValue& out) {
  thread_local FastParser parser;
  return parser.parse(text, pos, depth_budget, out);
}

}  // namespace qx::json::scan
