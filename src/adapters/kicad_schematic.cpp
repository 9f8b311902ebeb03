#include "adapters/kicad_schematic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <tuple>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/kicad_bus.h"
#include "adapters/sexpr.h"
#include "util/decode.h"
#include "util/file.h"

namespace tarven::adapters {
namespace {

using models::Net;
using sexpr::Node;

// Coordinates in units of 0.1 micrometre, KiCad's own schematic resolution,
// so that placed points meet exactly after rotation.
using Coord = std::int64_t;
struct Point {
  Coord x = 0;
  Coord y = 0;
  bool operator==(const Point&) const = default;
};

// 10 km: far beyond any sheet, and small enough that the geometry's products
// stay inside 2^80 (units below 2^40).
constexpr double MAX_COORD_MM = 1e7;

Coord to_units(double mm) {
  if (!(std::fabs(mm) <= MAX_COORD_MM))
    throw NetlistParseError("Schematic coordinate out of range: " +
                            std::to_string(mm));
  return static_cast<Coord>(std::llround(mm * 10000.0));
}

class UnionFind {
 public:
  explicit UnionFind(std::size_t n = 0) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  std::size_t size() const { return parent_.size(); }
  // A new element in a set of its own.
  std::size_t add() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// ---------------------------------------------------------------------------
// Library definitions

struct LibPin {
  std::string number;
  std::string name;
  double x = 0, y = 0;
  bool power_in = false;
  bool hidden = false;
  // A pin of type no_connect stacked on other pins of its part (a package's
  // unused pads drawn as one) joins nothing, though it touches them.
  bool no_connect = false;
};

struct LibSymbol {
  bool power = false;
  // Pins by unit; unit 0 belongs to every unit.
  std::map<int, std::vector<LibPin>> units;
  // Units a placed symbol can be, so that a net name can carry "U1A".
  int unit_count = 1;
};

// "NAME_U_C" of a sub-symbol: unit U, body style C. Nothing when the name
// does not end that way.
std::optional<std::pair<int, int>> unit_of(std::string_view name) {
  const auto last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto prev = name.rfind('_', last - 1);
  if (prev == std::string_view::npos) return std::nullopt;
  try {
    return std::make_pair(
        std::stoi(std::string(name.substr(prev + 1, last - prev - 1))),
        std::stoi(std::string(name.substr(last + 1))));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_hidden(const Node& n) {
  if (n.has_atom("hide")) return true;
  const Node* h = n.child("hide");
  return h && h->text(1) == "yes";
}

LibPin read_lib_pin(const Node& pin) {
  LibPin out;
  out.power_in = pin.text(1) == "power_in";
  out.hidden = is_hidden(pin);
  out.no_connect = pin.text(1) == "no_connect";
  if (const Node* at = pin.child("at")) {
    out.x = at->number(1).value_or(0);
    out.y = at->number(2).value_or(0);
  }
  if (const Node* n = pin.child("name"))
    out.name = std::string(n->text(1).value_or(""));
  if (const Node* n = pin.child("number"))
    out.number = std::string(n->text(1).value_or(""));
  return out;
}

// True when another pin of the unit, or of the shared unit 0, stands where
// this one does.
bool stacked(const LibSymbol& def, int unit, const LibPin& pin) {
  for (const int u : std::set<int>{0, unit})
    if (const auto it = def.units.find(u); it != def.units.end())
      for (const LibPin& other : it->second)
        if (&other != &pin && other.x == pin.x && other.y == pin.y) return true;
  return false;
}

std::unordered_map<std::string, LibSymbol> read_lib_symbols(const Node& lib) {
  std::unordered_map<std::string, LibSymbol> out;
  for (const Node* symbol : lib.children("symbol")) {
    LibSymbol def;
    def.power = symbol->child("power") != nullptr;
    for (const Node* pin : symbol->children("pin"))
      def.units[0].push_back(read_lib_pin(*pin));
    for (const Node* sub : symbol->children("symbol")) {
      const auto unit = unit_of(sub->text(1).value_or(""));
      // Body style 2 is the alternate (De Morgan) drawing of the same pins.
      if (!unit || unit->second > 1) continue;
      for (const Node* pin : sub->children("pin"))
        def.units[unit->first].push_back(read_lib_pin(*pin));
      def.unit_count = std::max(def.unit_count, unit->first);
    }
    out.emplace(std::string(symbol->text(1).value_or("")), std::move(def));
  }
  return out;
}

// ---------------------------------------------------------------------------
// One sheet file: its parts, labels and sub-sheets, and the groups of items
// its wires join, computed once however often the file is placed.

enum class LabelKind { LOCAL, GLOBAL, HIERARCHICAL };

struct PlacedPin {
  std::size_t symbol = 0;
  const LibPin* def = nullptr;
  int unit = 0;  // 0 for the pins every unit shares
};

struct Label {
  LabelKind kind = LabelKind::LOCAL;
  std::string name;
};

struct SheetPin {
  std::size_t sheet = 0;
  std::string name;
};

struct InstanceRef {
  std::string path;
  std::string reference;
  int unit = 0;  // 0 when the entry gives none
};

struct PlacedSymbol {
  std::string uuid;
  std::string reference;  // the symbol's own Reference property
  std::string value;
  int unit = 1;  // the symbol's own (unit N)
  bool power = false;
  const LibSymbol* def = nullptr;
  std::vector<InstanceRef> instances;  // KiCad 7 and later
};

struct SubSheet {
  std::string uuid;
  std::string name;
  std::string file;
};

// File versions: KiCad 7 writes 20230121; KiCad 8 (20231120) names a power
// symbol's net by its Value instead of its pin.
constexpr long KICAD7_VERSION = 20230121;
constexpr long KICAD8_VERSION = 20231120;

// A bus label, hierarchical bus label or bus sheet pin: its members join by
// name across the sheets it links.
constexpr std::size_t NO_POINT = static_cast<std::size_t>(-1);

struct BusItem {
  std::string name;
  std::size_t sheet = 0;         // for sheet pins, the sub-sheet's index
  std::size_t point = NO_POINT;  // where it stands, among the sheet's bus points
};

struct SheetFile {
  long version = 0;
  std::string root_uuid;
  BusAliases aliases;
  std::vector<BusItem> bus_labels, hier_bus_labels, bus_sheet_pins;
  // Names of bus items drawn on one bus: "DQ[0..7]" with a sheet pin
  // "DPC[0..7]" makes DQ0 and DPC0 one net.
  std::vector<std::pair<std::string, std::string>> bus_links;
  std::vector<std::string> not_read;  // constructs left out, for the reports
  std::unordered_map<std::string, std::string> symbol_instances;  // path -> reference
  std::vector<PlacedSymbol> symbols;
  std::vector<SubSheet> sheets;
  // Items that carry meaning, each with the local group it belongs to.
  std::vector<std::pair<PlacedPin, std::size_t>> pins;
  std::vector<std::pair<Label, std::size_t>> labels;
  std::vector<std::pair<SheetPin, std::size_t>> sheet_pins;
  std::size_t group_count = 0;
  std::unordered_map<std::string, LibSymbol> library;
};

struct Segment {
  Point a, b;
};

bool on_segment(const Segment& s, const Point& p) {
  if (p.x < std::min(s.a.x, s.b.x) || p.x > std::max(s.a.x, s.b.x))
    return false;
  if (p.y < std::min(s.a.y, s.b.y) || p.y > std::max(s.a.y, s.b.y))
    return false;
  // Coordinates stay below 2^40 units, so the products fit.
  const __int128 cross = static_cast<__int128>(s.b.x - s.a.x) * (p.y - s.a.y) -
                         static_cast<__int128>(s.b.y - s.a.y) * (p.x - s.a.x);
  return cross == 0;
}

// Wires indexed by the cells of a coarse grid they cross, in one array
// sorted by cell, so that finding the wires through a point looks at a
// handful of candidates in one contiguous stretch.
class WireIndex {
 public:
  static constexpr Coord CELL = 25400 * 2;  // 5.08 mm
  static constexpr std::int64_t MAX_CELLS = 4096;

  explicit WireIndex(const std::vector<Segment>& wires) : wires_(wires) {
    for (std::size_t i = 0; i < wires.size(); ++i) {
      const auto& w = wires[i];
      const Coord x0 = _cell(std::min(w.a.x, w.b.x)),
                  x1 = _cell(std::max(w.a.x, w.b.x));
      const Coord y0 = _cell(std::min(w.a.y, w.b.y)),
                  y1 = _cell(std::max(w.a.y, w.b.y));
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > MAX_CELLS) {
        wide_.push_back(i);
        continue;
      }
      for (Coord cx = x0; cx <= x1; ++cx)
        for (Coord cy = y0; cy <= y1; ++cy) cells_.push_back({_key(cx, cy), i});
    }
    std::sort(cells_.begin(), cells_.end());
  }

  template <typename Fn>
  void through(const Point& p, Fn&& fn) const {
    const std::uint64_t key = _key(_cell(p.x), _cell(p.y));
    auto it = std::lower_bound(cells_.begin(), cells_.end(),
                               std::make_pair(key, std::size_t{0}));
    for (; it != cells_.end() && it->first == key; ++it)
      if (on_segment(wires_[it->second], p)) fn(it->second);
    for (const auto i : wide_)
      if (on_segment(wires_[i], p)) fn(i);
  }

 private:
  static Coord _cell(Coord v) {
    return v >= 0 ? v / CELL : -((-v + CELL - 1) / CELL);
  }
  // Cell column in the high half, row in the low half; sheets stay far
  // inside 2^31 cells either way.
  static std::uint64_t _key(Coord cx, Coord cy) {
    return (static_cast<std::uint64_t>(cx) << 32) ^
           static_cast<std::uint32_t>(cy);
  }

  const std::vector<Segment>& wires_;
  std::vector<std::pair<std::uint64_t, std::size_t>> cells_;
  std::vector<std::size_t> wide_;
};

std::optional<Point> at_point(const Node& n) {
  const Node* at = n.child("at");
  if (!at) return std::nullopt;
  const auto x = at->number(1), y = at->number(2);
  if (!x || !y) return std::nullopt;
  return Point{to_units(*x), to_units(*y)};
}

// Library point to sheet point: the library's y points up, the sheet's
// down; then the symbol's rotation, then its mirror in sheet axes.
Point place(const LibPin& pin, double sx, double sy, int angle,
            std::string_view mirror) {
  double x = pin.x, y = -pin.y;
  switch (((angle % 360) + 360) % 360) {
    case 90:
      std::tie(x, y) = std::make_pair(y, -x);
      break;
    case 180:
      std::tie(x, y) = std::make_pair(-x, -y);
      break;
    case 270:
      std::tie(x, y) = std::make_pair(-y, x);
      break;
    default:
      break;
  }
  if (mirror == "x") y = -y;
  if (mirror == "y") x = -x;
  return Point{to_units(sx + x), to_units(sy + y)};
}

std::string property_by_id(const Node& n, int id, std::size_t fallback_index) {
  const auto properties = n.children("property");
  for (const Node* p : properties) {
    const Node* i = p->child("id");
    if (i && i->number(1) == id) return std::string(p->text(2).value_or(""));
  }
  // KiCad 8 writes no ids; the sheet name and file are still first.
  if (fallback_index < properties.size())
    return std::string(properties[fallback_index]->text(2).value_or(""));
  return {};
}

// A unit number as written, kept within int (nan and huge values too).
int unit_number(const Node* n) {
  const double v = n ? n->number(1).value_or(1) : 1;
  return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e6, 1e6)) : 1;
}

struct PointGroups {
  std::vector<std::size_t> of;  // group of each point, numbered 0..count-1
  std::size_t count = 0;
};

// Joins points that coincide or lie on a segment (ends included), and
// segments that meet end to end or end on another's length; segments that
// only cross stay apart.
PointGroups connect_points(const std::vector<Segment>& segments,
                           const std::vector<Point>& points) {
  // Segments are nodes 0..S-1, points S.. in their order.
  const std::size_t w = segments.size();
  UnionFind groups(w + points.size());
  const WireIndex index(segments);
  // Every point with its node, sorted, so that coincident points are
  // neighbours.
  struct At {
    Coord x, y;
    std::size_t node;
    bool operator<(const At& o) const { return x != o.x ? x < o.x : y < o.y; }
  };
  std::vector<At> at;
  at.reserve(2 * w + points.size());
  for (std::size_t i = 0; i < w; ++i) {
    at.push_back({segments[i].a.x, segments[i].a.y, i});
    at.push_back({segments[i].b.x, segments[i].b.y, i});
  }
  for (std::size_t i = 0; i < points.size(); ++i)
    at.push_back({points[i].x, points[i].y, w + i});
  std::sort(at.begin(), at.end());
  for (std::size_t i = 0; i < at.size(); ++i) {
    const bool first =
        i == 0 || at[i - 1].x != at[i].x || at[i - 1].y != at[i].y;
    if (!first) {
      groups.join(at[i - 1].node, at[i].node);
      continue;
    }
    const std::size_t node = at[i].node;
    index.through(Point{at[i].x, at[i].y},
                  [&](std::size_t segment) { groups.join(segment, node); });
  }
  PointGroups out;
  out.of.resize(points.size());
  // Groups numbered in order of their first point.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> number(groups.size(), NONE);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::size_t& n = number[groups.find(w + i)];
    if (n == NONE) n = out.count++;
    out.of[i] = n;
  }
  return out;
}

class SheetBuilder {
 public:
  explicit SheetBuilder(SheetFile& out) : out_(out) {}

