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
// - A net that joins more distinct references than the caller's limit
//   (max_net_components, 0 for none) is kept among the nets but not paired:
//   k parts would give k(k-1)/2 connections. It is listed in unpaired_nets.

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
  // Nets over the pairing limit, in the order of nets.
  std::vector<models::UnpairedNet> unpaired_nets;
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

Netlist _parse_kicad_sch(std::string_view text,
                         std::size_t max_net_components = 0);

// Placed symbols in file order; power symbols and flags (# references) and
// blocks without a reference are left out.
std::vector<SchematicSymbol> _extract_symbols(std::string_view text);

// True when _extract_symbols would give a symbol with a pin; converts no
// number and stops at the first such symbol.
bool _has_positioned_pins(std::string_view text);

// Labels of the three kinds in text order, then power ports in text order.
std::vector<NetLabel> _extract_net_labels(std::string_view text);

// Looks up pins near each label in a grid of 2.54-unit cells.
Netlist _build_nets_and_connections(const std::vector<SchematicSymbol>& symbols,
                                    const std::vector<NetLabel>& net_labels,
                                    std::size_t max_net_components = 0);

// Nets with at least one pin, in the given order (same-named nets merged),
// and their connections: the net-to-connection step every reader shares.
Netlist _connect_nets(std::vector<models::Net> nets,
                      std::size_t max_net_components = 0);

// The same result by comparing every label with every pin: the reference
// the grid is checked against.
Netlist _build_nets_and_connections_by_scan(
    const std::vector<SchematicSymbol>& symbols,
    const std::vector<NetLabel>& net_labels, std::size_t max_net_components = 0);

}  // namespace tarven::adapters
