#pragma once

// A tree reader for the S-expression texts KiCad writes (schematics, boards,
// netlist exports): lists of atoms and lists, atoms bare or double-quoted
// with backslash escapes. Built and freed without recursion, and nesting is
// limited, so a hostile file cannot exhaust the stack of the reader or of
// whoever walks the tree.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters::sexpr {

struct Node {
  bool is_list = false;
  // Unescaped text of an atom, a view into the parsed text or into the
  // document's own copies; empty for a list.
  std::string_view atom;
  std::vector<Node> items;

  // The first item's text when it is an atom ("symbol" for (symbol ...)).
  std::string_view head() const;
  // The atom at index i, or nothing when it is missing or a list.
  std::optional<std::string_view> text(std::size_t i) const;
  // The first child list whose head is name, or null.
  const Node* child(std::string_view name) const;
  // Every child list whose head is name, in order.
  std::vector<const Node*> children(std::string_view name) const;
  // True when a bare atom equal to word is one of the items (flags such as
  // "hide").
  bool has_atom(std::string_view word) const;
  // The atom at index i read as a decimal real; nothing when it is not one.
  std::optional<double> number(std::size_t i) const;
};

// A parsed text: its first list. Atoms view the text, which must outlive the
// document, except the few quoted ones with escapes, kept here.
struct Document {
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  // Frees the tree level by level: the default would recurse once per level.
  ~Document();

  Node root;
  std::deque<std::string> unescaped;
};

// KiCad writes at most about ten levels; anything near this is not a design.
inline constexpr std::size_t MAX_DEPTH = 256;

// Throws NetlistParseError when the text holds no list, a list never closes,
// or lists nest deeper than MAX_DEPTH.
Document parse(std::string_view text);

// Head word of the first list, read without building the tree: "kicad_sch",
// "kicad_pcb", "export", or empty.
std::string_view top_head(std::string_view text);

}  // namespace tarven::adapters::sexpr