  void read(const Node& root) {
    // One look over the top level for what the items need first: each item
    // lies far from the next in a large sheet, so every walk costs.
    const Node *lib = nullptr, *version = nullptr, *uuid = nullptr,
               *table = nullptr;
    std::vector<const Node*> aliases;
    for (const Node& item : root.items()) {
      const auto head = item.head();
      const auto first = [&](const Node*& slot) {
        if (!slot) slot = &item;
      };
      if (head == "lib_symbols")
        first(lib);
      else if (head == "version")
        first(version);
      else if (head == "uuid")
        first(uuid);
      else if (head == "symbol_instances")
        first(table);
      else if (head == "bus_alias")
        aliases.push_back(&item);
    }
    if (lib) out_.library = read_lib_symbols(*lib);
    if (const Node* v = version)
      out_.version = static_cast<long>(v->number(1).value_or(0));
    for (const Node* alias : aliases) {
      std::vector<std::string> members;
      if (const Node* m = alias->child("members"))
        for (bool head = true; const Node& item : m->items()) {
          if (!head && !item.is_list) members.emplace_back(item.atom);
          head = false;
        }
      out_.aliases.emplace(std::string(alias->text(1).value_or("")),
                           std::move(members));
    }
    if (const Node* u = uuid)
      out_.root_uuid = std::string(u->text(1).value_or(""));
    if (table) {
      for (const Node* path : table->children("path")) {
        const Node* ref = path->child("reference");
        if (ref)
          out_.symbol_instances[std::string(path->text(1).value_or(""))] =
              ref->text(1).value_or("");
      }
    }
    for (const Node& item : root.items()) {
      const auto head = item.head();
      if (head == "wire")
        _wire(item, wires_);
      else if (head == "bus")
        _wire(item, bus_segments_);
      else if (head == "symbol")
        _symbol(item);
      else if (head == "junction")
        _point(item);
      else if (head == "label")
        _label(item, LabelKind::LOCAL);
      else if (head == "global_label")
        _label(item, LabelKind::GLOBAL);
      else if (head == "hierarchical_label")
        _label(item, LabelKind::HIERARCHICAL);
      else if (head == "sheet")
        _sheet(item);
    }
    _join();
  }

