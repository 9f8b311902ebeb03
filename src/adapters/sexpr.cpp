/*
 * Turns S-expression text into a flat array of nodes in document order and answers queries on it.
 * parse makes one pass, keeping the indices of the open lists on a stack and writing each list's
 * subtree size when its closing parenthesis arrives. The Node methods then move by pointer
 * arithmetic from their own address, so they work only on a node that sits in its document's
 * array, not on a copied one. top_head is separate: it reads the first word straight from the text
 * and builds nothing.
 */
#include "adapters/sexpr.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "adapters/netlist.h"
#include "util/decode.h"

namespace tarven::adapters::sexpr {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Characters that end a bare atom, looked up instead of compared in turn:
// bare atoms are most of a schematic's bytes.
constexpr std::array<bool, 256> DELIMITERS = [] {
  // This set must match what parse handles by other branches: white space, parentheses and the
  // quote. A character marked here but not handled there would give empty atoms without moving the
  // position forward.
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '(', ')', '"'})
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_delimiter(char c) { return DELIMITERS[static_cast<unsigned char>(c)]; }

// Reads the quoted atom whose opening quote is at pos into atom; returns the
// position after the closing quote. Only a text with escapes is copied.
std::size_t read_quoted(std::string_view text, std::size_t pos,
                        std::string_view& atom,
                        std::deque<std::string>& unescaped) {
  const std::size_t start = pos + 1;
  std::size_t i = start;
  while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
  // With no escape before the closing quote the atom is a view into the text itself, so nothing is
  // allocated.
  if (i < text.size() && text[i] == '"') {
    atom = text.substr(start, i - start);
    return i + 1;
  }
  std::string out(text.substr(start, i - start));
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // The view stays valid because a deque does not move its elements when more are added at the
      // end; a vector of strings could.
      atom = unescaped.emplace_back(std::move(out));
      return i + 1;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else {
      out.push_back(c);
    }
  }
  throw NetlistParseError("Unterminated quoted text in KiCad file");
}

std::size_t line_of(std::string_view text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + pos, '\n'));
}

}  // namespace

std::size_t Node::Items::size() const {
  return static_cast<std::size_t>(std::distance(begin(), end()));
}

std::string_view Node::head() const {
  // An empty list has size 1, so the node after it is not its own and must not be read. Atoms have
  // size 1 too and get an empty head.
  if (!is_list || size == 1 || this[1].is_list) return {};
  return this[1].atom;
}

const Node* Node::item(std::size_t i) const {
  // Each call walks from the first item, so a loop over rising indices costs quadratic time;
  // iterate over items() instead. An atom has no items and gives null.
  for (const Node& n : items()) {
    if (i == 0) return &n;
    --i;
  }
  return nullptr;
}

std::optional<std::string_view> Node::text(std::size_t i) const {
  const Node* n = item(i);
  if (!n || n->is_list) return std::nullopt;
  return n->atom;
}

const Node* Node::child(std::string_view name) const {
  for (const Node& n : items())
    if (n.head() == name) return &n;
  return nullptr;
}

std::vector<const Node*> Node::children(std::string_view name) const {
  std::vector<const Node*> out;
  for (const Node& n : items())
    if (n.head() == name) out.push_back(&n);
  return out;
}

bool Node::has_atom(std::string_view word) const {
  // The first item is the list's head and does not count: in (hide yes) the word hide is not
  // found, in (effects hide) it is.
  bool first = true;
  for (const Node& n : items()) {
    if (!first && !n.is_list && n.atom == word) return true;
    first = false;
  }
  return false;
}

std::optional<double> Node::number(std::size_t i) const {
  const auto t = text(i);
  if (!t || t->empty()) return std::nullopt;
  std::string_view s = *t;
  // from_chars accepts a leading minus but no plus.
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Requiring the whole atom to be consumed rejects 1.2.3, and a value out of double's range gives
  // nothing as well.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Document parse(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos)
    throw NetlistParseError("No S-expression in KiCad file");
  Document doc;
  // KiCad's files hold about one node per six bytes; a guess above that
  // saves copying the array as it grows, and pages never written cost
  // nothing.
  doc.nodes.reserve(text.size() / 4 + 16);
  // The root list takes index 0, which is also the first entry of the stack; anything before its
  // parenthesis is skipped.
  doc.nodes.push_back({.is_list = true});
  // Open lists by index: the array moves as it grows.
  std::vector<std::uint32_t> stack{0};
  stack.reserve(64);
  const auto add = [&doc](Node node) {
    // Keeps every index and subtree size within 32 bits.
    if (doc.nodes.size() >= std::numeric_limits<std::uint32_t>::max())
      throw NetlistParseError("KiCad file too large");
    doc.nodes.push_back(node);
  };
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = open + 1;
  while (i < n) {
    const char c = data[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '(') {
      if (stack.size() >= MAX_DEPTH)
        throw NetlistParseError("KiCad file nested deeper than " +
                                std::to_string(MAX_DEPTH) + " levels at line " +
                                std::to_string(line_of(text, i)));
      // The index is taken before add, while the array's length is still the position the new node
      // will get.
      stack.push_back(static_cast<std::uint32_t>(doc.nodes.size()));
      add({.is_list = true});
      ++i;
    } else if (c == ')') {
      const std::uint32_t list = stack.back();
      stack.pop_back();
      // All nodes added since the list opened belong to it. For (a (b c)) the inner list at index
      // 2 closes with 5 nodes in the array and gets size 3; the root gets 5.
      doc.nodes[list].size = static_cast<std::uint32_t>(doc.nodes.size()) - list;
      ++i;
      // The root has closed, so text after it is not read.
      if (stack.empty()) return doc;
    } else if (c == '"') {
      std::string_view atom;
      i = read_quoted(text, i, atom, doc.unescaped);
      add({.atom = atom});
    } else {
      const std::size_t start = i;
      while (i < n && !is_delimiter(data[i])) ++i;
      add({.atom = text.substr(start, i - start)});
    }
  }
  throw NetlistParseError("Unbalanced parentheses in KiCad file");
}

std::string_view top_head(std::string_view text) {
  text = util::without_utf8_mark(text);
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  // Stricter than parse: only white space may come before the first parenthesis.
  if (i >= text.size() || text[i] != '(') return {};
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !is_delimiter(text[i])) ++i;
  return text.substr(start, i - start);
}

}  // namespace tarven::adapters::sexpr
