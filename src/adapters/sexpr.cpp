#include "adapters/sexpr.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "adapters/netlist.h"
#include "util/decode.h"

namespace tarven::adapters::sexpr {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_delimiter(char c) {
  return is_space(c) || c == '(' || c == ')' || c == '"';
}

// Reads the quoted atom whose opening quote is at pos into atom; returns the
// position after the closing quote. Only a text with escapes is copied.
std::size_t read_quoted(std::string_view text, std::size_t pos,
                        std::string_view& atom,
                        std::deque<std::string>& unescaped) {
  const std::size_t start = pos + 1;
  std::size_t i = start;
  while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
  if (i < text.size() && text[i] == '"') {
    atom = text.substr(start, i - start);
    return i + 1;
  }
  std::string out(text.substr(start, i - start));
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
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

Document::~Document() {
  // Depth first, each list emptied once its lists are: every element freed
  // then holds nothing deeper than atoms, so no destructor recurses.
  struct Frame {
    std::vector<Node>* items;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root.items, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items->size()) {
      top.items->clear();
      stack.pop_back();
      continue;
    }
    Node& n = (*top.items)[top.next++];
    if (std::any_of(n.items.begin(), n.items.end(),
                    [](const Node& i) { return i.is_list; }))
      stack.push_back({&n.items, 0});
  }
}

std::string_view Node::head() const {
  if (!is_list || items.empty() || items.front().is_list) return {};
  return items.front().atom;
}

std::optional<std::string_view> Node::text(std::size_t i) const {
  if (i >= items.size() || items[i].is_list) return std::nullopt;
  return std::string_view(items[i].atom);
}

const Node* Node::child(std::string_view name) const {
  for (const auto& item : items)
    if (item.head() == name) return &item;
  return nullptr;
}

std::vector<const Node*> Node::children(std::string_view name) const {
  std::vector<const Node*> out;
  for (const auto& item : items)
    if (item.head() == name) out.push_back(&item);
  return out;
}

bool Node::has_atom(std::string_view word) const {
  for (std::size_t i = 1; i < items.size(); ++i)
    if (!items[i].is_list && items[i].atom == word) return true;
  return false;
}

std::optional<double> Node::number(std::size_t i) const {
  const auto t = text(i);
  if (!t || t->empty()) return std::nullopt;
  std::string_view s = *t;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Document parse(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos)
    throw NetlistParseError("No S-expression in KiCad file");
  Document doc;
  doc.root.is_list = true;
  std::vector<Node*> stack{&doc.root};
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '(') {
      if (stack.size() >= MAX_DEPTH)
        throw NetlistParseError("KiCad file nested deeper than " +
                                std::to_string(MAX_DEPTH) + " levels at line " +
                                std::to_string(line_of(text, i)));
      Node& list = stack.back()->items.emplace_back();
      list.is_list = true;
      stack.push_back(&list);
      ++i;
    } else if (c == ')') {
      stack.pop_back();
      ++i;
      if (stack.empty()) return doc;
    } else if (c == '"') {
      Node& atom = stack.back()->items.emplace_back();
      i = read_quoted(text, i, atom.atom, doc.unescaped);
    } else {
      const std::size_t start = i;
      while (i < text.size() && !is_delimiter(text[i])) ++i;
      stack.back()->items.emplace_back().atom = text.substr(start, i - start);
    }
  }
  throw NetlistParseError("Unbalanced parentheses in KiCad file");
}

std::string_view top_head(std::string_view text) {
  text = util::without_utf8_mark(text);
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '(') return {};
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !is_delimiter(text[i])) ++i;
  return text.substr(start, i - start);
}

}  // namespace tarven::adapters::sexpr