 private:
  void _wire(const Node& n, std::vector<Segment>& into) {
    const Node* pts = n.child("pts");
    if (!pts) return;
    // Each pair of consecutive points is a segment; a point that is no
    // number pair breaks only the segments it ends.
    const Node* previous = nullptr;
    for (const Node& xy : pts->items()) {
      if (xy.head() != "xy") continue;
      if (previous) {
        const auto x0 = previous->number(1), y0 = previous->number(2);
        const auto x1 = xy.number(1), y1 = xy.number(2);
        if (x0 && y0 && x1 && y1)
          into.push_back(
              {{to_units(*x0), to_units(*y0)}, {to_units(*x1), to_units(*y1)}});
      }
      previous = &xy;
    }
  }

  std::size_t _bus_point(const Point& p) {
    bus_points_.push_back(p);
    return bus_points_.size() - 1;
  }

  std::size_t _point_at(const Point& p) {
    points_.push_back(p);
    return points_.size() - 1;
  }

  void _point(const Node& n) {
    if (const auto p = at_point(n)) _point_at(*p);
  }

  void _label(const Node& n, LabelKind kind) {
    const auto p = at_point(n);
    if (!p) return;
    std::string name(n.text(1).value_or(""));
    if (is_bus_name(name)) {
      // A bus label names members, which join by name; it has no net.
      if (kind == LabelKind::LOCAL)
        out_.bus_labels.push_back({std::move(name), 0, _bus_point(*p)});
      else if (kind == LabelKind::HIERARCHICAL)
        out_.hier_bus_labels.push_back({std::move(name), 0, _bus_point(*p)});
      else
        out_.not_read.push_back("global bus label " + name);
      return;
    }
    out_.labels.push_back({{kind, std::move(name)}, _point_at(*p)});
  }

