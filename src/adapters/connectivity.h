#pragma once

// Picks the reader for the configured netlist input by its content: a KiCad
// netlist export or board gives exact nets; a schematic whose placed symbols
// carry pin positions is read by the coordinate scanner of netlist.h; a
// schematic in KiCad's own form by its connectivity reader.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/netlist.h"

namespace tarven::adapters {

struct ConnectivityRead {
  Netlist netlist;
  // "KiCad netlist export", "KiCad board", "schematic (pin positions)",
  // "KiCad schematic", or "unreadable schematic" when no reader found a pin.
  std::string form;
  // False when no reader found a single pin: connectivity was not checked.
  bool pins_found = false;
  // False for a file in a netlist form no reader takes (a KiCad 5 schematic,
  // an older netlist format): "netlist format not read".
  bool format_read = true;
  // Constructs found and not followed, each a phrase for the reports.
  std::vector<std::string> not_read;
};

// Throws what parse_netlist throws; a NetlistParseError's message ends with
// " (in FILE)". When no pin is found, the log says so, naming the file. Nets
// of more than max_net_components distinct parts are not paired but listed
// in netlist.unpaired_nets (0: every net is paired).
ConnectivityRead read_connectivity(const std::filesystem::path& filepath,
                                   std::size_t max_net_components = 0);

// The same on text already read from filepath; sub-sheets are read beside
// it.
ConnectivityRead read_connectivity_text(std::string_view text,
                                        const std::filesystem::path& filepath,
                                        std::size_t max_net_components = 0);

}  // namespace tarven::adapters
