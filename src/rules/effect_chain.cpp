#include "rules/effect_chain.h"

#include <algorithm>
#include <deque>

#include "util/text.h"

namespace tarven::rules {

PatternSet::PatternSet(const std::vector<std::string>& patterns)
    : nodes_(1), marks_(patterns.size(), 0) {
  for (std::size_t i = 0; i < patterns.size(); ++i) _insert(patterns[i], i);
  std::fill(std::begin(root_next_), std::end(root_next_), 0);
  for (std::int32_t c = nodes_[0].first_child; c >= 0;
       c = nodes_[static_cast<std::size_t>(c)].next_sibling)
    root_next_[nodes_[static_cast<std::size_t>(c)].byte] = c;
  _link();
}

std::int32_t PatternSet::_child(std::int32_t node, unsigned char byte) const {
  for (std::int32_t c = nodes_[static_cast<std::size_t>(node)].first_child;
       c >= 0; c = nodes_[static_cast<std::size_t>(c)].next_sibling)
    if (nodes_[static_cast<std::size_t>(c)].byte == byte) return c;
  return -1;
}

void PatternSet::_insert(const std::string& pattern, std::size_t index) {
  if (pattern.empty()) {
    if (empty_pattern_ < 0) empty_pattern_ = static_cast<std::int64_t>(index);
    return;
  }
  std::int32_t node = 0;
  for (char ch : pattern) {
    const auto byte = static_cast<unsigned char>(ch);
    std::int32_t child = _child(node, byte);
    if (child < 0) {
      child = static_cast<std::int32_t>(nodes_.size());
      Node added;
      added.byte = byte;
      added.next_sibling = nodes_[static_cast<std::size_t>(node)].first_child;
      nodes_.push_back(added);
      nodes_[static_cast<std::size_t>(node)].first_child = child;
    }
    node = child;
  }
  // A pattern given twice reports under its first index.
  auto& end = nodes_[static_cast<std::size_t>(node)];
  if (end.pattern < 0) end.pattern = static_cast<std::int64_t>(index);
}

std::int32_t PatternSet::_step(std::int32_t state, unsigned char byte) const {
  while (state != 0) {
    const std::int32_t next = _child(state, byte);
    if (next >= 0) return next;
    state = nodes_[static_cast<std::size_t>(state)].fail;
  }
  return root_next_[byte];
}

void PatternSet::_link() {
  std::deque<std::int32_t> queue;
  for (std::int32_t c = nodes_[0].first_child; c >= 0;
       c = nodes_[static_cast<std::size_t>(c)].next_sibling)
    queue.push_back(c);
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    const std::int32_t node_fail = nodes_[static_cast<std::size_t>(node)].fail;
    for (std::int32_t child =
             nodes_[static_cast<std::size_t>(node)].first_child;
         child >= 0;
         child = nodes_[static_cast<std::size_t>(child)].next_sibling) {
      auto& c = nodes_[static_cast<std::size_t>(child)];
      c.fail = _step(node_fail, c.byte);
      const auto& f = nodes_[static_cast<std::size_t>(c.fail)];
      c.dict = f.pattern >= 0 ? c.fail : f.dict;
      queue.push_back(child);
    }
  }
}

void PatternSet::patterns_in(std::string_view text,
                             std::vector<std::uint32_t>& found) {
  found.clear();
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
  if (empty_pattern_ >= 0) {
    marks_[static_cast<std::size_t>(empty_pattern_)] = generation_;
    found.push_back(static_cast<std::uint32_t>(empty_pattern_));
  }
  std::int32_t state = 0;
  for (char ch : text) {
    state = _step(state, static_cast<unsigned char>(ch));
    const Node& here = nodes_[static_cast<std::size_t>(state)];
    std::int32_t hit = here.pattern >= 0 ? state : here.dict;
    // Marking a pattern always walks on through its shorter suffixes, so
    // the first marked one met means the rest of the chain is marked too.
    while (hit >= 0) {
      const Node& node = nodes_[static_cast<std::size_t>(hit)];
      const auto index = static_cast<std::size_t>(node.pattern);
      if (marks_[index] == generation_) break;
      marks_[index] = generation_;
      found.push_back(static_cast<std::uint32_t>(index));
      hit = node.dict;
    }
  }
}

