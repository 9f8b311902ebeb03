/*
 * Loads YAML text, decides what each node means under the rules for plain scalars, and can turn a
 * node into JSON. load_plain first sends the text through TagChecker, which throws on tags that do
 * not fit, and only then builds the nodes. resolve classifies a node by its type, its tag and, for
 * plain scalars, its text; to_json builds on that result. resolve_tagged relies on the checker, so
 * tagged nodes should come from load_plain. Checker and resolver share the number, truth-word and
 * timestamp readers, so a change to one of these affects both.
 */
#include "config/yaml_plain.h"

#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>

#include "util/text.h"

namespace tarven::config::yaml_plain {
namespace {

constexpr std::string_view YAML_TAG_PREFIX = "tag:yaml.org,2002:";
// yaml-cpp reports "?" for an untagged plain scalar, whose type is open to resolution, and "!" for
// an untagged quoted one, which stays text. So 10 is an INT and "10" in quotes is TEXT.
constexpr std::string_view PLAIN_TAG = "?";
constexpr std::string_view NON_SPECIFIC_TAG = "!";

// The standard tag's short name ("int" for tag:yaml.org,2002:int); empty for
// any other tag.
std::string_view standard_name(std::string_view tag) {
  if (!tag.starts_with(YAML_TAG_PREFIX)) return {};
  return tag.substr(YAML_TAG_PREFIX.size());
}

// Reads hex digits whatever the base is, so the caller must still compare the result with its
// base. Any other character gives -1.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// YAML 1.1 integers: decimal, 0x hex, 0b binary and 0-prefixed octal, with
// '_' separators; the 0o octal form of YAML 1.2 is read too. Sexagesimal
// (1:30) is not. value stays empty when the number does not fit 64 bits.
bool parse_yaml_int(std::string_view s, std::optional<long long>& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  // Handled apart because the octal branch below would strip the only digit and leave parse_digits
  // nothing to read.
  if (s == "0") {
    value = 0;
    return true;
  }
  if (s[0] == '0') {
    const char marker = s.size() > 1 ? s[1] : '\0';
    if (marker == 'x' || marker == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (marker == 'b' || marker == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else if (marker == 'o' || marker == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else {
      // A bare leading zero means octal: 010 is 8. The text 08 is refused by parse_digits, since 8
      // is no octal digit, and a plain 08 ends up as TEXT.
      base = 8;
      s.remove_prefix(1);
    }
  } else if (s[0] < '1' || s[0] > '9') {
    // Also rules out a leading '_', which parse_digits would skip, so _1 is no integer.
    return false;
  }
  unsigned long long magnitude = 0;
  bool overflow = false;
  if (!parse_digits(s, base, magnitude, overflow)) return false;
  // A number that is too large is still an integer: 99999999999999999999 returns true with value
  // empty, so it resolves to INT and does not fall through to the later readers.
  value = overflow ? std::nullopt : signed_value(magnitude, negative);
  return true;
}

// YAML 1.1 reals: a decimal point with digits on at least one side, an
// optional exponent, '_' separators, .inf and .nan. An exponent without a
// point (1e3) is read as a real too, as YAML 1.2 does.
bool parse_yaml_float(std::string_view text, double& out) {
  std::string_view s = text;
  bool negative = false;
  // Tested before the sign is taken off, so a signed .nan is not read as a real.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  // Collects the number without sign and separators, since from_chars accepts neither '_' nor a
  // leading '+'. 1_000.5 becomes 1000.5, and the sign is put back at the end.
  std::string clean;
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // The integer part must begin with a digit, so _1.5 is no real. It may also be missing, as in
  // .5.
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
      if (s[i] != '_') clean.push_back(s[i]), ++int_digits;
  }
  const bool has_point = i < s.size() && s[i] == '.';
  if (has_point) {
    clean.push_back('.');
    for (++i; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
      if (s[i] != '_') clean.push_back(s[i]), ++frac_digits;
  }
  bool has_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    std::size_t exp_digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++exp_digits)
      clean.push_back(s[i]);
    if (exp_digits == 0) return false;
    has_exponent = true;
  }
  if (i != s.size()) return false;
  // Digits with neither point nor exponent are left to parse_yaml_int, and a lone point has no
  // digits. So .5, 5. and 5e0 are reals, while 5 is not.
  const bool is_real = has_point ? (int_digits + frac_digits > 0)
                                 : (int_digits > 0 && has_exponent);
  if (!is_real) return false;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (end != clean.data() + clean.size()) return false;
  // Out of range: from_chars leaves value alone; the text is still a real.
  if (ec == std::errc::result_out_of_range)
    value = std::numeric_limits<double>::infinity();
  out = negative ? -value : value;
  return true;
}

// Only the listed spellings count, so tRUE is no truth word, and neither are the single letters y
// and n. An empty result means "not a boolean", which is different from false.
std::optional<bool> parse_yaml_bool(std::string_view s) {
  static constexpr std::array<std::string_view, 9> yes = {
      "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 9> no = {
      "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (auto word : yes)
    if (s == word) return true;
  for (auto word : no)
    if (s == word) return false;
  return std::nullopt;
}

// Reads a run of digits of the given length range; false when it is not
// there.
bool take_digits(std::string_view s, std::size_t& pos, std::size_t least,
                 std::size_t most) {
  // Stops after most digits and leaves any further ones to the caller's next test: a five-digit
  // year fails because the '-' is not found after four. pos moves only on success.
  std::size_t n = 0;
  while (pos + n < s.size() && n < most && s[pos + n] >= '0' &&
         s[pos + n] <= '9')
    ++n;
  if (n < least) return false;
  pos += n;
  return true;
}

// pos moves only on a match, so callers can try optional characters one after another.
bool take(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::size_t skip_blanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// YAML 1.1 timestamps: a date YYYY-MM-DD, or a date with one- or two-digit
// month and day, a time, an optional fraction and an optional zone.
std::optional<Kind> parse_yaml_timestamp(std::string_view s) {
  std::size_t pos = 0;
  if (!take_digits(s, pos, 4, 4) || !take(s, pos, '-')) return std::nullopt;
  const std::size_t month = pos;
  if (!take_digits(s, pos, 1, 2) || !take(s, pos, '-')) return std::nullopt;
  const std::size_t day = pos;
  if (!take_digits(s, pos, 1, 2)) return std::nullopt;
  if (pos == s.size()) {
    // The difference day - month includes the dash. In 2024-01-05 month is 5, day is 8 and the
    // text ends at 10, which gives 3 and 2. 2024-1-5 gives 2 and 1 and is no date by itself,
    // though the same form is accepted before a time.
    const bool exact = day - month == 3 && pos - day == 2;
    return exact ? std::optional(Kind::DATE) : std::nullopt;
  }
  if (s[pos] == 'T' || s[pos] == 't') {
    ++pos;
  } else {
    // Without a T, at least one blank must separate the date from the time.
    const std::size_t after = skip_blanks(s, pos);
    if (after == pos) return std::nullopt;
    pos = after;
  }
  // The hour may have one digit, but minutes and seconds need two: 9:05:00 passes and 9:5:00 does
  // not.
  if (!take_digits(s, pos, 1, 2) || !take(s, pos, ':') ||
      !take_digits(s, pos, 2, 2) || !take(s, pos, ':') ||
      !take_digits(s, pos, 2, 2))
    return std::nullopt;
  // The result can be ignored because a minimum of 0 digits cannot fail; a point with no digits
  // after it is accepted.
  if (take(s, pos, '.')) take_digits(s, pos, 0, s.size());
  // Blanks may stand only before a zone.
  const std::size_t zone = skip_blanks(s, pos);
  if (zone < s.size() && s[zone] == 'Z') {
    pos = zone + 1;
  } else if (zone < s.size() && (s[zone] == '+' || s[zone] == '-')) {
    pos = zone + 1;
    if (!take_digits(s, pos, 1, 2)) return std::nullopt;
    // The minutes are optional but need the colon: +5, +05 and +05:30 pass, while +0530 leaves two
    // digits over and fails the length test below.
    if (take(s, pos, ':') && !take_digits(s, pos, 2, 2)) return std::nullopt;
  }
  return pos == s.size() ? std::optional(Kind::DATETIME) : std::nullopt;
}

// The empty text counts, so a key with nothing after its colon is null.
bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The first reader that accepts the text decides the kind. The two number readers write into r
// only when they succeed, so a failed attempt leaves nothing behind for the next one.
Resolved resolve_plain(const std::string& text) {
  Resolved r;
  if (is_null_word(text)) return r;
  if (auto b = parse_yaml_bool(text)) {
    r.kind = Kind::BOOL;
    r.boolean = *b;
  } else if (parse_yaml_int(text, r.integer)) {
    r.kind = Kind::INT;
  } else if (parse_yaml_float(text, r.real)) {
    r.kind = Kind::FLOAT;
  } else if (auto stamp = parse_yaml_timestamp(text)) {
    r.kind = *stamp;
  } else {
    r.kind = Kind::TEXT;
  }
  return r;
}

// Resolves a scalar by its explicit standard tag; the tag checker has
// already refused texts that do not fit their tag.
Resolved resolve_tagged(std::string_view name, const std::string& text) {
  Resolved r;
  if (name == "int") {
    r.kind = Kind::INT;
    parse_yaml_int(text, r.integer);
  } else if (name == "float") {
    r.kind = Kind::FLOAT;
    std::optional<long long> whole;
    // !!float 3 has neither point nor exponent, so parse_yaml_float refuses it and the integer
    // reader supplies 3.0.
    if (!parse_yaml_float(text, r.real) && parse_yaml_int(text, whole))
      r.real = whole ? static_cast<double>(*whole)
                     : std::numeric_limits<double>::infinity();
  } else if (name == "bool") {
    r.kind = Kind::BOOL;
    r.boolean = parse_yaml_bool(text).value_or(false);
  } else if (name == "null") {
    r.kind = Kind::NONE;
  } else if (name == "binary") {
    r.kind = Kind::BYTES;
  } else if (name == "timestamp") {
    r.kind = parse_yaml_timestamp(text).value_or(Kind::DATETIME);
  } else {
    // Covers !!str, so !!str 10 stays the text "10", and also the empty name that standard_name
    // gives for a tag outside the standard prefix.
    r.kind = Kind::TEXT;
  }
  return r;
}

}  // namespace

// Magnitude of a digit string with '_' separators; false when a character is
// no digit of the base or no digit is present. overflow marks a value that
// does not fit 64 bits.
bool parse_digits(std::string_view s, int base, unsigned long long& value,
                  bool& overflow) {
  constexpr auto max = std::numeric_limits<unsigned long long>::max();
  bool any = false;
  value = 0;
  overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    const int d = digit_value(c);
    if (d < 0 || d >= base) return false;
    any = true;
    const auto ud = static_cast<unsigned long long>(d);
    // Tested before multiplying, because unsigned arithmetic would wrap around silently. In base
    // 10 with value 1844674407370955161, the digit 5 still fits and 6 does not. The loop goes on
    // after an overflow so that a later bad character still returns false; value must not be used
    // once overflow is set.
    if (value > (max - ud) / static_cast<unsigned long long>(base))
      overflow = true;
    else
      value = value * static_cast<unsigned long long>(base) + ud;
  }
  // Stays false for an empty text and for separators alone, so 0x and 0x_ are no integers.
  return any;
}

// The negative side reaches one further than the positive: 9223372036854775808 gives nothing when
// positive but the smallest long long when negative.
std::optional<long long> signed_value(unsigned long long magnitude,
                                      bool negative) {
  constexpr auto limit =
      static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<long long>(magnitude);
  }
  if (magnitude > limit + 1) return std::nullopt;
  // Returned directly, because this magnitude has no positive long long that could be negated.
  if (magnitude == limit + 1) return std::numeric_limits<long long>::min();
  return -static_cast<long long>(magnitude);
}

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::NONE:
      return "null";
    case Kind::TEXT:
      return "str";
    case Kind::INT:
      return "int";
    case Kind::FLOAT:
      return "float";
    case Kind::BOOL:
      return "bool";
    case Kind::DATE:
      return "date";
    case Kind::DATETIME:
      return "datetime";
    case Kind::BYTES:
      return "bytes";
    case Kind::LIST:
      return "list";
    case Kind::MAP:
      return "mapping";
    case Kind::SET:
      return "set";
  }
  return "value";
}