  void _sheet(const Node& n) {
    SubSheet sheet;
    if (const Node* u = n.child("uuid"))
      sheet.uuid = std::string(u->text(1).value_or(""));
    sheet.name = property_by_id(n, 0, 0);
    sheet.file = property_by_id(n, 1, 1);
    const std::size_t index = out_.sheets.size();
    out_.sheets.push_back(std::move(sheet));
    for (const Node* pin : n.children("pin")) {
      std::string name(pin->text(1).value_or(""));
      if (is_bus_name(name)) {
        const auto p = at_point(*pin);
        out_.bus_sheet_pins.push_back(
            {std::move(name), index, p ? _bus_point(*p) : NO_POINT});
        continue;
      }
      if (const auto p = at_point(*pin))
        out_.sheet_pins.push_back({{index, std::move(name)}, _point_at(*p)});
    }
  }

  // The parts of a placed symbol, picked out in one pass over its items.
  struct SymbolItems {
    const Node *lib_name = nullptr, *lib_id = nullptr, *at = nullptr,
               *uuid = nullptr, *unit = nullptr, *mirror = nullptr,
               *instances = nullptr, *style = nullptr;
    std::string_view reference, value;
    bool off_board = false;
  };

  static SymbolItems symbol_items(const Node& n) {
    SymbolItems out;
    for (const Node& item : n.items()) {
      const auto head = item.head();
      if (head == "lib_name")
        out.lib_name = &item;
      else if (head == "lib_id")
        out.lib_id = &item;
      else if (head == "at")
        out.at = &item;
      else if (head == "uuid")
        out.uuid = &item;
      else if (head == "unit")
        out.unit = &item;
      else if (head == "mirror")
        out.mirror = &item;
      else if (head == "instances")
        out.instances = &item;
      else if (head == "body_style" || head == "convert")
        out.style = &item;
      else if (head == "on_board")
        out.off_board |= item.text(1) == "no";
      // KiCad 9: (exclude_from_board) or (exclude_from_board yes).
      else if (head == "exclude_from_board")
        out.off_board |= item.text(1).value_or("yes") != "no";
      else if (head == "property" && item.text(1) == "Reference" &&
               out.reference.empty())
        out.reference = item.text(2).value_or("");
      else if (head == "property" && item.text(1) == "Value" &&
               out.value.empty())
        out.value = item.text(2).value_or("");
      else if (!item.is_list && item.atom == "exclude_from_board")
        out.off_board = true;
    }
    return out;
  }

