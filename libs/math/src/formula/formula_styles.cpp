// Output styles: modifiers, colours, marker placement, keys and band colours.

#include <algorithm>
#include <cctype>

#include "formula_ast.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::formula::detail {

// Applies one modifier to the style, changing a single field on success and none on failure, so a
// later modifier of the same sort replaces an earlier one. Colours are tried first: "#ff0000" sets
// the colour, while "Fast" is no colour and becomes the label. COLORSTICK passes that test
// unharmed, because color_name finds no entry for STICK.
Status apply_style_modifier(const Arena& arena, NodeId expr, OutputStyle& style) {
  if (auto c = parse_color(arena, expr)) {
    style.color = *c;
    return {};
  }
  const Node& n = arena[expr];
  switch (n.kind) {
    case NodeKind::Str: {
      const std::string t = trim_unicode(n.text);
      // A blank string is accepted but leaves the current label as it was.
      if (!t.empty()) style.label = first_chars(t, 24);
      return {};
    }
    case NodeKind::Ident: {
      const std::string w = upper_ascii(n.text);
      using P = model::PlotType;
      if (w == "STICK" || w == "HISTOGRAM" || w == "COLORSTICK") style.plot_type = P::Histogram;
      else if (w == "VOLSTICK") style.plot_type = P::VolumeBar;
      else if (w == "DOT" || w == "CROSSDOT" || w == "POINTDOT" || w == "CIRCLEDOT") style.plot_type = P::Dot;
      else if (w == "NODRAW" || w == "HIDDEN") style.plot_type = P::Hidden;
      else if (w == "DASHED") style.dash = std::vector<float>{5, 3};
      else if (w == "DOTLINE") style.dash = std::vector<float>{2, 3};
      else if (w == "LINETHICK1") style.width = 1.0f;
      else if (w == "LINETHICK2") style.width = 1.6f;
      else if (w == "LINETHICK3") style.width = 2.2f;
      else if (w == "LINETHICK4") style.width = 2.8f;
      else if (w == "LINETHICK5") style.width = 3.5f;
      else
        return fail_at(refusals::formula_style_modifier(unicode::excerpt(n.text)), n.line, n.column);
      return {};
    }
    case NodeKind::Call: {
      // LABEL forces its text to be a label even when it reads as a colour, as in
      // LABEL("#ff0000"). Unlike a bare string, a blank text here still overwrites the label.
      if (n.args.size() == 1 && eq_word(n.text, "LABEL")) {
        const Node& arg = arena[n.args[0]];
        if (arg.kind != NodeKind::Str) return fail_at(refusals::formula_style_label(), n.line, n.column);
        style.label = first_chars(trim_unicode(arg.text), 24);
        return {};
      }
      if (n.args.size() == 1 && eq_word(n.text, "WIDTH")) {
        // The argument may be an expression as long as it evaluates to a constant; the evaluator's
        // own error is passed on unchanged. WIDTH(10) ends as 6 and WIDTH(0.1) as 0.5.
        auto v = eval_constant_expression(arena, n.args[0]);
        if (!v) return tl::unexpected(v.error());
        // Clamp in double first: a huge constant must not be narrowed to float unchecked.
        style.width = static_cast<float>(std::clamp(*v, 0.5, 6.0));
        return {};
      }
      // LABEL or WIDTH with the wrong number of arguments is refused here too, along with unknown
      // calls.
      return fail_at(refusals::formula_style_call(unicode::excerpt(n.text)), n.line, n.column);
    }
    default:
      return fail_at(refusals::formula_style_invalid(), n.line, n.column);
  }
}

