#include "adapters/kicad_bus.h"

#include <charconv>

namespace tarven::adapters {
namespace {

// KiCad writes characters that have a meaning in net names as these words
// in braces ("RXER{slash}INTR"): text, not a group.
bool is_escape(std::string_view name, std::size_t open) {
  static constexpr std::string_view WORDS[] = {
      "{slash}", "{backslash}", "{lt}",     "{gt}",    "{colon}", "{dblquote}",
      "{quote}", "{tab}",       "{return}", "{space}", "{comma}", "{brace}"};
  for (const auto w : WORDS)
    if (name.substr(open, w.size()) == w) return true;
  return false;
}

// Position of the "{" that opens a group, or npos.
std::size_t group_open(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '{' || is_escape(name, i)) continue;
    if (i > 0 &&
        (name[i - 1] == '~' || name[i - 1] == '^' || name[i - 1] == '_'))
      continue;
    return i;
  }
  return std::string_view::npos;
}

// The "}" closing the brace at open, markup braces inside counted.
std::size_t group_close(std::string_view name, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < name.size(); ++i) {
    if (name[i] == '{') ++depth;
    if (name[i] == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

struct Vector {
  std::string_view prefix;
  long first = 0, last = 0;
};

// KiCad allows wide ranges; far beyond any real bus is taken as a typo.
constexpr long MAX_VECTOR_MEMBERS = 1024;

std::optional<Vector> vector_of(std::string_view name) {
  if (!name.ends_with(']')) return std::nullopt;
  const auto open = name.rfind('[');
  const auto dots = name.find("..", open);
  if (open == std::string_view::npos || open == 0 ||
      dots == std::string_view::npos)
    return std::nullopt;
  Vector v{name.substr(0, open)};
  const auto a = name.substr(open + 1, dots - open - 1),
             b = name.substr(dots + 2, name.size() - dots - 3);
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), v.first);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), v.last);
  if (a.empty() || b.empty() || ra.ptr != a.data() + a.size() ||
      rb.ptr != b.data() + b.size())
    return std::nullopt;
  if (v.first < 0 || v.last < 0 ||
      (v.last > v.first ? v.last - v.first : v.first - v.last) >=
          MAX_VECTOR_MEMBERS)
    return std::nullopt;
  return v;
}

// Items of a group's content, split at blanks and commas outside braces.
std::vector<std::string_view> group_items(std::string_view content) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= content.size(); ++i) {
    const bool end = i == content.size();
    const char c = end ? ' ' : content[i];
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (depth == 0 && (c == ' ' || c == ',' || c == '\t')) {
      if (i > start) out.push_back(content.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Aliases may name each other: a loop, or a few lines that multiply into
// millions of members, is refused.
constexpr int MAX_NESTING = 16;
constexpr std::size_t MAX_MEMBERS = 4096;

bool expand_into(std::string_view name, const BusAliases& aliases,
                 std::vector<std::string>& out, int depth);

// One item of a group: a vector, a nested alias or a plain member.
bool expand_item(std::string_view item, const BusAliases& aliases,
                 std::vector<std::string>& out, int depth) {
  if (depth > MAX_NESTING) return false;  // aliases that name each other
  if (is_bus_name(item)) return expand_into(item, aliases, out, depth + 1);
  if (const auto it = aliases.find(item); it != aliases.end()) {
    for (const auto& member : it->second)
      if (!expand_item(member, aliases, out, depth + 1)) return false;
    return true;
  }
  if (out.size() >= MAX_MEMBERS) return false;
  out.emplace_back(item);
  return true;
}

bool expand_into(std::string_view name, const BusAliases& aliases,
                 std::vector<std::string>& out, int depth) {
  if (depth > MAX_NESTING) return false;
  if (const auto v = vector_of(name);
      v && group_open(name) == std::string_view::npos) {
    const long step = v->last >= v->first ? 1 : -1;
    for (long i = v->first;; i += step) {
      out.push_back(std::string(v->prefix) + std::to_string(i));
      if (i == v->last) break;
    }
    return true;
  }
  const auto open = group_open(name);
  if (open == std::string_view::npos) return false;
  const auto close = group_close(name, open);
  if (close == std::string_view::npos) return false;
  const std::string_view prefix = name.substr(0, open);
  const auto items = group_items(name.substr(open + 1, close - open - 1));
  if (items.empty()) return false;
  std::vector<std::string> members;
  for (const auto item : items) {
    // "{SPI0}" alone names an alias, which must exist.
    if (items.size() == 1 && !is_bus_name(item) && !aliases.count(item))
      return false;
    if (!expand_item(item, aliases, members, depth)) return false;
  }
  for (auto& m : members)
    out.push_back(prefix.empty() ? std::move(m) : std::string(prefix) + "." + m);
  return true;
}

}  // namespace

bool is_bus_name(std::string_view name) {
  // A group closes the name: "A{B}C" is a net.
  if (const auto open = group_open(name); open != std::string_view::npos)
    return group_close(name, open) == name.size() - 1;
  return vector_of(name).has_value();
}

std::optional<std::vector<std::string>> expand_bus(std::string_view name,
                                                   const BusAliases& aliases) {
  std::vector<std::string> out;
  if (!is_bus_name(name) || !expand_into(name, aliases, out, 0))
    return std::nullopt;
  return out;
}

}  // namespace tarven::adapters
