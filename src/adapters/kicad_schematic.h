#pragma once

// Connectivity of a schematic in KiCad's own form (KiCad 6 and later): pin
// connection points come from the schematic's lib_symbols, placed by each
// symbol's position, rotation and mirror; wires join at coincident ends and
// wherever a wire end, pin or label lies on another wire's segment; labels,
// power pins and sheet pins join nets by name through the sheet hierarchy;
// bus members join by name, also through bus sheet pins. Bus entries are
// drawing only: a member joins its bus by its label's name.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/netlist.h"

namespace tarven::adapters {

struct KicadSchematicRead {
  Netlist netlist;
  // Pins of placed parts whose library definition gave a connection point;
  // zero means the reader could not see into the file at all.
  std::size_t pin_count = 0;
  // Constructs the reader found and could not follow (a bus whose members
  // it cannot tell, a global bus label), each with its sheet path.
  std::vector<std::string> not_read;
};

// Text of a sub-sheet file as named by a (sheet ...); nothing when absent.
using SheetLoader =
    std::function<std::optional<std::string>(const std::string& file)>;

// Reads the root sheet's text and every sub-sheet it names, each file read
// once however often it is placed. Throws NetlistParseError for a text that
// is not an S-expression, a missing sub-sheet, or a sheet that contains
// itself.
// Nets of more than max_net_components distinct parts are not paired (0:
// every net is).
KicadSchematicRead _read_kicad_schematic(std::string_view root_text,
                                         const SheetLoader& load_sheet,
                                         std::size_t max_net_components = 0);

// The same for a root file; sub-sheets are read beside it.
KicadSchematicRead read_kicad_schematic(const std::filesystem::path& root,
                                        std::string_view root_text,
                                        std::size_t max_net_components = 0);

}  // namespace tarven::adapters
