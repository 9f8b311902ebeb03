#pragma once

// Which pairs of components the FMEA covers together: the pairs linked by one
// row, and the pairs joined through a row's failure effect that mentions
// another linked component. CONNECTIVITY_GAP compares the schematic's
// connections with these pairs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/canonical.h"
#include "rules/text_index.h"

namespace tarven::rules {

// Finds, in one pass over a text, every pattern of a fixed set that occurs in
// it as a byte substring (Aho-Corasick automaton). An empty pattern occurs in
// every text.
class PatternSet {
 public:
  explicit PatternSet(const std::vector<std::string>& patterns);

  // Replaces found with the indices of the patterns that occur in text,
  // each once, in the order in which their first occurrence ends. Reuses
  // internal marks, so one PatternSet must not scan from two threads at once.
  void patterns_in(std::string_view text, std::vector<std::uint32_t>& found);

 private:
  // Nodes are laid out breadth first, so the children of a node are
  // neighbours in one array, sorted by byte: a scan reads one or two cache
  // lines per step even when the automaton of thirty thousand references
  // no longer fits the cache.
  struct Node {
    std::int32_t child_begin = 0;
    std::int32_t child_count = 0;
    std::int32_t fail = 0;
    // Nearest proper suffix node that ends a pattern; -1 when none.
    std::int32_t dict = -1;
    // Index of the pattern ending here; -1 when none.
    std::int64_t pattern = -1;
    unsigned char byte = 0;
  };

  std::int32_t _child(std::int32_t node, unsigned char byte) const;
  // The root is left on almost every byte, so its moves are a table.
  std::int32_t _step(std::int32_t state, unsigned char byte) const;
  void _build(const std::vector<std::string>& patterns);
  void _link();

  std::vector<Node> nodes_;
  std::int32_t root_next_[256];
  std::int64_t empty_pattern_ = -1;
  std::vector<std::uint32_t> marks_;
  std::uint32_t generation_ = 0;
};

// An unordered pair of upper-cased references, (smaller, larger) in
// code-point order.
using ReferencePair = std::pair<std::string, std::string>;

ReferencePair make_reference_pair(std::string a, std::string b);

// A set of unordered pairs of numbers below 2^32, open addressing with
// linear probing: pairs are added by the ten thousand and never removed.
class PairKeySet {
 public:
  // True when the pair was not in the set yet.
  bool add(std::uint32_t a, std::uint32_t b);
  bool contains(std::uint32_t a, std::uint32_t b) const;
  std::size_t size() const { return size_; }
  // Every pair, smaller number first, in no promised order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list() const;

 private:
  // Two numbers in one key, smaller first; all ones marks an empty slot
  // (it would need four billion references).
  static constexpr std::uint64_t EMPTY_SLOT = ~std::uint64_t{0};
  static std::uint64_t _key(std::uint32_t a, std::uint32_t b);
  // The slot holding key, or the empty slot where it would go.
  std::size_t _slot(std::uint64_t key) const;
  void _grow();

  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(64, EMPTY_SLOT);
  std::size_t size_ = 0;
};

// A set of unordered pairs of upper-cased references. References are
// numbered once, so a pair is two numbers rather than two texts.
class CoveredPairs {
 public:
  explicit CoveredPairs(std::size_t expected_refs = 0) : refs_(expected_refs) {}

  // The number of an upper-cased reference, given on first sight.
  std::uint32_t number(const std::string& ref);
  // The number of a reference seen before; TextIndex::NONE otherwise.
  std::uint32_t number_of(const std::string& ref) const {
    return refs_.find(ref);
  }
  void add(std::uint32_t a, std::uint32_t b) { pairs_.add(a, b); }
  void add(const std::string& a, const std::string& b);

  bool contains(const std::string& a, const std::string& b) const;
  std::size_t size() const { return pairs_.size(); }
  // The numbered references; a reference's number is its index.
  const std::vector<std::string>& references() const { return refs_.texts(); }

  // Every pair as texts, sorted; for comparing two sets.
  std::vector<ReferencePair> list() const;

 private:
  TextIndex refs_;
  PairKeySet pairs_;
};

// The covered pairs: every two positions of one row's linked components (a
// reference listed twice pairs with itself), and each linked reference X of
// a row with every other reference Y linked by any row that the row's
// upper-cased failure effect contains as a substring. One automaton over the
// distinct linked references scans each effect once.
//
// Given connections, only the covered pairs that one of them joins are
// kept: no other pair is ever asked for, and the set stays as small as the
// schematic however many pairs the effects name.
CoveredPairs build_covered_pairs(
    const std::vector<models::FMEAItem>& items,
    const std::vector<models::Connection>* among = nullptr);

// The same pairs by comparing every linked reference with every linked
// reference, a substring search each: quadratic, kept as the reference the
// fast form is held to.
CoveredPairs build_covered_pairs_quadratic(
    const std::vector<models::FMEAItem>& items);

}  // namespace tarven::rules