Resolved resolve(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return {};
    case YAML::NodeType::Sequence:
      return {.kind = Kind::LIST};
    case YAML::NodeType::Map:
      // yaml-cpp builds a set as an ordinary map node, so its tag is the one thing that tells them
      // apart.
      return {.kind =
                  standard_name(node.Tag()) == "set" ? Kind::SET : Kind::MAP};
    case YAML::NodeType::Scalar:
      break;
  }
  const std::string& tag = node.Tag();
  if (tag == PLAIN_TAG) return resolve_plain(node.Scalar());
  if (tag == NON_SPECIFIC_TAG) return {.kind = Kind::TEXT};
  return resolve_tagged(standard_name(tag), node.Scalar());
}

namespace {

// Gives a tag the form a user would write: tag:yaml.org,2002:int becomes !!int, a local tag such
// as !x stays as it is, and any other is put in !<...>.
std::string show_tag(const std::string& tag) {
  if (tag.starts_with(YAML_TAG_PREFIX))
    return "!!" + tag.substr(YAML_TAG_PREFIX.size());
  if (tag.starts_with("!")) return tag;
  return "!<" + tag + ">";
}

// Walks the event stream once, before the document is built: refuses every
// tag that is not a standard YAML tag, a standard tag on the wrong kind of
// node or on a text it cannot read, and a stream of several documents.
// Aliases are not followed, so the walk stays linear in the file.
class TagChecker : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    // Counts across calls of HandleNextDocument, so one checker must serve the whole stream and
    // each new text needs a new checker.
    if (++documents_ > 1)
      throw YAML::ParserException(
          mark, "expected a single document, found another one");
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t,
                const std::string& value) override {
    // Untagged scalars pass without a test, since any text resolves to some kind, in the last case
    // TEXT.
    if (tag == PLAIN_TAG || tag == NON_SPECIFIC_TAG || tag.empty()) return;
    const std::string_view name = check_standard(mark, tag);
    std::optional<long long> whole;
    double real = 0;
    bool fits = true;
    if (name == "int") {
      fits = parse_yaml_int(value, whole);
    } else if (name == "float") {
      // Uses the same two readers as resolve_tagged, so whatever passes here can be read there.
      fits = parse_yaml_float(value, real) || parse_yaml_int(value, whole);
    } else if (name == "bool") {
      fits = parse_yaml_bool(value).has_value();
    } else if (name == "timestamp") {
      fits = parse_yaml_timestamp(value).has_value();
    } else if (name != "str" && name != "null" && name != "binary") {
      // The names that get here are the collection tags, such as seq or map, since check_standard
      // has already refused unknown ones.
      throw YAML::ParserException(mark, "tag " + show_tag(tag) +
                                            " does not belong on a scalar");
    }
    if (!fits)
      throw YAML::ParserException(mark, "cannot read " +
                                            util::quote_repr(value) + " as " +
                                            show_tag(tag));
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag,
                       YAML::anchor_t, YAML::EmitterStyle::value) override {
    check_collection(mark, tag, {"seq", "omap", "pairs"});
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string& tag,
                  YAML::anchor_t, YAML::EmitterStyle::value) override {
    check_collection(mark, tag, {"map", "set"});
  }
  void OnMapEnd() override {}

 private:
  // The result is a view into tag and must not outlive it. A tag without the standard prefix has
  // an empty name, which matches nothing in the list and so throws.
  static std::string_view check_standard(const YAML::Mark& mark,
                                         const std::string& tag) {
    static constexpr std::array<std::string_view, 12> known = {
        "str",       "int", "float", "bool",  "null", "binary",
        "timestamp", "seq", "omap",  "pairs", "map",  "set"};
    const std::string_view name = standard_name(tag);
    for (auto k : known)
      if (name == k) return name;
    throw YAML::ParserException(
        mark, "tag " + show_tag(tag) +
                  " is not allowed; only the standard YAML tags are");
  }

  static void check_collection(const YAML::Mark& mark, const std::string& tag,
                               std::initializer_list<std::string_view> fit) {
    if (tag == PLAIN_TAG || tag == NON_SPECIFIC_TAG || tag.empty()) return;
    const std::string_view name = check_standard(mark, tag);
    for (auto f : fit)
      if (name == f) return;
    throw YAML::ParserException(mark, "tag " + show_tag(tag) +
                                          " does not belong on this node");
  }

  int documents_ = 0;
};

}  // namespace

