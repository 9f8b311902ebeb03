#include "adapters/netlist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <unicode/utf8.h>

#include "adapters/connectivity.h"
#include "util/file.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {

using models::Connection;
using models::Net;

// ---------------------------------------------------------------------------
// Form scanner: the primitives the text forms are made of, matched at one
// position of the text. A form is a sequence of primitives; a second form
// (another writer's layout) is another such sequence over the same scanner.

class FormScanner {
 public:
  FormScanner(std::string_view text, std::size_t pos)
      : text_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }

  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // One or more white-space characters, line ends included.
  bool blank() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x80) {
        if (c != ' ' && (c < '\t' || c > '\r')) break;
        ++pos_;
        continue;
      }
      const auto* s = reinterpret_cast<const uint8_t*>(text_.data());
      auto i = static_cast<int32_t>(pos_);
      UChar32 cp;
      U8_NEXT(s, i, static_cast<int32_t>(text_.size()), cp);
      if (cp < 0 || !util::is_white_space(static_cast<char32_t>(cp))) break;
      pos_ = static_cast<std::size_t>(i);
    }
    return pos_ > start;
  }

  // A double quote, one or more characters that are not one, a double quote.
  // No escape sequences are recognised.
  bool quoted(std::string_view* out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const auto close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos || close == pos_ + 1) return false;
    *out = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return true;
  }

  // One or more of the digits, ".", "+" and "-"; converted later, so that a
  // malformed token fails the parse instead of breaking the match.
  bool number_token(std::string_view* out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if ((c < '0' || c > '9') && c != '.' && c != '+' && c != '-') break;
      ++pos_;
    }
    if (pos_ == start) return false;
    *out = text_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

std::size_t line_of(std::string_view text, std::size_t offset) {
  return static_cast<std::size_t>(
             std::count(text.begin(), text.begin() + offset, '\n')) +
         1;
}

locale_t c_locale() {
  static const locale_t locale =
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The value of the digits whole.fraction when it is found without rounding
// twice: at most 15 digits make an integer that a double holds exactly, and
// dividing it by an exact power of ten rounds once, as strtod does. Nothing
// for longer texts.
std::optional<double> short_decimal(bool negative, std::string_view whole,
                                    std::string_view fraction) {
  static constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                      1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15};
  if (whole.size() + fraction.size() > 15) return std::nullopt;
  std::uint64_t digits = 0;
  for (const char c : whole) digits = digits * 10 + (c - '0');
  for (const char c : fraction) digits = digits * 10 + (c - '0');
  const double value = static_cast<double>(digits) / POWERS[fraction.size()];
  return negative ? -value : value;
}

// A decimal real: optional sign, then digits with an optional point, or a
// point and digits. Values too large for a double read as infinite.
double to_number(std::string_view text, std::string_view token) {
  std::string_view body = token;
  if (!body.empty() && (body.front() == '+' || body.front() == '-'))
    body.remove_prefix(1);
  const auto point = body.find('.');
  const auto whole = body.substr(0, point);
  const auto fraction = point == std::string_view::npos
                            ? std::string_view()
                            : body.substr(point + 1);
  const auto digits_only = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits_only(whole) || !digits_only(fraction) ||
      whole.size() + fraction.size() == 0) {
    const auto offset = static_cast<std::size_t>(token.data() - text.data());
    throw NumberConversionError(
        "Invalid number " + util::quote_repr(token) + " at line " +
        std::to_string(line_of(text, offset)) + " of the schematic");
  }
  if (const auto exact = short_decimal(token.front() == '-', whole, fraction))
    return *exact;
  const std::string copy(token);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

struct Located {
  std::string_view name;
  std::string_view x;
  std::string_view y;
  std::size_t end = 0;
};

// "(" keyword, blank, quoted name, blank, "(at", blank, x, blank, y.
std::optional<Located> match_positioned(std::string_view text, std::size_t pos,
                                        std::string_view opener) {
  FormScanner s(text, pos);
  std::string_view name, x, y;
  if (s.literal(opener) && s.blank() && s.quoted(&name) && s.blank() &&
      s.literal("(at") && s.blank() && s.number_token(&x) && s.blank() &&
      s.number_token(&y)) {
    return Located{name, x, y, s.pos()};
  }
  return std::nullopt;
}

std::optional<std::string_view> match_reference(std::string_view text,
                                                std::size_t pos) {
  FormScanner s(text, pos);
  std::string_view reference;
  if (s.literal("(property") && s.blank() && s.literal("\"Reference\"") &&
      s.blank() && s.quoted(&reference)) {
    return reference;
  }
  return std::nullopt;
}

