#include "rules/effect_chain.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>

#include "util/text.h"

namespace tarven::rules {

PatternSet::PatternSet(const std::vector<std::string>& patterns)
    : nodes_(1), marks_(patterns.size(), 0) {
  for (std::size_t i = 0; i < patterns.size(); ++i) _insert(patterns[i], i);
  _link();
}

std::int32_t PatternSet::_child(std::int32_t node, unsigned char byte) const {
  const auto& next = nodes_[static_cast<std::size_t>(node)].next;
  auto it = std::lower_bound(
      next.begin(), next.end(), byte,
      [](const auto& edge, unsigned char b) { return edge.first < b; });
  return it != next.end() && it->first == byte ? it->second : -1;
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
      nodes_.emplace_back();
      auto& next = nodes_[static_cast<std::size_t>(node)].next;
      auto it = std::lower_bound(
          next.begin(), next.end(), byte,
          [](const auto& edge, unsigned char b) { return edge.first < b; });
      next.insert(it, {byte, child});
    }
    node = child;
  }
  // A pattern given twice reports under its first index.
  auto& end = nodes_[static_cast<std::size_t>(node)];
  if (end.pattern < 0) end.pattern = static_cast<std::int64_t>(index);
}

void PatternSet::_link() {
  std::deque<std::int32_t> queue;
  for (const auto& [byte, child] : nodes_[0].next) queue.push_back(child);
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, child] : nodes_[static_cast<std::size_t>(node)].next) {
      std::int32_t fail = nodes_[static_cast<std::size_t>(node)].fail;
      while (fail != 0 && _child(fail, byte) < 0)
        fail = nodes_[static_cast<std::size_t>(fail)].fail;
      const std::int32_t target = _child(fail, byte);
      auto& c = nodes_[static_cast<std::size_t>(child)];
      c.fail = target >= 0 && target != child ? target : 0;
      const auto& f = nodes_[static_cast<std::size_t>(c.fail)];
      c.dict = f.pattern >= 0 ? c.fail : f.dict;
      queue.push_back(child);
    }
  }
}

std::vector<std::size_t> PatternSet::patterns_in(std::string_view text) {
  std::vector<std::size_t> found;
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
  if (empty_pattern_ >= 0) {
    marks_[static_cast<std::size_t>(empty_pattern_)] = generation_;
    found.push_back(static_cast<std::size_t>(empty_pattern_));
  }
  std::int32_t state = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    std::int32_t next = _child(state, byte);
    while (next < 0 && state != 0) {
      state = nodes_[static_cast<std::size_t>(state)].fail;
      next = _child(state, byte);
    }
    state = next < 0 ? 0 : next;
    const Node& here = nodes_[static_cast<std::size_t>(state)];
    std::int32_t hit = here.pattern >= 0 ? state : here.dict;
    // Marking a pattern always walks on through its shorter suffixes, so
    // the first marked one met means the rest of the chain is marked too.
    while (hit >= 0) {
      const Node& node = nodes_[static_cast<std::size_t>(hit)];
      const auto index = static_cast<std::size_t>(node.pattern);
      if (marks_[index] == generation_) break;
      marks_[index] = generation_;
      found.push_back(index);
      hit = node.dict;
    }
  }
  return found;
}

std::size_t ReferencePairHash::operator()(
    const ReferencePair& pair) const noexcept {
  const std::size_t a = std::hash<std::string>{}(pair.first);
  const std::size_t b = std::hash<std::string>{}(pair.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

ReferencePair make_reference_pair(std::string a, std::string b) {
  // Byte order of UTF-8 texts is their code-point order.
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

namespace {

std::vector<std::string> upper_links(const models::FMEAItem& item) {
  std::vector<std::string> links;
  links.reserve(item.linked_components.size());
  for (const auto& ref : item.linked_components)
    links.push_back(util::to_upper(ref));
  return links;
}

// Every two positions of one row's links; a reference listed twice pairs
// with itself.
template <typename T, typename Add>
void add_row_pairs(const std::vector<T>& links, Add&& add) {
  for (std::size_t i = 0; i < links.size(); ++i)
    for (std::size_t j = i + 1; j < links.size(); ++j) add(links[i], links[j]);
}

}  // namespace

ReferencePairs build_covered_pairs(const std::vector<models::FMEAItem>& items) {
  // Distinct upper-cased linked references, numbered by first appearance.
  std::vector<std::string> refs;
  std::unordered_map<std::string, std::uint32_t> number;
  std::vector<std::vector<std::uint32_t>> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    std::vector<std::uint32_t> row;
    for (auto& ref : upper_links(item)) {
      auto [it, added] =
          number.try_emplace(ref, static_cast<std::uint32_t>(refs.size()));
      if (added) refs.push_back(std::move(ref));
      row.push_back(it->second);
    }
    rows.push_back(std::move(row));
  }

  std::unordered_set<std::uint64_t> covered;
  auto add = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint64_t lo = std::min(x, y), hi = std::max(x, y);
    covered.insert(lo << 32 | hi);
  };
  PatternSet patterns(refs);
  for (std::size_t r = 0; r < items.size(); ++r) {
    const auto& row = rows[r];
    add_row_pairs(row, add);
    if (row.empty()) continue;
    const auto mentioned =
        patterns.patterns_in(util::to_upper(items[r].failure_effect));
    for (std::uint32_t x : row)
      for (std::size_t y : mentioned)
        if (y != x) add(x, static_cast<std::uint32_t>(y));
  }

  ReferencePairs pairs;
  pairs.reserve(covered.size());
  for (std::uint64_t key : covered)
    pairs.insert(make_reference_pair(refs[key >> 32], refs[key & 0xffffffffU]));
  return pairs;
}

ReferencePairs build_covered_pairs_quadratic(
    const std::vector<models::FMEAItem>& items) {
  std::vector<std::vector<std::string>> links;
  std::vector<std::string> effects;
  for (const auto& item : items) {
    links.push_back(upper_links(item));
    effects.push_back(util::to_upper(item.failure_effect));
  }
  ReferencePairs pairs;
  auto add = [&](const std::string& x, const std::string& y) {
    pairs.insert(make_reference_pair(x, y));
  };
  for (const auto& row : links) add_row_pairs(row, add);
  for (std::size_t a = 0; a < items.size(); ++a)
    for (const auto& x : links[a])
      for (const auto& row_b : links)
        for (const auto& y : row_b)
          if (y != x && effects[a].find(y) != std::string::npos) add(x, y);
  return pairs;
}

}  // namespace tarven::rules