ReferencePair make_reference_pair(std::string a, std::string b) {
  // Byte order of UTF-8 texts is their code-point order.
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

std::uint32_t CoveredPairs::number(const std::string& ref) {
  return refs_.insert(ref).first;
}

std::uint64_t CoveredPairs::_key(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return lo << 32 | hi;
}

std::size_t CoveredPairs::_slot(std::uint64_t key) const {
  // splitmix64 finaliser: neighbouring keys land far apart.
  std::uint64_t h = key + 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  h ^= h >> 31;
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(h) & mask;
  while (slots_[slot] != EMPTY_SLOT && slots_[slot] != key)
    slot = (slot + 1) & mask;
  return slot;
}

void CoveredPairs::_grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2, EMPTY_SLOT);
  old.swap(slots_);
  for (std::uint64_t key : old)
    if (key != EMPTY_SLOT) slots_[_slot(key)] = key;
}

void CoveredPairs::add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t key = _key(a, b);
  std::size_t slot = _slot(key);
  if (slots_[slot] == key) return;
  // Kept at most half full, so probes stay short.
  if (2 * (size_ + 1) > slots_.size()) {
    _grow();
    slot = _slot(key);
  }
  slots_[slot] = key;
  ++size_;
}

void CoveredPairs::add(const std::string& a, const std::string& b) {
  add(number(a), number(b));
}

bool CoveredPairs::contains(const std::string& a, const std::string& b) const {
  const std::uint32_t x = refs_.find(a);
  const std::uint32_t y = refs_.find(b);
  if (x == TextIndex::NONE || y == TextIndex::NONE) return false;
  const std::uint64_t key = _key(x, y);
  return slots_[_slot(key)] == key;
}

std::vector<ReferencePair> CoveredPairs::list() const {
  std::vector<ReferencePair> listed;
  listed.reserve(size_);
  for (std::uint64_t key : slots_)
    if (key != EMPTY_SLOT)
      listed.push_back(make_reference_pair(refs_.texts()[key >> 32],
                                           refs_.texts()[key & 0xffffffffU]));
  std::sort(listed.begin(), listed.end());
  return listed;
}

namespace {

// Every two positions of one row's links; a reference listed twice pairs
// with itself.
template <typename It, typename Add>
void add_row_pairs(It begin, It end, Add&& add) {
  for (It i = begin; i != end; ++i)
    for (It j = i + 1; j != end; ++j) add(*i, *j);
}

}  // namespace

CoveredPairs build_covered_pairs(const std::vector<models::FMEAItem>& items) {
  CoveredPairs covered;
  // The numbers of each row's links, rows one after the other.
  std::vector<std::uint32_t> links;
  std::vector<std::size_t> row_start = {0};
  row_start.reserve(items.size() + 1);
  for (const auto& item : items) {
    for (const auto& ref : item.linked_components)
      links.push_back(covered.number(util::to_upper(ref)));
    row_start.push_back(links.size());
  }
  // References are numbered 0, 1, 2, ... in order of first sight, so their
  // numbers double as pattern indices.
  PatternSet patterns(covered.references());
  auto add = [&](std::uint32_t x, std::uint32_t y) { covered.add(x, y); };
  std::vector<std::uint32_t> mentioned;
  for (std::size_t r = 0; r < items.size(); ++r) {
    const auto begin = links.begin() + static_cast<long>(row_start[r]);
    const auto end = links.begin() + static_cast<long>(row_start[r + 1]);
    if (begin == end) continue;
    add_row_pairs(begin, end, add);
    patterns.patterns_in(util::to_upper(items[r].failure_effect), mentioned);
    for (auto x = begin; x != end; ++x)
      for (std::uint32_t y : mentioned)
        if (y != *x) covered.add(*x, y);
  }
  return covered;
}

CoveredPairs build_covered_pairs_quadratic(
    const std::vector<models::FMEAItem>& items) {
  std::vector<std::vector<std::string>> links;
  std::vector<std::string> effects;
  for (const auto& item : items) {
    std::vector<std::string> row;
    for (const auto& ref : item.linked_components)
      row.push_back(util::to_upper(ref));
    links.push_back(std::move(row));
    effects.push_back(util::to_upper(item.failure_effect));
  }
  CoveredPairs pairs;
  auto add = [&](const std::string& x, const std::string& y) {
    pairs.add(x, y);
  };
  for (const auto& row : links) add_row_pairs(row.begin(), row.end(), add);
  for (std::size_t a = 0; a < items.size(); ++a)
    for (const auto& x : links[a])
      for (const auto& row_b : links)
        for (const auto& y : row_b)
          if (y != x && effects[a].find(y) != std::string::npos) add(x, y);
  return pairs;
}

}  // namespace tarven::rules
