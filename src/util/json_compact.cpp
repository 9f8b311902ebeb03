#include "util/json_compact.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "util/json.h"
#include "util/json_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarven::util {
namespace {

// The block scans: sixteen bytes at a time where the processor has SSE2
// (every x86-64 one), elsewhere eight through word arithmetic. Each answers
// how many leading bytes of the block at p pass, the block size when all
// do.
#if defined(__SSE2__)
constexpr std::ptrdiff_t BLOCK = 16;

int plain_prefix(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes, everything outside ASCII is below 0x20 too.
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
  return mask == 0 ? 16 : std::countr_zero(mask);
}

int blank_prefix(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(blank));
  return std::countr_zero(mask | 0x10000u);
}

void copy_block(char* to, const char* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}
#else
constexpr std::ptrdiff_t BLOCK = 8;

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7FULL;

static_assert(std::endian::native == std::endian::little,
              "the word scans take the first byte as the lowest");

std::uint64_t load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void store(char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// The high bit of every byte of v equal to c, and of no other.
constexpr std::uint64_t bytes_equal(std::uint64_t v, char c) {
  const std::uint64_t t = v ^ (ONES * static_cast<unsigned char>(c));
  return ~(((t & LOWS) + LOWS) | t) & HIGHS;
}

// The high bit of every byte that ends the plain run of a string (a quote,
// a backslash, a control character or a byte outside ASCII); exact for
// the lowest such byte, which is all the scan needs.
constexpr std::uint64_t run_ends(std::uint64_t v) {
  const std::uint64_t control = (v - ONES * 0x20) & ~v & HIGHS;
  return bytes_equal(v, '"') | bytes_equal(v, '\\') | control | (v & HIGHS);
}

// The index of the first byte marked in a mask of high bits.
int first_marked(std::uint64_t mask) { return std::countr_zero(mask) / 8; }

int plain_prefix(const char* p) {
  const std::uint64_t ends = run_ends(load(p));
  return ends == 0 ? 8 : first_marked(ends);
}

int blank_prefix(const char* p) {
  const std::uint64_t v = load(p);
  const std::uint64_t blank = bytes_equal(v, ' ') | bytes_equal(v, '\n');
  return blank == HIGHS ? 8 : first_marked(~blank & HIGHS);
}

void copy_block(char* to, const char* from) { store(to, load(from)); }
#endif

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or
// above), or 0: the parser refuses overlong forms, surrogates and code
// points above U+10FFFF.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const auto in = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Whether an integer's text reads back as itself: the parser takes a
// negative one as a 64-bit signed and any other as a 64-bit unsigned
// integer, and a larger one as a double.
bool integer_kept(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  if (negative && digits == "0") return false;  // read as 0
  const std::string_view limit =
      negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// The keys of one open object, to find a key given twice. A list of
// findings repeats one set of keys in one order, so while an object's keys
// follow those of the object before it at the same depth (which had none
// twice) each is compared once. Otherwise keys mostly differ in length or
// first bytes, which are compared first; a large object is looked up
// through a set instead.
struct ObjectKeys {
  struct Key {
    std::uint64_t head;  // the first eight bytes, zero-padded
    std::string_view text;
    bool operator==(const Key& other) const {
      return head == other.head && text == other.text;
    }
  };
  std::vector<Key> list;
  std::vector<Key> previous;
  bool following = true;
  std::unordered_set<std::string_view> set;

  // A new object opens; the one before at this depth is complete.
  void open() {
    previous.swap(list);
    list.clear();
    following = true;
    if (!set.empty()) set.clear();
  }
  // False when the key was there already.
  bool add(std::string_view text) {
    Key key{0, text};
    std::memcpy(&key.head, text.data(), std::min<std::size_t>(8, text.size()));
    if (following && list.size() < previous.size() &&
        previous[list.size()] == key) {
      list.push_back(key);
      return true;
    }
    following = false;
    constexpr std::size_t SCAN = 32;
    if (list.size() < SCAN) {
      for (const Key& seen : list)
        if (seen == key) return false;
      list.push_back(key);
      return true;
    }
    if (set.empty())
      for (const Key& seen : list) set.insert(seen.text);
    return set.insert(text).second;
  }
};

// The read position never falls behind the write position: every token's
// compact form is at most as long as its text, which the one exception,
// a number, checks before it writes.
class Compactor {
 public:
  Compactor(std::string& text, std::vector<CompactMember>* members)
      : base_(text.data()),
        read_(text.data()),
        end_(text.data() + text.size()),
        write_(text.data()),
        members_(members) {}

  bool run() {
    if (read_ != end_ && static_cast<unsigned char>(*read_) == 0xEF)
      return false;  // a byte-order mark, which the parser passes over
    for (;;) {
      skip_blank();
      if (!begin_value()) return false;
      if (opened_) continue;  // on to the container's first element
      if (!end_values()) return false;
      if (open_.empty()) {
        skip_blank();
        return read_ == end_;
      }
    }
  }

  std::size_t size() const { return static_cast<std::size_t>(write_ - base_); }

 private:
  enum class Open : char { OBJECT, ARRAY };

  // Pretty-printed text is a line break and a run of spaces between
  // tokens: a word at a time.
  void skip_blank() {
    for (;;) {
      while (end_ - read_ >= BLOCK) {
        const int n = blank_prefix(read_);
        read_ += n;
        if (n < BLOCK) break;
      }
      if (read_ == end_ || !is_blank(*read_)) return;
      ++read_;
    }
  }

  bool take(char c) {
    if (read_ == end_ || *read_ != c) return false;
    ++read_;
    *write_++ = c;
    return true;
  }

  // Moves [from, to) down to the write position.
  void keep(const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    if (write_ != from) {
      for (std::size_t i = 0; i < n; ++i) write_[i] = from[i];
    }
    write_ += n;
  }

  // A whole scalar or empty container, or the opening of a container up to
  // its first element's value (opened_).
  bool begin_value() {
    opened_ = false;
    if (read_ == end_) return false;
    switch (*read_) {
      case '{':
        take('{');
        skip_blank();
        if (take('}')) return true;
        open_.push_back(Open::OBJECT);
        if (keys_.size() < ++objects_) keys_.emplace_back();
        keys_[objects_ - 1].open();
        opened_ = true;
        return member_key();
      case '[':
        take('[');
        skip_blank();
        if (take(']')) return true;
        open_.push_back(Open::ARRAY);
        opened_ = true;
        return true;
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // A member's key and colon; the value follows.
  bool member_key() {
    if (read_ == end_ || *read_ != '"') return false;
    const char* key = write_ + 1;
    if (!string()) return false;
    const std::string_view name(key, static_cast<std::size_t>(write_ - 1 - key));
    if (!keys_[objects_ - 1].add(name)) return false;
    if (members_ && open_.size() == 1)
      member_ = {.key_begin = static_cast<std::size_t>(key - base_),
                 .key_size = name.size()};
    skip_blank();
    if (!take(':')) return false;
    if (members_ && open_.size() == 1) member_.value_begin = size();
    return true;
  }

  // After a complete value: the commas and closings that follow, until the
  // next element's value begins or the top level is complete.
  bool end_values() {
    while (!open_.empty()) {
      const bool object = open_.back() == Open::OBJECT;
      // At the top object's level every pass ends one of its members.
      if (members_ && object && open_.size() == 1) {
        member_.value_size = size() - member_.value_begin;
        members_->push_back(member_);
      }
      skip_blank();
      if (read_ == end_) return false;
      if (take(',')) {
        if (!object) return true;
        skip_blank();
        return member_key();
      }
      if (!take(object ? '}' : ']')) return false;
      open_.pop_back();
      if (object) --objects_;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - read_) < word.size() ||
        std::memcmp(read_, word.data(), word.size()) != 0)
      return false;
    keep(read_, read_ + word.size());
    read_ += word.size();
    return true;
  }

  bool digits() {
    const char* start = read_;
    while (read_ != end_ && is_digit(*read_)) ++read_;
    return read_ != start;
  }

  bool number() {
    const char* start = read_;
    if (*read_ == '-') ++read_;
    if (read_ == end_ || !is_digit(*read_)) return false;
    if (*read_ == '0')
      ++read_;
    else
      digits();
    bool integer = true;
    if (read_ != end_ && *read_ == '.') {
      integer = false;
      ++read_;
      if (!digits()) return false;
    }
    if (read_ != end_ && (*read_ == 'e' || *read_ == 'E')) {
      integer = false;
      ++read_;
      if (read_ != end_ && (*read_ == '+' || *read_ == '-')) ++read_;
      if (!digits()) return false;
    }
    const std::string_view token(start, static_cast<std::size_t>(read_ - start));
    if (integer && integer_kept(token)) {
      keep(start, read_);
      return true;
    }
    // Rare in what the product writes: the library reads and renders it.
    const Json parsed = Json::parse(token, nullptr, false);
    if (parsed.is_discarded()) return false;
    const std::string shown = render_compact(parsed);
    if (shown.size() > static_cast<std::size_t>(read_ - write_)) return false;
    std::memcpy(write_, shown.data(), shown.size());
    write_ += shown.size();
    return true;
  }

  // A string from its opening quote. Plain bytes go down a block at a
  // time: each block is loaded before its place (at or below it) is
  // written.
  bool string() {
    ++read_;
    *write_++ = '"';
    for (;;) {
      while (end_ - read_ >= BLOCK) {
        const int n = plain_prefix(read_);
        if (n < BLOCK) {
          keep(read_, read_ + n);
          read_ += n;
          break;
        }
        copy_block(write_, read_);
        write_ += BLOCK;
        read_ += BLOCK;
      }
      while (read_ != end_) {
        const auto c = static_cast<unsigned char>(*read_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        *write_++ = *read_++;
      }
      if (read_ == end_) return false;
      const auto c = static_cast<unsigned char>(*read_);
      if (c == '"') {
        ++read_;
        *write_++ = '"';
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      if (c < 0x80) return false;  // a control character
      const std::size_t n =
          utf8_sequence(reinterpret_cast<const unsigned char*>(read_),
                        reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return false;
      keep(read_, read_ + n);
      read_ += n;
    }
  }

  bool hex4(std::uint32_t& out) {
    if (end_ - read_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(read_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    read_ += 4;
    return true;
  }

  // One escape, written as the renderer writes the character it stands for.
  bool escape() {
    ++read_;
    if (read_ == end_) return false;
    const char c = *read_++;
    switch (c) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        *write_++ = '\\';
        *write_++ = c;
        return true;
      case '/':
        *write_++ = '/';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - read_ < 2 || read_[0] != '\\' || read_[1] != 'u') return false;
      read_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    put_code_point(code);
    return true;
  }

  void put_code_point(std::uint32_t code) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto put = [&](std::uint32_t byte) {
      *write_++ = static_cast<char>(byte);
    };
    // The renderer's two-character escapes, then \u00XX for the other
    // control characters; everything else as UTF-8.
    constexpr std::string_view ESCAPED("\b\f\n\r\t\"\\", 7);
    constexpr std::string_view LETTERS("bfnrt\"\\", 7);
    const std::size_t at =
        code < 0x80 ? ESCAPED.find(static_cast<char>(code)) : ESCAPED.npos;
    if (at != ESCAPED.npos) return put('\\'), put(LETTERS[at]);
    if (code < 0x20) {
      for (char ch : {'\\', 'u', '0', '0'}) put(static_cast<unsigned char>(ch));
      put(static_cast<unsigned char>(HEX[code >> 4]));
      put(static_cast<unsigned char>(HEX[code & 0xF]));
    } else if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | (code >> 6));
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | (code >> 12));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | (code >> 18));
      put(0x80 | ((code >> 12) & 0x3F));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }

  char* base_;
  const char* read_;
  const char* end_;
  char* write_;
  std::vector<CompactMember>* members_;
  CompactMember member_;
  std::vector<Open> open_;
  std::vector<ObjectKeys> keys_;  // one per open object, reused
  std::size_t objects_ = 0;
  bool opened_ = false;
};

}  // namespace

bool compact_json_in_place(std::string& text,
                           std::vector<CompactMember>* members) {
  if (members) members->clear();
  Compactor compactor(text, members);
  if (!compactor.run()) return false;
  text.resize(compactor.size());
  return true;
}

Json parse_members(std::string_view text,
                   const std::vector<CompactMember>& members,
                   std::span<const std::string_view> names) {
  Json out = Json::object();
  for (const CompactMember& member : members) {
    const std::string_view key = member.key(text);
    // Keys are compared as written; these names need no escape.
    if (std::find(names.begin(), names.end(), key) != names.end())
      out[std::string(key)] = Json::parse(member.value(text));
  }
  return out;
}

}  // namespace tarven::util