namespace {

bool all_hex(std::string_view s) {
  // The cast matters because isxdigit is undefined for negative values, which bytes of non-ASCII
  // text can have where char is signed. Empty input gives true, so callers check the length
  // themselves.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

// An empty result means the expression is not a colour, which is no error: apply_style_modifier
// goes on to try its other readings.
std::optional<std::string> parse_color(const Arena& arena, NodeId expr) {
  // COLOR(COLOR(...)) chains are bounded by the nesting limit, but walk them in a loop anyway.
  NodeId id = expr;
  for (;;) {
    const Node& n = arena[id];
    switch (n.kind) {
      case NodeKind::Str: {
        const std::string t = trim_unicode(n.text);
        const std::size_t chars = decode_utf8(t).size();
        // The accepted lengths are the hash sign plus 3, 6 or 8 digits. Equal byte and character
        // counts mean that the text is pure ASCII.
        if (!t.empty() && t[0] == '#' && (chars == 4 || chars == 7 || chars == 9) &&
            all_hex(std::string_view(t).substr(1)) && t.size() == chars) {
          return lower_ascii(t);
        }
        // The prefix match is case-sensitive and the text is returned as written, without
        // lowercasing.
        if ((chars > 3 && t.rfind("rgb(", 0) == 0) || (chars > 4 && t.rfind("rgba(", 0) == 0)) return t;
        return color_name(t);
      }
      case NodeKind::Color:
        return lower_ascii(n.text);
      case NodeKind::Ident:
        return color_name(n.text);
      case NodeKind::Call:
        if (n.args.size() == 1 && eq_word(n.text, "COLOR")) {
          // Unwraps one level and goes round again, so COLOR(COLOR("#FFF")) yields "#fff".
          id = n.args[0];
          continue;
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
}

bool marker_direction(const Arena& arena, NodeId price, std::string_view label) {
  const Node& p = arena[price];
  // A price given directly as the high or low settles the direction before the label is looked at,
  // so HIGH with the label "BUY" still returns true.
  if (p.kind == NodeKind::Ident) {
    if (eq_word(p.text, "H") || eq_word(p.text, "HIGH")) return true;
    if (eq_word(p.text, "L") || eq_word(p.text, "LOW")) return false;
  }
  const std::string u = upper_ascii(label);
  auto has = [&](std::string_view s) { return label.find(s) != std::string_view::npos; };
  auto uhas = [&](std::string_view s) { return u.find(s) != std::string::npos; };
  // The tests that return true run before their opposites, so a label holding both "SHORT" and
  // "LONG" returns true.
  if (has("\u5356") || has("\u7A7A") || has("\u9876")) return true;
  // Single letters must be the whole label; a substring search would also find S inside a word
  // such as "BASE".
  if (u == "S") return true;
  if (uhas("SELL") || uhas("SHORT")) return true;
  if (has("\u4E70") || has("\u591A") || has("\u5E95")) return false;
  if (u == "B") return false;
  if (uhas("BUY") || uhas("LONG")) return false;
  return false;
}

std::string marker_default_color(bool above) { return above ? "#ef5350" : "#26a69a"; }

}  // namespace qx::formula::detail

namespace qx::formula {

using detail::upper_ascii;

// Resolves names that start with COLOR, ignoring case, outer whitespace and underscores after the
// prefix, so "color_red" and "COLORRED" give the same result.
std::optional<std::string> color_name(std::string_view text) {
  const std::string t = upper_ascii(detail::trim_unicode(text));
  if (t.size() < 5 || t.rfind("COLOR", 0) != 0) return std::nullopt;
  std::size_t i = 5;
  while (i < t.size() && t[i] == '_') ++i;
  const std::string r = t.substr(i);
  if (r.empty()) return std::nullopt;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  auto hex = [](std::string_view s) {
    for (char c : s)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (r[0] == '#' && (r.size() == 4 || r.size() == 7) && hex(std::string_view(r).substr(1))) return lower(r);
  // Six bare digits work without a hash sign, as in COLORFF0000, but three do not. Testing this
  // before the table hides no name, since each six-letter name there has a letter outside A to F.
  if (r.size() == 6 && hex(r)) return "#" + lower(r);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"RED", "#ef5350"},    {"GREEN", "#26a69a"},  {"BLUE", "#38bdf8"},   {"CYAN", "#22d3ee"},
      {"GRAY", "#94a3b8"},   {"GREY", "#94a3b8"},   {"PINK", "#f472b6"},   {"GOLD", "#f59e0b"},
      {"LIME", "#4ade80"},   {"WHITE", "#f8fafc"},  {"LIRED", "#fb7185"},  {"YELLOW", "#facc15"},
      {"ORANGE", "#fb923c"}, {"PURPLE", "#a78bfa"}, {"LIBLUE", "#60a5fa"}, {"MAGENTA", "#ec4899"},
      {"LIGREEN", "#ec4899"},
  };
  // Names must match in full, so LIRED is not mistaken for RED.
  for (const auto& [name, color] : table)
    if (r == name) return std::string(color);
  return std::nullopt;
}

// Turns a hex colour into a translucent fill. Input that is not 3 or 6 hex digits after its
// leading hash signs, including "rgb(...)" text, gets the default fill instead of an error.
std::string band_color(std::string_view color) {
  std::size_t i = 0;
  while (i < color.size() && color[i] == '#') ++i;
  const std::string_view h = color.substr(i);
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int rgb[3] = {-1, -1, -1};
  if (h.size() == 3) {
    for (int k = 0; k < 3; ++k) {
      const int v = hexv(h[k]);
      // Multiplying by 17 repeats the digit, so 8 becomes 136, the same as hex 88.
      rgb[k] = v < 0 ? -1 : v * 17;
    }
  } else if (h.size() == 6) {
    for (int k = 0; k < 3; ++k) {
      const int hi = hexv(h[2 * k]), lo = hexv(h[2 * k + 1]);
      // For "26a69a" the three pairs give 38, 166 and 154. A bad digit leaves -1, which selects
      // the default below.
      rgb[k] = (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
    }
  }
  if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0) return "rgba(56, 189, 248, 0.08)";
  return "rgba(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ", 0.10)";
}

// Reduces a name to lowercase ASCII letters, digits and single underscores. Other characters,
// spaces included, are dropped: "Fast MA-1" becomes "fastma_1".
std::string make_output_key(std::string_view name, std::size_t ordinal) {
  std::string key;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c + 32));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
    else if ((c == '_' || c == '-') && !key.empty() && key.back() != '_') key.push_back('_');
  }
  std::size_t b = 0, e = key.size();
  while (b < e && key[b] == '_') ++b;
  while (e > b && key[e - 1] == '_') --e;
  key = key.substr(b, std::min<std::size_t>(e - b, 24));
  // A name with no ASCII letters or digits leaves nothing, so the ordinal supplies the key, for
  // example "out_2".
  if (key.empty()) key = "out_" + std::to_string(ordinal);
  return key;
}

std::string unique_key(const std::string& key, std::map<std::string, std::uint32_t>& counts) {
  // A key seen for the first time starts from zero in the map, so it is returned unchanged and its
  // next use gets "_2". Callers must pass the same map for all keys that are to be told apart.
  const std::uint32_t k = ++counts[key];
  if (k == 1) return key;
  return key + "_" + std::to_string(k);
}

}  // namespace qx::formula
