/*
 * Stores each distinct text once in a vector and finds it again through a power-of-two table of
 * packed hash-and-number entries. Insertion and lookup share one linear probe, which ends on the
 * matching slot or on the first empty one. Insertion doubles the table before it would be more
 * than half full, so a probe always meets an empty slot and stops.
 */
#include "rules/text_index.h"

#include <functional>

namespace tarven::rules {
namespace {

std::uint64_t hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

std::size_t table_size_for(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  return size;
}

}  // namespace

TextIndex::TextIndex(std::size_t expected)
    : slots_(table_size_for(expected), 0) {
  texts_.reserve(expected);
}

std::size_t TextIndex::_probe(std::string_view text, std::uint64_t hash) const {
  const std::uint64_t tag = hash << 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;;
       slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == 0) return slot;
    if ((entry & 0xffffffff00000000ULL) == tag &&
        texts_[(entry & 0xffffffffU) - 1] == text)
      return slot;
  }
}

void TextIndex::_grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t entry : old) {
    if (entry == 0) continue;
    // The stored half is the hash's lower 32 bits, the same bits that pick the home slot in
    // _probe, so later probes still find the entry.
    std::size_t slot = static_cast<std::size_t>(entry >> 32) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

std::pair<std::uint32_t, bool> TextIndex::insert(std::string_view text) {
  const std::uint64_t hash = hash_of(text);
  std::size_t slot = _probe(text, hash);
  if (slots_[slot] != 0)
    return {static_cast<std::uint32_t>((slots_[slot] & 0xffffffffU) - 1), false};
  // At most half full, so probe runs stay short.
  if (2 * (texts_.size() + 1) > slots_.size()) {
    // Growing moves entries, so the slot found before is stale and is probed again. With 16 slots
    // the ninth text triggers this, as 18 > 16.
    _grow();
    slot = _probe(text, hash);
  }
  const auto number = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  slots_[slot] = (hash << 32) | (std::uint64_t{number} + 1);
  return {number, true};
}

std::uint32_t TextIndex::find(std::string_view text) const {
  const std::uint64_t entry = slots_[_probe(text, hash_of(text))];
  return entry == 0 ? NONE
                    : static_cast<std::uint32_t>((entry & 0xffffffffU) - 1);
}

}  // namespace tarven::rules