  void _symbol(const Node& n) {
    const SymbolItems items = symbol_items(n);
    const Node* lib_id = items.lib_name ? items.lib_name : items.lib_id;
    const Node* at = items.at;
    if (!lib_id || !at) return;
    PlacedSymbol symbol;
    if (items.uuid) symbol.uuid = std::string(items.uuid->text(1).value_or(""));
    symbol.reference = std::string(items.reference);
    symbol.value = std::string(items.value);
    symbol.unit = unit_number(items.unit);
    if (const Node* inst = items.instances) {
      for (const Node* project : inst->children("project"))
        for (const Node* path : project->children("path"))
          if (const Node* ref = path->child("reference"))
            symbol.instances.push_back(
                {std::string(path->text(1).value_or("")),
                 std::string(ref->text(1).value_or("")),
                 path->child("unit") ? unit_number(path->child("unit")) : 0});
    }
    const auto def =
        out_.library.find(std::string(lib_id->text(1).value_or("")));
    const std::size_t index = out_.symbols.size();
    const bool part = !symbol.reference.starts_with("#");
    if (def == out_.library.end() && part)
      out_.not_read.push_back(symbol.reference + ": no library symbol " +
                              std::string(lib_id->text(1).value_or("")));
    // The De Morgan drawing of a part may put its pins elsewhere.
    if (items.style && items.style->number(1).value_or(1) > 1 && part)
      out_.not_read.push_back(
          symbol.reference +
          ": alternate body style (pins of the first drawn)");
    if (def != out_.library.end() && !items.off_board) {
      symbol.power = def->second.power;
      symbol.def = &def->second;
      // The shared unit 0 and every unit some placement of this sheet uses:
      // usually one.
      std::vector<int>& units = units_;
      units.assign(1, 0);
      const auto use = [&](int u) {
        if (std::find(units.begin(), units.end(), u) == units.end())
          units.push_back(u);
      };
      for (const auto& i : symbol.instances)
        use(i.unit != 0 ? i.unit : symbol.unit);
      if (symbol.instances.empty()) use(symbol.unit);
      const double sx = at->number(1).value_or(0),
                   sy = at->number(2).value_or(0);
      const int angle = static_cast<int>(std::lround(at->number(3).value_or(0)));
      const std::string_view axis =
          items.mirror ? items.mirror->text(1).value_or("") : "";
      for (const int u : units) {
        const auto pins = def->second.units.find(u);
        if (pins == def->second.units.end()) continue;
        for (const LibPin& pin : pins->second) {
          if (pin.no_connect && stacked(def->second, u, pin)) continue;
          out_.pins.push_back(
              {{index, &pin, u}, _point_at(place(pin, sx, sy, angle, axis))});
        }
      }
    }
    out_.symbols.push_back(std::move(symbol));
  }

  void _join() {
    const auto groups = connect_points(wires_, points_);
    for (auto& [pin, g] : out_.pins) g = groups.of[g];
    for (auto& [label, g] : out_.labels) g = groups.of[g];
    for (auto& [pin, g] : out_.sheet_pins) g = groups.of[g];
    out_.group_count = groups.count;
    // Bus items drawn on one bus are one bus: where their names differ, the
    // members pair up by position.
    const auto buses = connect_points(bus_segments_, bus_points_);
    std::unordered_map<std::size_t, const std::string*> first;
    for (const auto* items :
         {&out_.bus_labels, &out_.hier_bus_labels, &out_.bus_sheet_pins}) {
      for (const BusItem& item : *items) {
        if (item.point == NO_POINT) continue;
        const auto [it, inserted] =
            first.try_emplace(buses.of[item.point], &item.name);
        if (!inserted && *it->second != item.name)
          out_.bus_links.emplace_back(*it->second, item.name);
      }
    }
  }

  SheetFile& out_;
  std::vector<int> units_;  // scratch of _symbol, kept for its capacity
  std::vector<Segment> wires_, bus_segments_;
  std::vector<Point> points_, bus_points_;
};

// "A".."Z", then "AA", "AB", ... as KiCad letters the units of a part.
std::string unit_letters(int unit) {
  std::string out;
  for (int u = unit; u > 0; u = (u - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (u - 1) % 26));
  return out;
}

// True when another pin of the same unit (or of the shared unit 0) has this
// pin's name.
bool shares_name(const LibSymbol& def, int unit, const LibPin& pin) {
  std::size_t count = 0;
  for (const int u : std::set<int>{0, unit})
    if (const auto it = def.units.find(u); it != def.units.end())
      for (const LibPin& other : it->second)
        count += other.name == pin.name ? 1 : 0;
  return count > 1;
}

// Net names keep "/" for the sheet path, so KiCad writes it "{slash}" in a
// label or pin name that goes into one.
std::string escape_net_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '/')
      out += "{slash}";
    else
      out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The placed hierarchy: every sheet instance with its groups numbered into
// one design-wide union.

struct Instance {
  const SheetFile* file = nullptr;
  std::string path;       // "/uuid/uuid" of the sheets above, "" for the root
  std::string name_path;  // "/" for the root, "/Sub/" below it
  std::size_t depth = 0;
  std::size_t base = 0;               // first design-wide group
  std::vector<std::size_t> children;  // instance index per sub-sheet
};

