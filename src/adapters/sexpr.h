#pragma once

// A tree reader for the S-expression texts KiCad writes (schematics, boards,
// netlist exports): lists of atoms and lists, atoms bare or double-quoted
// with backslash escapes. The tree is one array in document order, each
// node followed by its subtree, so that reading it allocates a handful of
// times whatever the size of the file, and freeing it is one release.
// Nesting is limited, so a hostile file cannot exhaust the stack of whoever
// walks the tree.

#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters::sexpr {

struct Node {
  // Unescaped text of an atom, a view into the parsed text or into the
  // document's own copies; empty for a list.
  std::string_view atom;
  // Nodes of the subtree, this one included: the next sibling is that far
  // ahead in the document's array.
  std::uint32_t size = 1;
  bool is_list = false;

  // The items of a list, in order, walked without allocating.
  class Items {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Node;
      using difference_type = std::ptrdiff_t;
      using pointer = const Node*;
      using reference = const Node&;
      iterator() = default;
      explicit iterator(const Node* at) : at_(at) {}
      const Node& operator*() const { return *at_; }
      const Node* operator->() const { return at_; }
      iterator& operator++() {
        at_ += at_->size;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const iterator&) const = default;

     private:
      const Node* at_ = nullptr;
    };
    Items(const Node* first, const Node* last) : first_(first), last_(last) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(last_); }
    bool empty() const { return first_ == last_; }
    // Counts the items: a walk over them.
    std::size_t size() const;

   private:
    const Node* first_;
    const Node* last_;
  };

  Items items() const { return {this + 1, this + size}; }
  // The first item's text when it is an atom ("symbol" for (symbol ...)).
  std::string_view head() const;
  // The item at index i, or null when the list is shorter.
  const Node* item(std::size_t i) const;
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
  const Node& root() const { return nodes.front(); }

  std::vector<Node> nodes;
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
