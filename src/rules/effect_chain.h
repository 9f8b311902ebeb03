#pragma once

// Which pairs of components the FMEA covers together: the pairs linked by one
// row, and the pairs joined through a row's failure effect that mentions
// another linked component. CONNECTIVITY_GAP compares the schematic's
// connections with these pairs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "models/canonical.h"

namespace tarven::rules {

// Finds, in one pass over a text, every pattern of a fixed set that occurs in
// it as a byte substring (Aho-Corasick automaton). An empty pattern occurs in
// every text.
class PatternSet {
 public:
  explicit PatternSet(const std::vector<std::string>& patterns);

  // Indices of the patterns that occur in text, each once, in the order in
  // which their first occurrence ends. Reuses internal marks, so one
  // PatternSet must not be scanned from two threads at once.
  std::vector<std::size_t> patterns_in(std::string_view text);

 private:
  struct Node {
    // (byte, child), sorted by byte.
    std::vector<std::pair<unsigned char, std::int32_t>> next;
    std::int32_t fail = 0;
    // Nearest proper suffix node that ends a pattern; -1 when none.
    std::int32_t dict = -1;
    // Index of the pattern ending here; -1 when none.
    std::int64_t pattern = -1;
  };

  std::int32_t _child(std::int32_t node, unsigned char byte) const;
  void _insert(const std::string& pattern, std::size_t index);
  void _link();

  std::vector<Node> nodes_;
  std::int64_t empty_pattern_ = -1;
  std::vector<std::uint32_t> marks_;
  std::uint32_t generation_ = 0;
};

// An unordered pair of upper-cased references, stored (smaller, larger) in
// code-point order.
using ReferencePair = std::pair<std::string, std::string>;

struct ReferencePairHash {
  std::size_t operator()(const ReferencePair& pair) const noexcept;
};

using ReferencePairs = std::unordered_set<ReferencePair, ReferencePairHash>;

ReferencePair make_reference_pair(std::string a, std::string b);

// The covered pairs: every two positions of one row's linked components (a
// reference listed twice pairs with itself), and each linked reference X of
// a row with every other reference Y linked by any row that the row's
// upper-cased failure effect contains as a substring. One automaton over the
// distinct linked references scans each effect once.
ReferencePairs build_covered_pairs(const std::vector<models::FMEAItem>& items);

// The same pairs by comparing every linked reference with every linked
// reference, a substring search each: quadratic, kept as the reference the
// fast form is held to.
ReferencePairs build_covered_pairs_quadratic(
    const std::vector<models::FMEAItem>& items);

}  // namespace tarven::rules