// Which item names a net: a global label before a power pin, then labels
// nearest the root, local before hierarchical.
//
// A member a bus carries into another sheet is named, as on KiCad's boards,
// by the sheet whose bus says most about it: a bus label of its own (0)
// before a hierarchical bus label (1) before a bus that only meets a sheet
// pin (2).
struct NetName {
  int rank = 0;  // 0 global label, 1 power pin, 2 local, 3 hierarchical
  int bus = 0;
  std::size_t depth = 0;
  std::string name;
  auto operator<=>(const NetName&) const = default;
};

// The members the buses of one sheet placement carry, each with the most
// telling kind of bus item that carries it (see NetName).
class BusMembers {
 public:
  void add(int kind, const std::vector<std::string>& members) {
    for (const auto& m : members) {
      const auto [it, inserted] = kind_.try_emplace(m, kind);
      if (!inserted) it->second = std::min(it->second, kind);
    }
  }
  int strength(const std::string& member) const {
    const auto it = kind_.find(member);
    return it == kind_.end() ? 0 : it->second;
  }

 private:
  std::unordered_map<std::string, int> kind_;
};

class Design {
 public:
  Design(const SheetLoader& load, std::size_t max_net_components)
      : load_(load), max_net_components_(max_net_components) {}

  KicadSchematicRead read(std::string_view root_text) {
    const SheetFile& root = _file_from_text("", root_text);
    root_ = &root;
    _place(root, "", "/", 0, {});
    return _connect();
  }

 private:
  const SheetFile& _file_from_text(const std::string& name,
                                   std::string_view text) {
    auto file = std::make_unique<SheetFile>();
    SheetBuilder(*file).read(sexpr::parse(text).root());
    return *files_.emplace(name, std::move(file)).first->second;
  }

  const SheetFile& _file(const std::string& name) {
    if (const auto it = files_.find(name); it != files_.end())
      return *it->second;
    const auto text = load_(name);
    if (!text) throw NetlistParseError("Sub-sheet file not found: " + name);
    return _file_from_text(name, *text);
  }

  std::size_t _place(const SheetFile& file, const std::string& path,
                     const std::string& name_path, std::size_t depth,
                     std::vector<const SheetFile*> above) {
    constexpr std::size_t MAX_DEPTH = 64;
    if (depth > MAX_DEPTH ||
        std::find(above.begin(), above.end(), &file) != above.end())
      throw NetlistParseError("Sheet contains itself: " + name_path);
    above.push_back(&file);
    const std::size_t index = instances_.size();
    instances_.push_back({&file, path, name_path, depth, group_total_, {}});
    group_total_ += file.group_count;
    for (const SubSheet& sheet : file.sheets) {
      const SheetFile& sub = _file(sheet.file);
      const std::size_t child =
          _place(sub, path + "/" + sheet.uuid, name_path + sheet.name + "/",
                 depth + 1, above);
      instances_[index].children.push_back(child);
    }
    return index;
  }

  // Reference and unit of a symbol in one placement of its sheet: KiCad 6
  // keeps them in the root's table, KiCad 7 and later in the symbol.
  // wanted is the placement's path as KiCad 7 and later write it.
  InstanceRef _instance(const Instance& inst, const PlacedSymbol& symbol,
                        const std::string& wanted) const {
    if (!root_->symbol_instances.empty()) {
      if (const auto it =
              root_->symbol_instances.find(inst.path + "/" + symbol.uuid);
          it != root_->symbol_instances.end())
        return {{}, it->second, symbol.unit};
    }
    for (const auto& i : symbol.instances)
      if (i.path == wanted)
        return {{}, i.reference, i.unit != 0 ? i.unit : symbol.unit};
    if (!symbol.instances.empty() && symbol.reference.empty()) {
      const auto& i = symbol.instances.front();
      return {{}, i.reference, i.unit != 0 ? i.unit : symbol.unit};
    }
    return {{}, symbol.reference, symbol.unit};
  }

  // Every symbol's reference and unit in every placement, looked up once.
  void _resolve_instances() {
    refs_.resize(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const std::string wanted = "/" + root_->root_uuid + instances_[i].path;
      refs_[i].reserve(instances_[i].file->symbols.size());
      for (const PlacedSymbol& symbol : instances_[i].file->symbols)
        refs_[i].push_back(_instance(instances_[i], symbol, wanted));
    }
  }

  // Pins of units other than the one this placement shows are left out.
  bool _active(std::size_t instance, const PlacedPin& pin) const {
    return pin.unit == 0 || pin.unit == refs_[instance][pin.symbol].unit;
  }