// A placed symbol's block: the text up to its end, where it starts, and
// where each "(" in it stands, found by the walk that finds its end, so
// that the forms inside are looked for at those places only.
struct Block {
  std::string_view text;  // the whole text up to the block's end
  std::size_t start = 0;
  const std::vector<std::size_t>* opens = nullptr;

  // The "(" places at or after from, in order.
  std::span<const std::size_t> opens_from(std::size_t from) const {
    const auto first = static_cast<std::size_t>(
        std::lower_bound(opens->begin(), opens->end(), from) - opens->begin());
    return {opens->data() + first, opens->size() - first};
  }
};

// End of the block that starts with the "(" at start: just past the ")"
// that balances it, parentheses inside quoted texts counted too. Nothing
// when the text ends first. Every "(" on the way lands in opens.
std::optional<std::size_t> block_end(std::string_view text, std::size_t start,
                                     std::vector<std::size_t>& opens) {
  opens.clear();
  long depth = 0;
  const char* const data = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = start; i < n; ++i) {
    const char c = data[i];
    if (c == '(') {
      ++depth;
      opens.push_back(i);
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Calls fn(block) for each placed symbol's block in text order, until fn
// answers false. An unbalanced block swallows the rest of the text.
template <typename Fn>
void for_each_symbol_block(std::string_view text, Fn&& fn) {
  static constexpr std::string_view START = "(symbol (lib_id";
  std::vector<std::size_t> opens;
  std::size_t pos = 0;
  for (;;) {
    const auto start = text.find(START, pos);
    if (start == std::string_view::npos) return;
    const auto end = block_end(text, start, opens);
    const Block block{text.substr(0, end.value_or(text.size())), start, &opens};
    if (!fn(block) || !end) return;
    pos = *end;
  }
}

bool opens_with(std::string_view text, std::size_t at, std::string_view opener) {
  return text.size() - at >= opener.size() &&
         std::memcmp(text.data() + at, opener.data(), opener.size()) == 0;
}

std::optional<std::string_view> block_reference(const Block& block) {
  for (const std::size_t at : block.opens_from(block.start)) {
    if (!opens_with(block.text, at, "(property")) continue;
    if (auto reference = match_reference(block.text, at)) return reference;
  }
  return std::nullopt;
}

// The first pin form at or after from in the block.
std::optional<Located> next_pin(const Block& block, std::size_t from) {
  for (const std::size_t at : block.opens_from(from)) {
    if (!opens_with(block.text, at, "(pin")) continue;
    if (auto pin = match_positioned(block.text, at, "(pin")) return pin;
  }
  return std::nullopt;
}

std::vector<SchematicPin> block_pins(std::string_view text, const Block& block) {
  std::vector<SchematicPin> pins;
  for (auto pin = next_pin(block, block.start); pin;
       pin = next_pin(block, pin->end))
    pins.push_back({std::string(pin->name), to_number(text, pin->x),
                    to_number(text, pin->y)});
  return pins;
}

double distance(double x1, double y1, double x2, double y2) {
  const double dx = x1 - x2;
  const double dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

struct FlatPin {
  const std::string* reference;
  const std::string* name;
  double x;
  double y;
};

std::vector<FlatPin> flatten(const std::vector<SchematicSymbol>& symbols) {
  std::vector<FlatPin> pins;
  for (const auto& symbol : symbols) {
    for (const auto& pin : symbol.pins)
      pins.push_back({&symbol.reference, &pin.name, pin.x, pin.y});
  }
  return pins;
}

// Net pin lists by name, in the order the names first occur.
class NetCollector {
 public:
  std::vector<std::pair<std::string, std::string>>& pins_of(
      std::string_view name) {
    return nets_[_number(name)].pins;
  }

  Netlist finish(std::size_t max_net_components = 0) {
    Netlist out;
    out.nets.reserve(nets_.size());
    for (auto& net : nets_) {
      if (!net.pins.empty()) out.nets.push_back(std::move(net));
    }
    // Every net's distinct references first, as pointers into the nets.
    std::vector<const Entry*> refs;
    std::vector<std::size_t> starts{0};
    starts.reserve(out.nets.size() + 1);
    for (const auto& net : out.nets) {
      _distinct(net, refs);
      starts.push_back(refs.size());
    }
    // The connections grow as they come: sized exactly, a net too large
    // for the memory moves the failure from here into the checks, where
    // the evidence's JSON trees cannot be freed without allocating.
    for (std::size_t n = 0; n < out.nets.size(); ++n) {
      const Net& net = out.nets[n];
      const std::size_t first = starts[n], k = starts[n + 1] - first;
      if (max_net_components > 0 && k > max_net_components) {
        out.unpaired_nets.push_back(
            {.net_name = net.name, .part_count = static_cast<long long>(k)});
        continue;
      }
      for (std::size_t i = first; i < first + k; ++i) {
        for (std::size_t j = i + 1; j < first + k; ++j) {
          out.connections.push_back({.from_ref = refs[i]->first,
                                     .to_ref = refs[j]->first,
                                     .net_name = net.name,
                                     .pin_from = refs[i]->second,
                                     .pin_to = refs[j]->second});
        }
      }
    }
    return out;
  }

 private:
  using Entry = std::pair<std::string, std::string>;

  // Appends the net's distinct references in order of first appearance,
  // each as its first entry: every pair once, the earlier as from_ref.
  static void _distinct(const Net& net, std::vector<const Entry*>& refs) {
    const std::size_t first = refs.size();
    // Most nets join a handful of pins: a plain search beats a hash there.
    constexpr std::size_t SMALL_NET = 16;
    if (net.pins.size() <= SMALL_NET) {
      for (const Entry& entry : net.pins) {
        const bool known = std::any_of(
            refs.begin() + static_cast<std::ptrdiff_t>(first), refs.end(),
            [&](const Entry* r) { return r->first == entry.first; });
        if (!known) refs.push_back(&entry);
      }
      return;
    }
    std::unordered_set<std::string_view> seen;
    for (const Entry& entry : net.pins)
      if (seen.insert(entry.first).second) refs.push_back(&entry);
  }

  // The net of a name, opened when the name is new. Names are found by
  // open addressing over the nets' own names: a table of node-based entries
  // costs more than the rest of the collection.
  std::size_t _number(std::string_view name) {
    if (2 * (nets_.size() + 1) > slots_.size()) _grow();
    const std::size_t hash = std::hash<std::string_view>{}(name);
    std::size_t at = hash & (slots_.size() - 1);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.net == 0) break;
      if (slot.hash == hash && nets_[slot.net - 1].name == name)
        return slot.net - 1;
    }
    nets_.push_back(Net{.name = std::string(name)});
    slots_[at] = {hash, nets_.size()};
    return nets_.size() - 1;
  }

  void _grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.net == 0) continue;
      std::size_t at = slot.hash & (slots_.size() - 1);
      while (slots_[at].net != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  struct Slot {
    std::size_t hash = 0;
    std::size_t net = 0;  // index + 1; 0 for a free slot
  };
  std::vector<Slot> slots_;
  std::vector<Net> nets_;
};

// Pins indexed by the 2.54-unit cell they lie in, in one array sorted by
// cell column, then cell row, then file order, so that the cells a label
// can reach are a few contiguous stretches. Coordinates of a million units
// or more stay out of the grid and are compared one by one, so that
// rounding in the cell arithmetic can never hide a pin.
class PinGrid {
 public:
  static constexpr double GRID_LIMIT = 1e6;

  explicit PinGrid(const std::vector<FlatPin>& pins) {
    for (std::uint32_t i = 0; i < pins.size(); ++i) {
      const auto& pin = pins[i];
      // A pin at an infinite coordinate is never within reach of a label.
      if (!std::isfinite(pin.x) || !std::isfinite(pin.y)) continue;
      if (_in_grid(pin.x, pin.y)) {
        cells_.push_back({_key(_cell(pin.x), _cell(pin.y)), i});
      } else {
        far_.push_back(i);
      }
    }
    std::sort(cells_.begin(), cells_.end());
    _index_cells();
  }

  // Asks the processor to fetch the cells around (x, y) ahead of their
  // look-up: a label's cells lie anywhere in a table larger than the cache.
  void prefetch(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !_in_grid(x, y)) return;
    const std::int64_t cx = _cell(x), cy = _cell(y);
    for (std::int64_t c = cx - 1; c <= cx + 1; ++c)
      __builtin_prefetch(&slots_[_hash(_key(c, cy))]);
    __builtin_prefetch(&filter_[_filter_bit(_key(cx, cy)) / 64]);
  }

  // Indices of every pin that may lie within the tolerance of (x, y), and
  // no others that are too far to matter; in no particular order.
  void candidates(double x, double y, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    out.insert(out.end(), far_.begin(), far_.end());
    if (!_in_grid(x, y)) return;
    // The reach is widened by a hair so that rounding in the division can
    // never leave out a neighbouring cell.
    const double reach = PROXIMITY_TOLERANCE * (1 + 1e-9);
    const std::int64_t x_lo = _cell(x - reach), x_hi = _cell(x + reach);
    const std::int64_t y_lo = _cell(y - reach), y_hi = _cell(y + reach);
    for (std::int64_t cx = x_lo; cx <= x_hi; ++cx) {
      for (std::int64_t cy = y_lo; cy <= y_hi; ++cy) {
        const Slot* slot = _find(_key(cx, cy));
        if (!slot) continue;
        for (std::uint32_t i = slot->begin; i < slot->end; ++i)
          out.push_back(cells_[i].pin);
      }
    }
  }

 private:
  struct Entry {
    std::uint64_t key;
    std::uint32_t pin;
    auto operator<=>(const Entry&) const = default;
  };
  // The stretch of cells_ that one cell's pins fill; end 0 marks a free
  // slot.
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  // An open-addressing table of the occupied cells: a label's few cells are
  // found in constant time instead of by a search of the whole array.
  void _index_cells() {
    std::size_t size = 16;
    while (size < 2 * cells_.size()) size *= 2;
    slots_.assign(size, Slot{});
    // About sixteen bits per occupied cell: one empty cell in twenty passes.
    filter_bits_ = 10;
    while ((std::size_t{1} << filter_bits_) < 16 * cells_.size())
      ++filter_bits_;
    filter_.assign((std::size_t{1} << filter_bits_) / 64, 0);
    for (const Entry& e : cells_) {
      const std::size_t bit = _filter_bit(e.key);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    for (std::uint32_t i = 0; i < cells_.size();) {
      std::uint32_t j = i + 1;
      while (j < cells_.size() && cells_[j].key == cells_[i].key) ++j;
      std::size_t at = _hash(cells_[i].key);
      while (slots_[at].end != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = {cells_[i].key, i, j};
      i = j;
    }
  }
  std::size_t _filter_bit(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0xD6E8FEB86659FD93ull) >>
                                    (64 - filter_bits_));
  }
  // The column is mixed and the row added, so that the cells of one column
  // that a label looks at share a cache line.
  std::size_t _hash(std::uint64_t key) const {
    const std::uint64_t column = key >> 32, row = key & 0xFFFFFFFFull;
    return static_cast<std::size_t>(((column * 0x9E3779B97F4A7C15ull) >> 32) +
                                    row) &
           (slots_.size() - 1);
  }
  const Slot* _find(std::uint64_t key) const {
    // Most cells a label looks at are empty; the filter, small enough for
    // the cache, answers those without touching the table.
    const std::size_t bit = _filter_bit(key);
    if (!(filter_[bit / 64] >> (bit % 64) & 1)) return nullptr;
    for (std::size_t at = _hash(key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.end == 0) return nullptr;
      if (slot.key == key) return &slot;
    }
  }

  static bool _in_grid(double x, double y) {
    return std::fabs(x) < GRID_LIMIT && std::fabs(y) < GRID_LIMIT;
  }
  static std::int64_t _cell(double v) {
    return static_cast<std::int64_t>(std::floor(v / PROXIMITY_TOLERANCE));
  }
  // Cell column in the high half and cell row in the low half, both offset
  // to be non-negative, so that keys sort by column, then row.
  static std::uint64_t _key(std::int64_t cx, std::int64_t cy) {
    constexpr std::int64_t OFFSET = std::int64_t{1} << 31;
    return (static_cast<std::uint64_t>(cx + OFFSET) << 32) |
           static_cast<std::uint64_t>(cy + OFFSET);
  }

  std::vector<Entry> cells_;
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> filter_;
  unsigned filter_bits_ = 10;
  std::vector<std::uint32_t> far_;
};

}  // namespace

