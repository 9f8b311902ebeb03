/*
 * Works out which component pairs the FMEA rows cover, using three building blocks: an automaton
 * that finds many references in one text, a hash set of number pairs, and a wrapper that turns
 * references into numbers. Building the pairs first numbers every linked reference, then makes the
 * automaton from that list, and last scans each row's failure effect and adds the pairs it yields.
 * Pattern indices and reference numbers are the same values, so the numbering must be complete
 * before the automaton is built. A slow form computes the unfiltered result by plain substring
 * search.
 */
#include "rules/effect_chain.h"

#include <algorithm>

#include "util/text.h"

namespace tarven::rules {

// The three steps depend on their order: the root table is read from the laid-out nodes, and
// linking calls _step, which reads the root table. An entry of 0 means staying at the root, which
// no child can be confused with because the root itself is node 0.
PatternSet::PatternSet(const std::vector<std::string>& patterns)
    : marks_(patterns.size(), 0) {
  _build(patterns);
  std::fill(std::begin(root_next_), std::end(root_next_), 0);
  for (std::int32_t i = 0; i < nodes_[0].child_count; ++i) {
    const std::int32_t child = nodes_[0].child_begin + i;
    root_next_[nodes_[static_cast<std::size_t>(child)].byte] = child;
  }
  _link();
}

void PatternSet::_build(const std::vector<std::string>& patterns) {
  // First a trie with sibling lists, then the breadth-first layout.
  struct Draft {
    std::int32_t first_child = -1;
    std::int32_t next_sibling = -1;
    std::int64_t pattern = -1;
    unsigned char byte = 0;
  };
  std::vector<Draft> draft(1);
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    const std::string& pattern = patterns[index];
    // An empty pattern would end at the root, so it is kept aside and patterns_in reports it
    // separately. The root thus never ends a pattern. The first empty one wins, as with other
    // repeated patterns.
    if (pattern.empty()) {
      if (empty_pattern_ < 0) empty_pattern_ = static_cast<std::int64_t>(index);
      continue;
    }
    std::size_t node = 0;
    for (char ch : pattern) {
      const auto byte = static_cast<unsigned char>(ch);
      std::int32_t child = draft[node].first_child;
      while (child >= 0 && draft[static_cast<std::size_t>(child)].byte != byte)
        child = draft[static_cast<std::size_t>(child)].next_sibling;
      // Nodes refer to each other by index because push_back may move the whole array. The new
      // child goes to the front of the sibling list, so the list is unsorted until the layout
      // below.
      if (child < 0) {
        child = static_cast<std::int32_t>(draft.size());
        draft.push_back({.next_sibling = draft[node].first_child, .byte = byte});
        draft[node].first_child = child;
      }
      node = static_cast<std::size_t>(child);
    }
    // A pattern given twice reports under its first index.
    if (draft[node].pattern < 0)
      draft[node].pattern = static_cast<std::int64_t>(index);
  }

  std::vector<std::int32_t> order = {0};
  order.reserve(draft.size());
  nodes_.assign(1, Node{.pattern = draft[0].pattern});
  nodes_.reserve(draft.size());
  std::vector<std::int32_t> children;
  // order grows while it is walked, and order[i] and nodes_[i] are the same trie node. The
  // children are appended together, so their start is the size of order beforehand. For "AB" and
  // "AC" the nodes become root, A, B, C, and A gets child_begin 2 and child_count 2.
  for (std::size_t i = 0; i < order.size(); ++i) {
    children.clear();
    for (std::int32_t c = draft[static_cast<std::size_t>(order[i])].first_child;
         c >= 0; c = draft[static_cast<std::size_t>(c)].next_sibling)
      children.push_back(c);
    std::sort(children.begin(), children.end(), [&](auto a, auto b) {
      return draft[static_cast<std::size_t>(a)].byte <
             draft[static_cast<std::size_t>(b)].byte;
    });
    nodes_[i].child_begin = static_cast<std::int32_t>(order.size());
    nodes_[i].child_count = static_cast<std::int32_t>(children.size());
    for (std::int32_t c : children) {
      const Draft& d = draft[static_cast<std::size_t>(c)];
      order.push_back(c);
      nodes_.push_back({.pattern = d.pattern, .byte = d.byte});
    }
  }
}

std::int32_t PatternSet::_child(std::int32_t node, unsigned char byte) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  for (std::int32_t c = n.child_begin; c < n.child_begin + n.child_count; ++c)
    if (nodes_[static_cast<std::size_t>(c)].byte == byte) return c;
  return -1;
}

// Falls back to ever shorter suffixes until one can be extended by byte. Each fail link leads to a
// shallower node, so the loop ends at the root at the latest, where the table gives the child or
// 0.
std::int32_t PatternSet::_step(std::int32_t state, unsigned char byte) const {
  while (state != 0) {
    const std::int32_t next = _child(state, byte);
    if (next >= 0) return next;
    state = nodes_[static_cast<std::size_t>(state)].fail;
  }
  return root_next_[byte];
}

void PatternSet::_link() {
  // Breadth-first order: every node's suffix nodes are shallower, so their
  // links are set when a child needs them.
  for (std::size_t node = 0; node < nodes_.size(); ++node) {
    const Node& parent = nodes_[node];
    for (std::int32_t child = parent.child_begin;
         child < parent.child_begin + parent.child_count; ++child) {
      auto& c = nodes_[static_cast<std::size_t>(child)];
      // Children of the root must fail to the root directly: _step from the root with their own
      // byte would return the child itself, and a link to itself would never end.
      c.fail = node == 0 ? 0 : _step(parent.fail, c.byte);
      const auto& f = nodes_[static_cast<std::size_t>(c.fail)];
      // Nodes that end no pattern are skipped over by inheriting the link. With patterns "R1" and
      // "1", the node for R1 fails to the node for 1, which ends a pattern, so a text containing
      // R1 reports both.
      c.dict = f.pattern >= 0 ? c.fail : f.dict;
    }
  }
}