  KicadSchematicRead _connect() {
    _resolve_instances();
    UnionFind groups(group_total_);
    std::unordered_map<std::string, std::size_t> global;
    const auto join_named =
        [&](std::unordered_map<std::string, std::size_t>& names,
            const std::string& name, std::size_t g) {
          const auto [it, inserted] = names.try_emplace(name, g);
          if (!inserted) groups.join(it->second, g);
        };
    std::vector<std::unordered_map<std::string, std::size_t>> local(
        instances_.size());
    std::vector<std::pair<std::size_t, NetName>> names;
    std::vector<BusMembers> buses(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const Instance& inst = instances_[i];
      for (const auto& b : inst.file->bus_labels)
        buses[i].add(0, _members(b.name, inst));
      for (const auto& b : inst.file->hier_bus_labels)
        buses[i].add(1, _members(b.name, inst));
      for (const auto& b : inst.file->bus_sheet_pins)
        buses[i].add(2, _members(b.name, inst));
      for (const auto& note : inst.file->not_read)
        not_read_.insert(note + " in " + inst.name_path);
    }
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const Instance& inst = instances_[i];
      for (const auto& [label, g] : inst.file->labels) {
        const std::size_t group = inst.base + g;
        if (label.kind == LabelKind::GLOBAL) {
          join_named(global, label.name, group);
          names.push_back({group, {0, 0, 0, escape_net_text(label.name)}});
        } else {
          join_named(local[i], label.name, group);
          const int rank = label.kind == LabelKind::LOCAL ? 2 : 3;
          names.push_back({group,
                           {rank, buses[i].strength(label.name), inst.depth,
                            inst.name_path + escape_net_text(label.name)}});
        }
      }
      for (const auto& [pin, g] : inst.file->pins) {
        const PlacedSymbol& symbol = inst.file->symbols[pin.symbol];
        if (!pin.def->power_in || !(symbol.power || pin.def->hidden) ||
            !_active(i, pin))
          continue;
        // The stock KiCad 8 libraries name every power pin "~": from that
        // version on the symbol's Value is the net.
        const std::string& name =
            symbol.power && inst.file->version >= KICAD8_VERSION
                ? symbol.value
                : pin.def->name;
        join_named(global, name, inst.base + g);
        names.push_back({inst.base + g, {1, 0, 0, escape_net_text(name)}});
      }
    }
    // Sheet pins meet the hierarchical labels of the sheet they stand for.
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const Instance& inst = instances_[i];
      for (const auto& [pin, g] : inst.file->sheet_pins) {
        auto& below = local[inst.children[pin.sheet]];
        if (const auto it = below.find(pin.name); it != below.end())
          groups.join(inst.base + g, it->second);
      }
    }
    // A bus through a sheet pin joins each member to the same member below,
    // by name on both sides (a member no label names still passes through).
    const auto member = [&](std::unordered_map<std::string, std::size_t>& names,
                            const std::string& name) {
      const auto [it, inserted] = names.try_emplace(name, 0);
      if (inserted) it->second = groups.add();
      return it->second;
    };
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const Instance& inst = instances_[i];
      // A bus label names its members in its sheet as a label would, even
      // where no member label is drawn ("/DQ31" from a bus "DQ[0..31]").
      for (const auto* labels :
           {&inst.file->bus_labels, &inst.file->hier_bus_labels}) {
        const int rank = labels == &inst.file->bus_labels ? 2 : 3;
        for (const auto& label : *labels)
          for (const std::string& m : _members(label.name, inst))
            names.push_back({member(local[i], m),
                             {rank, buses[i].strength(m), inst.depth,
                              inst.name_path + escape_net_text(m)}});
      }
      for (const auto& [a, b] : inst.file->bus_links) {
        const auto& ma = _members(a, inst);
        const auto& mb = _members(b, inst);
        if (ma.size() != mb.size()) {
          not_read_.insert("buses " + a + " and " + b +
                           " of different widths on one bus in " +
                           inst.name_path);
          continue;
        }
        for (std::size_t k = 0; k < ma.size(); ++k)
          groups.join(member(local[i], ma[k]), member(local[i], mb[k]));
      }
      for (const auto& pin : inst.file->bus_sheet_pins) {
        const std::size_t child = inst.children[pin.sheet];
        for (const std::string& m : _members(pin.name, inst))
          groups.join(member(local[i], m), member(local[child], m));
      }
    }
    return _collect(groups, names);
  }

  KicadSchematicRead _collect(
      UnionFind& groups,
      const std::vector<std::pair<std::size_t, NetName>>& names) {
    KicadSchematicRead out;
    const bool kicad7 = root_->version >= KICAD7_VERSION;
    // The naming item of each group, by its root.
    std::vector<const NetName*> best(groups.size(), nullptr);
    for (const auto& [g, name] : names) {
      const NetName*& b = best[groups.find(g)];
      if (!b || name < *b) b = &name;
    }
    // Every placed pin with the group it ends in; sorted by group, then
    // reference and pin number, each group's distinct pins are its net.
    struct Member {
      std::size_t root;
      const std::string* reference;
      const std::string* number;
      // The name an unnamed net takes from its driving pin: the lowest.
      std::pair<bool, std::string> candidate;
    };
    std::vector<Member> members;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const Instance& inst = instances_[i];
      for (const auto& [pin, g] : inst.file->pins) {
        if (!_active(i, pin)) continue;
        const InstanceRef& ref = refs_[i][pin.symbol];
        if (ref.reference.empty() || ref.reference.starts_with("#")) continue;
        ++out.pin_count;
        const std::size_t root = groups.find(inst.base + g);
        Member& m = members.emplace_back(
            Member{root, &ref.reference, &pin.def->number, {}});
        if (kicad7 && !best[root])
          m.candidate =
              _pin_net_name(inst.file->symbols[pin.symbol], ref, *pin.def);
      }
    }
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) {
                if (a.root != b.root) return a.root < b.root;
                if (*a.reference != *b.reference)
                  return *a.reference < *b.reference;
                return *a.number < *b.number;
              });
    std::vector<Net> nets;
    for (std::size_t first = 0; first < members.size();) {
      const std::size_t root = members[first].root;
      std::size_t last = first;
      Net net;
      const std::pair<bool, std::string>* driver = &members[first].candidate;
      for (; last < members.size() && members[last].root == root; ++last) {
        const Member& m = members[last];
        if (m.candidate < *driver) driver = &m.candidate;
        if (net.pins.empty() || net.pins.back().first != *m.reference ||
            net.pins.back().second != *m.number)
          net.pins.emplace_back(*m.reference, *m.number);
      }
      first = last;
      if (best[root]) {
        net.name = best[root]->name;
      } else if (net.pins.size() < 2) {
        continue;  // an unnamed pin alone connects nothing
      } else if (kicad7) {
        net.name = driver->second;
      } else {
        const auto& [ref, number] = net.pins.front();
        net.name = "Net-(" + ref + "-Pad" + number + ")";
      }
      nets.push_back(std::move(net));
    }
    std::stable_sort(nets.begin(), nets.end(), [](const Net& a, const Net& b) {
      return a.name < b.name;
    });
    out.netlist = _connect_nets(std::move(nets), max_net_components_);
    out.not_read.assign(not_read_.begin(), not_read_.end());
    return out;
  }

  // Members of a bus name, with the aliases of every sheet of the design; a
  // bus that cannot be expanded is named among what was not read.
  const std::vector<std::string>& _members(const std::string& bus,
                                           const Instance& inst) {
    if (!aliases_) {
      aliases_.emplace();
      for (const auto& [name, file] : files_)
        aliases_->insert(file->aliases.begin(), file->aliases.end());
    }
    auto [it, inserted] = expanded_.try_emplace(bus);
    if (inserted) {
      if (auto members = expand_bus(bus, *aliases_))
        it->second = std::move(*members);
      else
        not_read_.insert("bus " + bus + " in " + inst.name_path +
                         " (members unknown)");
    }
    return it->second;
  }

  // KiCad 7 and later name an unnamed net after one of its pins: a pin with
  // a name of its own ("Net-(U9-COMP)") before one known only by its number
  // ("Net-(C41-Pad2)"), and among those the lowest name. A multi-unit part
  // adds its unit letter to the reference, a pin name shared by several
  // pins of the unit adds the pad, and "/" in a pin name is written "{slash}". The first
  // member says whether the pin lacks a name, so that named pins sort first.
  static std::pair<bool, std::string> _pin_net_name(const PlacedSymbol& symbol,
                                                    const InstanceRef& ref,
                                                    const LibPin& pin) {
    std::string reference = ref.reference;
    if (symbol.def && symbol.def->unit_count > 1 && ref.unit > 0)
      reference += unit_letters(ref.unit);
    const bool named =
        !pin.name.empty() && pin.name != "~" && pin.name != pin.number;
    std::string text = reference + "-";
    if (named) {
      text += escape_net_text(pin.name);
      if (symbol.def && shares_name(*symbol.def, ref.unit, pin))
        text += "-Pad" + pin.number;
    } else {
      text += "Pad" + pin.number;
    }
    return {!named, "Net-(" + text + ")"};
  }

  const SheetLoader& load_;
  std::size_t max_net_components_;
  std::optional<BusAliases> aliases_;
  std::unordered_map<std::string, std::vector<std::string>> expanded_;
  std::set<std::string> not_read_;
  std::vector<std::vector<InstanceRef>> refs_;  // by instance, then symbol
  std::unordered_map<std::string, std::unique_ptr<SheetFile>> files_;
  const SheetFile* root_ = nullptr;
  std::vector<Instance> instances_;
  std::size_t group_total_ = 0;
};

}  // namespace

KicadSchematicRead _read_kicad_schematic(std::string_view root_text,
                                         const SheetLoader& load_sheet,
                                         std::size_t max_net_components) {
  return Design(load_sheet, max_net_components).read(root_text);
}

KicadSchematicRead read_kicad_schematic(const std::filesystem::path& root,
                                        std::string_view root_text,
                                        std::size_t max_net_components) {
  const std::filesystem::path dir = root.parent_path();
  const SheetLoader load =
      [&](const std::string& file) -> std::optional<std::string> {
    const std::filesystem::path path = dir / std::filesystem::u8path(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return util::decode_text_bytes(util::read_file(path));
  };
  return _read_kicad_schematic(root_text, load, max_net_components);
}

}  // namespace tarven::adapters
