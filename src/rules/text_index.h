#pragma once

// The set and map the checks key by upper-cased text: every distinct text
// gets a number in order of first sight, and an open-addressing table finds
// the number again. Compared with node-based hash containers it makes no
// allocation per key beyond the text itself, which keeps checks on tens of
// thousands of rows linear in practice as well as in theory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarven::rules {

class TextIndex {
 public:
  static constexpr std::uint32_t NONE = 0xffffffffU;

  explicit TextIndex(std::size_t expected = 0);

  // The number of text and whether it was added just now.
  std::pair<std::uint32_t, bool> insert(std::string_view text);
  // The number of text; NONE when it was never inserted.
  std::uint32_t find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text) != NONE; }

  // The texts by number.
  const std::vector<std::string>& texts() const { return texts_; }
  std::size_t size() const { return texts_.size(); }

 private:
  // A slot holds the lower half of the text's hash and its number + 1: most
  // mismatches are settled without comparing texts, and growing needs no
  // hashing. 0 is empty.
  std::size_t _probe(std::string_view text, std::uint64_t hash) const;
  void _grow();

  std::vector<std::string> texts_;
  std::vector<std::uint64_t> slots_;
};

}  // namespace tarven::rules