std::vector<SchematicSymbol> _extract_symbols(std::string_view text) {
  std::vector<SchematicSymbol> symbols;
  for_each_symbol_block(text, [&](const Block& block) {
    auto reference = block_reference(block);
    if (reference && !reference->starts_with("#"))
      symbols.push_back({std::string(*reference), block_pins(text, block)});
    return true;
  });
  return symbols;
}

bool _has_positioned_pins(std::string_view text) {
  bool found = false;
  for_each_symbol_block(text, [&](const Block& block) {
    const auto reference = block_reference(block);
    found = reference && !reference->starts_with("#") &&
            next_pin(block, block.start).has_value();
    return !found;
  });
  return found;
}

std::vector<NetLabel> _extract_net_labels(std::string_view text) {
  // One walk over the opening parentheses serves both searches; each keeps
  // its own resume point, as two passes would, and numbers are converted
  // afterwards, labels first, so the first bad one reported stays the same.
  std::vector<Located> labels, ports;
  std::size_t label_from = 0, port_from = 0;
  for (std::size_t at = text.find('('); at != std::string_view::npos;
       at = text.find('(', at + 1)) {
    const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
    if (at >= label_from) {
      const std::string_view opener = kind == 'l'   ? "(label"
                                      : kind == 'g' ? "(global_label"
                                      : kind == 'h' ? "(hierarchical_label"
                                                    : std::string_view();
      if (!opener.empty()) {
        if (auto found = match_positioned(text, at, opener)) {
          label_from = found->end;
          labels.push_back(*found);
        }
      }
    }
    if (at >= port_from && kind == 'p') {
      if (auto found = match_positioned(text, at, "(power_port")) {
        port_from = found->end;
        ports.push_back(*found);
      }
    }
  }
  std::vector<NetLabel> out;
  out.reserve(labels.size() + ports.size());
  for (const auto* found : {&labels, &ports})
    for (const Located& l : *found)
      out.push_back(
          {std::string(l.name), to_number(text, l.x), to_number(text, l.y)});
  return out;
}