void PatternSet::patterns_in(std::string_view text,
                             std::vector<std::uint32_t>& found) {
  found.clear();
  // A new generation makes all old marks stale without touching them. When the counter wraps to 0,
  // marks from long ago could match again, so they are cleared and counting restarts at 1, leaving
  // 0 to mean not found yet.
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

// The order of the arguments does not matter: (7, 3) and (3, 7) both give 3 in the upper half and
// 7 in the lower half.
std::uint64_t PairKeySet::_key(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return lo << 32 | hi;
}

std::size_t PairKeySet::_slot(std::uint64_t key) const {
  // splitmix64 finaliser: neighbouring keys land far apart.
  std::uint64_t h = key + 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  h ^= h >> 31;
  // The mask replaces a modulo and needs a power of two as table size; it starts at 64 and only
  // doubles. Probing wraps round at the end and stops because add keeps at least half of the slots
  // empty.
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(h) & mask;
  while (slots_[slot] != EMPTY_SLOT && slots_[slot] != key)
    slot = (slot + 1) & mask;
  return slot;
}

void PairKeySet::_grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2, EMPTY_SLOT);
  // After the swap old holds the previous table and slots_ the empty one of twice the size. Keys
  // must be placed afresh, since their slot depends on the mask.
  old.swap(slots_);
  for (std::uint64_t key : old)
    if (key != EMPTY_SLOT) slots_[_slot(key)] = key;
}

bool PairKeySet::add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t key = _key(a, b);
  std::size_t slot = _slot(key);
  if (slots_[slot] == key) return false;
  // Kept at most half full, so probes stay short.
  if (2 * (size_ + 1) > slots_.size()) {
    // With 64 slots the 32nd pair still fits and the 33rd doubles the table. The slot found before
    // belongs to the old layout, so it is looked up again.
    _grow();
    slot = _slot(key);
  }
  slots_[slot] = key;
  ++size_;
  return true;
}

bool PairKeySet::contains(std::uint32_t a, std::uint32_t b) const {
  const std::uint64_t key = _key(a, b);
  return slots_[_slot(key)] == key;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> PairKeySet::list() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
  listed.reserve(size_);
  for (std::uint64_t key : slots_)
    if (key != EMPTY_SLOT)
      listed.emplace_back(static_cast<std::uint32_t>(key >> 32),
                          static_cast<std::uint32_t>(key & 0xffffffffU));
  return listed;
}

std::uint32_t CoveredPairs::number(const std::string& ref) {
  return refs_.insert(ref).first;
}

void CoveredPairs::add(const std::string& a, const std::string& b) {
  add(number(a), number(b));
}

// Uses find rather than number, so asking about an unknown reference does not register it.
bool CoveredPairs::contains(const std::string& a, const std::string& b) const {
  const std::uint32_t x = refs_.find(a);
  const std::uint32_t y = refs_.find(b);
  return x != TextIndex::NONE && y != TextIndex::NONE && pairs_.contains(x, y);
}

// Numbers follow first sight, not text order, so each pair is ordered again as texts: if R2 was
// numbered before C1, the pair still comes out as (C1, R2).
std::vector<ReferencePair> CoveredPairs::list() const {
  std::vector<ReferencePair> listed;
  for (const auto& [a, b] : pairs_.list())
    listed.push_back(make_reference_pair(refs_.texts()[a], refs_.texts()[b]));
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

CoveredPairs build_covered_pairs(const std::vector<models::FMEAItem>& items,
                                 const std::vector<models::Connection>* among) {
  std::size_t link_count = 0;
  for (const auto& item : items) link_count += item.linked_components.size();
  CoveredPairs covered(link_count);
  // The numbers of each row's links, rows one after the other.
  std::vector<std::uint32_t> links;
  links.reserve(link_count);
  // Row r owns the links from row_start[r] up to row_start[r + 1]. Rows with 2, 0 and 1 links give
  // 0, 2, 2, 3.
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
  // A connection naming a reference no row links can never be covered.
  PairKeySet wanted;
  // A null list keeps every covered pair, while an empty list keeps none.
  if (among != nullptr) {
    for (const auto& conn : *among) {
      const std::uint32_t x = covered.number_of(util::to_upper(conn.from_ref));
      const std::uint32_t y = covered.number_of(util::to_upper(conn.to_ref));
      if (x != TextIndex::NONE && y != TextIndex::NONE) wanted.add(x, y);
    }
  }
  auto add = [&](std::uint32_t x, std::uint32_t y) {
    if (among == nullptr || wanted.contains(x, y)) covered.add(x, y);
  };
  std::vector<std::uint32_t> mentioned;
  for (std::size_t r = 0; r < items.size(); ++r) {
    const auto begin = links.begin() + static_cast<long>(row_start[r]);
    const auto end = links.begin() + static_cast<long>(row_start[r + 1]);
    // A row without links has nothing its effect could be joined to, so the scan is skipped.
    if (begin == end) continue;
    add_row_pairs(begin, end, add);
    // Matching is by substring: "R12 shorts" mentions R12 and also R1, if both are linked
    // somewhere. The other reference may be linked by a later row, which is why all rows were
    // numbered first.
    patterns.patterns_in(util::to_upper(items[r].failure_effect), mentioned);
    for (auto x = begin; x != end; ++x)
      for (std::uint32_t y : mentioned)
        if (y != *x) add(*x, y);
  }
  return covered;
}

// Equals the fast form only when that is given no connections, as nothing is filtered here. An
// empty reference is found in every effect, just as the automaton's empty pattern is.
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