std::string describe(const YAML::Exception& e) {
  if (e.mark.is_null()) return e.msg;
  return "line " + std::to_string(e.mark.line + 1) + ", column " +
         std::to_string(e.mark.column + 1) + ": " + e.msg;
}

YAML::Node load_plain(const std::string& text) {
  // YAML allows no NUL character, and the parser turns one into a lone 0x85
  // byte: text that is no longer UTF-8 and that JSON cannot write.
  if (const auto at = text.find('\0'); at != std::string::npos) {
    YAML::Mark mark;
    mark.pos = static_cast<int>(at);
    mark.line =
        static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
    // Without an earlier newline rfind returns npos, and npos + 1 wraps to 0, so the column counts
    // from the start of the text. For a, newline, b, NUL, at is 3 and the newline is at 1, which
    // gives column 1.
    mark.column = static_cast<int>(at - (text.rfind('\n', at) + 1));
    throw YAML::ParserException(mark, "NUL characters are not allowed");
  }
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  TagChecker checker;
  // The checker does its work in the callbacks, so the body is empty. The loop must run to the end
  // of the stream, because YAML::Load below reads just the first document and would pass over a
  // second one.
  while (parser.HandleNextDocument(checker)) {
  }
  return YAML::Load(text);
}

namespace {

// An integer text (sign, base prefix, '_' separators) beyond 64 bits, as
// the nearest real.
double huge_integer(std::string_view s) {
  // Expects a text that parse_yaml_int has accepted, so that apart from '_' each character is a
  // digit of the base and digit_value does not return -1.
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    const char marker = s[1];
    base = marker == 'x' || marker == 'X'   ? 16
           : marker == 'b' || marker == 'B' ? 2
                                            : 8;
    s.remove_prefix(marker == 'x' || marker == 'X' || marker == 'b' ||
                            marker == 'B' || marker == 'o' || marker == 'O'
                        ? 2
                        : 1);
  }
  long double value = 0;
  // Adding up in floating point loses low digits where an integer would wrap around.
  for (char c : s) {
    if (c != '_') value = value * base + digit_value(c);
  }
  return static_cast<double>(negative ? -value : value);
}