Netlist _build_nets_and_connections(const std::vector<SchematicSymbol>& symbols,
                                    const std::vector<NetLabel>& net_labels,
                                    std::size_t max_net_components) {
  const auto pins = flatten(symbols);
  const PinGrid grid(pins);
  NetCollector nets;
  std::vector<std::uint32_t> near;
  constexpr std::size_t AHEAD = 8;
  for (std::size_t k = 0; k < net_labels.size(); ++k) {
    const NetLabel& label = net_labels[k];
    if (k + AHEAD < net_labels.size())
      grid.prefetch(net_labels[k + AHEAD].x, net_labels[k + AHEAD].y);
    auto& net = nets.pins_of(label.name);
    grid.candidates(label.x, label.y, near);
    std::erase_if(near, [&](std::uint32_t i) {
      return !(distance(label.x, label.y, pins[i].x, pins[i].y) <=
               PROXIMITY_TOLERANCE);
    });
    // File order of symbols and of their pins, as a scan of all pins gives.
    std::sort(near.begin(), near.end());
    for (const auto i : near)
      net.emplace_back(*pins[i].reference, *pins[i].name);
  }
  return nets.finish(max_net_components);
}

Netlist _build_nets_and_connections_by_scan(
    const std::vector<SchematicSymbol>& symbols,
    const std::vector<NetLabel>& net_labels, std::size_t max_net_components) {
  NetCollector nets;
  for (const auto& label : net_labels) {
    auto& net = nets.pins_of(label.name);
    for (const auto& symbol : symbols) {
      for (const auto& pin : symbol.pins) {
        if (distance(label.x, label.y, pin.x, pin.y) <= PROXIMITY_TOLERANCE) {
          net.emplace_back(symbol.reference, pin.name);
        }
      }
    }
  }
  return nets.finish(max_net_components);
}

Netlist _connect_nets(std::vector<Net> nets, std::size_t max_net_components) {
  NetCollector collector;
  for (auto& net : nets) {
    auto& pins = collector.pins_of(net.name);
    pins.insert(pins.end(), std::make_move_iterator(net.pins.begin()),
                std::make_move_iterator(net.pins.end()));
  }
  return collector.finish(max_net_components);
}

Netlist _parse_kicad_sch(std::string_view text, std::size_t max_net_components) {
  const auto symbols = _extract_symbols(text);
  const auto labels = _extract_net_labels(text);
  return _build_nets_and_connections(symbols, labels, max_net_components);
}

// The reader is chosen by content (connectivity.h); a schematic whose
// placed symbols carry pin positions is read by _parse_kicad_sch.
Netlist parse_netlist(const std::filesystem::path& filepath) {
  return read_connectivity(filepath).netlist;
}

std::map<std::string, std::set<std::string>> get_connected_refs(
    const std::vector<Connection>& connections) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& c : connections) {
    out[c.from_ref].insert(c.to_ref);
    out[c.to_ref].insert(c.from_ref);
  }
  return out;
}

}  // namespace tarven::adapters
