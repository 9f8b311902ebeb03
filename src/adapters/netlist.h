#pragma once

// Reads a KiCad schematic (.kicad_sch) into nets and direct connections by
// coordinates: a pin joins the net of every label within 2.54 units of it.
// Wires, junctions, buses and the sheet hierarchy are not read, and no
// placement or rotation is applied to the coordinates written in the file.
//
// Choices this reader makes:
// - A symbol block whose parentheses never balance runs to the end of the
//   text and ends the symbol scan there; labels are still read from the whole
//   text.
// - The references of a net are paired in the order of their first
//   appearance on the net: for references r1, r2, r3 the connections are
//   r1-r2, r1-r3, r2-r3, the earlier one as from_ref.

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::adapters {

struct NetlistParseError : Error {
  using Error::Error;
};

// A pin, label or power-port coordinate that is not a decimal number (such
// as 1.2.3 or a lone -). The whole parse fails; nothing is returned.
struct NumberConversionError : Error {
  using Error::Error;
};

// Inclusive distance within which a pin joins a label's net.
inline constexpr double PROXIMITY_TOLERANCE = 2.54;

struct Netlist {
  std::vector<models::Net> nets;
  std::vector<models::Connection> connections;
  bool operator==(const Netlist&) const = default;
};

// Throws FileNotFoundError when nothing exists at the path, NetlistParseError
// or NumberConversionError; a read failure of the file passes through as
// std::filesystem::filesystem_error.
Netlist parse_netlist(const std::filesystem::path& filepath);

// Each reference mapped to the references it is directly connected to.
std::map<std::string, std::set<std::string>> get_connected_refs(
    const std::vector<models::Connection>& connections);

// Steps of the reading, open for tests and benchmarks.

struct SchematicPin {
  std::string name;
  double x = 0;
  double y = 0;
  bool operator==(const SchematicPin&) const = default;
};

struct SchematicSymbol {
  std::string reference;
  std::vector<SchematicPin> pins;
  bool operator==(const SchematicSymbol&) const = default;
};

struct NetLabel {
  std::string name;
  double x = 0;
  double y = 0;
  bool operator==(const NetLabel&) const = default;
};

Netlist _parse_kicad_sch(std::string_view text);

// Placed symbols in file order; power symbols and flags (# references) and
// blocks without a reference are left out.
std::vector<SchematicSymbol> _extract_symbols(std::string_view text);

// Labels of the three kinds in text order, then power ports in text order.
std::vector<NetLabel> _extract_net_labels(std::string_view text);

// Looks up pins near each label in a grid of 2.54-unit cells.
Netlist _build_nets_and_connections(const std::vector<SchematicSymbol>& symbols,
                                    const std::vector<NetLabel>& net_labels);

// Nets with at least one pin, in the given order (same-named nets merged),
// and their connections: the net-to-connection step every reader shares.
Netlist _connect_nets(std::vector<models::Net> nets);

// The same result by comparing every label with every pin: the reference
// the grid is checked against.
Netlist _build_nets_and_connections_by_scan(const std::vector<SchematicSymbol>& symbols,
                                            const std::vector<NetLabel>& net_labels);

}  // namespace tarven::adapters