// Counts the nodes built, so that the limit holds before memory runs out.
class JsonBuilder {
 public:
  explicit JsonBuilder(std::size_t max_nodes) : max_nodes_(max_nodes) {}

  Json build(const YAML::Node& node);

 private:
  std::size_t max_nodes_;
  std::size_t built_ = 0;
};

Json JsonBuilder::build(const YAML::Node& node) {
  // built_ runs through the whole recursion, and an aliased node counts each time it is reached.
  // The list counts as well as its elements, so with a limit of 3 the list [1, 2, 3] fails at its
  // third element.
  if (++built_ > max_nodes_)
    throw ExpansionLimitError("aliases expand the document to more than " +
                              std::to_string(max_nodes_) + " nodes");
  const Resolved r = resolve(node);
  switch (r.kind) {
    case Kind::NONE:
      return nullptr;
    case Kind::INT:
      if (r.integer) return *r.integer;
      return huge_integer(node.Scalar());
    case Kind::FLOAT:
      return r.real;
    case Kind::BOOL:
      return r.boolean;
    // JSON has no dates or bytes, so these keep their text as written in the file.
    case Kind::TEXT:
    case Kind::DATE:
    case Kind::DATETIME:
    case Kind::BYTES:
      return node.Scalar();
    case Kind::LIST: {
      Json list = Json::array();
      for (const YAML::Node& element : node) list.push_back(build(element));
      return list;
    }
    case Kind::MAP:
    case Kind::SET: {
      Json map = Json::object();
      for (const auto& entry : node) {
        // JSON keys must be texts, so a list or mapping used as a key is replaced by its own JSON
        // text. Scalar keys use their written form: 1 and "1" become the same key, and the later
        // entry overwrites the earlier.
        const std::string key = entry.first.IsScalar()
                                    ? entry.first.Scalar()
                                    : build(entry.first).dump();
        // The members of a set become keys with null values; whatever the YAML gives as their
        // values is neither built nor counted.
        map[key] = r.kind == Kind::SET ? Json() : build(entry.second);
      }
      return map;
    }
  }
  return nullptr;
}

}  // namespace

Json to_json(const YAML::Node& node, std::size_t max_nodes) {
  // Each call gets a new builder, so the count starts at 0 and the limit covers everything below
  // this one node.
  return JsonBuilder(max_nodes).build(node);
}

}  // namespace tarven::config::yaml_plain
