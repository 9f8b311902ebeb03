// Connections read from the schematics of Debian's kicad-demos compared with
// those of the boards KiCad laid out from them: the board's pad nets are
// KiCad's own netlist, so every pair of references that shares a net on one
// side and not on the other is a difference in reading, and so is every
// board net that the schematic reading names otherwise.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "adapters/connectivity.h"
#include "adapters/kicad_netlist.h"
#include "util/file.h"
#include "util/log.h"
#include "util/decode.h"

namespace tarven::adapters {
namespace {
namespace fs = std::filesystem;

const fs::path DEMOS = "/usr/share/kicad/demos";

using Pairs = std::set<std::pair<std::string, std::string>>;

Pairs pairs_of(const Netlist& netlist) {
  Pairs out;
  for (const auto& c : netlist.connections)
    out.insert(std::minmax(c.from_ref, c.to_ref));
  return out;
}

std::set<std::string> references_of(const Netlist& netlist) {
  std::set<std::string> out;
  for (const auto& net : netlist.nets)
    for (const auto& [reference, pin] : net.pins) out.insert(reference);
  return out;
}

struct Agreement {
  std::size_t both = 0;
  std::size_t only_schematic = 0;
  std::size_t only_board = 0;
  std::size_t board_only_parts = 0;  // pairs with a part the schematic lacks
  std::size_t board_as_input = 0;    // board read through the netlist input
  // Board nets of two or more references without a schematic net of the
  // same name and references.
  std::size_t nets_named_otherwise = 0;
  double percent() const {
    const std::size_t all = both + only_schematic + only_board;
    return all == 0
               ? 100.0
               : 100.0 * static_cast<double>(both) / static_cast<double>(all);
  }
  bool operator==(const Agreement&) const = default;
};

Agreement compare(const fs::path& schematic, const fs::path& board) {
  const Netlist sch = read_connectivity(schematic).netlist;
  const Netlist pcb =
      _parse_kicad_pcb(util::decode_text_bytes(util::read_file(board)));
  const Pairs s = pairs_of(sch), b = pairs_of(pcb);
  const auto in_schematic = references_of(sch);
  Agreement out;
  for (const auto& p : s) (b.count(p) ? out.both : out.only_schematic) += 1;
  for (const auto& p : b) {
    if (s.count(p)) continue;
    ++out.only_board;
    if (!in_schematic.count(p.first) || !in_schematic.count(p.second))
      ++out.board_only_parts;
  }
  std::map<std::string, std::set<std::string>> by_name;
  for (const auto& net : sch.nets)
    for (const auto& [reference, pin] : net.pins)
      by_name[net.name].insert(reference);
  for (const auto& net : pcb.nets) {
    std::set<std::string> refs;
    for (const auto& [reference, pin] : net.pins) refs.insert(reference);
    if (refs.size() < 2) continue;
    const auto it = by_name.find(net.name);
    if (it == by_name.end() || it->second != refs) ++out.nets_named_otherwise;
  }
  // The board as the netlist input gives exactly its own pairs.
  const Pairs as_input = pairs_of(read_connectivity(board).netlist);
  for (const auto& p : as_input) out.board_as_input += b.count(p);
  if (as_input.size() != b.size()) out.board_as_input = 0;
  return out;
}

struct Project {
  const char* name;
  const char* schematic;
  const char* board;
};

// Every kicad-demos project with a schematic and the board made from it.
const Project PROJECTS[] = {
    {"complex_hierarchy", "complex_hierarchy/complex_hierarchy.kicad_sch",
     "complex_hierarchy/complex_hierarchy.kicad_pcb"},
    {"custom_pads_test", "custom_pads_test/custom_pads_test.kicad_sch",
     "custom_pads_test/custom_pads_test.kicad_pcb"},
    {"ecc83-pp", "ecc83/ecc83-pp.kicad_sch", "ecc83/ecc83-pp.kicad_pcb"},
    {"ecc83-pp_v2", "ecc83/ecc83-pp_v2.kicad_sch",
     "ecc83/ecc83-pp_v2.kicad_pcb"},
    {"flat_hierarchy", "flat_hierarchy/flat_hierarchy.kicad_sch",
     "flat_hierarchy/flat_hierarchy.kicad_pcb"},
    {"interf_u", "interf_u/interf_u.kicad_sch", "interf_u/interf_u.kicad_pcb"},
    {"kit-dev-coldfire-xilinx_5213",
     "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_sch",
     "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_pcb"},
    {"pic_programmer", "pic_programmer/pic_programmer.kicad_sch",
     "pic_programmer/pic_programmer.kicad_pcb"},
    {"sonde xilinx", "sonde xilinx/sonde xilinx.kicad_sch",
     "sonde xilinx/sonde xilinx.kicad_pcb"},
    {"StickHub", "stickhub/StickHub.kicad_sch", "stickhub/StickHub.kicad_pcb"},
    {"test_pads_inside_pads",
     "test_pads_inside_pads/test_pads_inside_pads.kicad_sch",
     "test_pads_inside_pads/test_pads_inside_pads.kicad_pcb"},
    {"carte_test", "test_xil_95108/carte_test.kicad_sch",
     "test_xil_95108/carte_test.kicad_pcb"},
    {"video", "video/video.kicad_sch", "video/video.kicad_pcb"},
};

TEST(KicadDemosAgreement, SchematicConnectionsMatchTheBoards) {
  if (!fs::exists(DEMOS / "video" / "video.kicad_pcb"))
    GTEST_SKIP() << "kicad-demos is not installed";
  util::log_silence(true);
  std::map<std::string, Agreement> table;
  std::printf("%-30s %7s %7s %7s %10s %8s %9s\n", "project", "both", "sch",
              "board", "board-only", "agree%", "as-input");
  for (const Project& p : PROJECTS) {
    const Agreement a = compare(DEMOS / p.schematic, DEMOS / p.board);
    table[p.name] = a;
    std::printf("%-30s %7zu %7zu %7zu %10zu %8.2f %9zu\n", p.name, a.both,
                a.only_schematic, a.only_board, a.board_only_parts, a.percent(),
                a.board_as_input);
    SCOPED_TRACE(p.name);
    EXPECT_GE(a.percent(), 98.0);
    EXPECT_EQ(a.board_as_input, a.both + a.only_board);
    EXPECT_EQ(0u, a.nets_named_otherwise);
  }
  util::log_silence(false);
  // Figures as measured on kicad-demos 6.0.11; the coldfire board's pairs
  // through the hierarchical bus IRQ-[1..7] and the video board's through
  // the root's DQ[0..7] bus to the sheet pin DPC[0..7] are read.
  EXPECT_EQ((Agreement{455, 0, 0, 0, 455}), table["complex_hierarchy"]);
  EXPECT_EQ((Agreement{569, 0, 0, 0, 569}), table["pic_programmer"]);
  EXPECT_EQ((Agreement{5579, 0, 0, 0, 5579}),
            table["kit-dev-coldfire-xilinx_5213"]);
  EXPECT_EQ((Agreement{8075, 0, 0, 0, 8075}), table["video"]);
}

}  // namespace
}  // namespace tarven::adapters
