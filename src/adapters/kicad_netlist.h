#pragma once

// Exact nets from the files KiCad itself derives from a schematic: a netlist
// export ((export (version "E") ... (nets ...)), or the same in XML) and a board (.kicad_pcb,
// each footprint's pads with their nets). Connections are built from the
// nets as for a schematic.

#include <string_view>

#include "adapters/netlist.h"

namespace tarven::adapters {

// Nets in the order of the export's net list; each node is (ref, pin).
// Nodes of references starting with "#" stay out. Throws NetlistParseError.
Netlist _parse_kicad_netlist_export(std::string_view text,
                                    std::size_t max_net_components = 0);

// The same from KiCad's XML netlist export (<export version="E"> with
// <nets><net code name><node ref pin/>). Throws NetlistParseError.
Netlist _parse_kicad_xml_netlist(std::string_view text,
                                 std::size_t max_net_components = 0);

// Nets in order of their first pad; each pad is (footprint reference, pad
// number). Pads without a net or on net 0 join nothing, and so do footprints
// without a reference or with one starting with "#". Throws
// NetlistParseError.
Netlist _parse_kicad_pcb(std::string_view text,
                         std::size_t max_net_components = 0);

}  // namespace tarven::adapters
