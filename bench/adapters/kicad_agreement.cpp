// Agreement of the schematic reading with the board KiCad laid out from the
// same schematic, for a folder of KiCad projects: the board's pad nets are
// KiCad's own netlist, so every difference is a difference in reading.
//
//   bench_kicad_agreement PROJECTS_DIR [--diff PROJECT]
//
// Each project folder holds a file ROOT naming the root schematic and the
// board (tab-separated). Pairs: unordered pairs of references that share a
// net. Nets: each board net with two or more references has a schematic net
// of the same name with the same references. With --diff, the board nets
// that do not agree are listed with what the schematic made of their pads.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/connectivity.h"
#include "adapters/kicad_netlist.h"
#include "util/file.h"
#include "util/log.h"
#include "util/decode.h"

namespace {
namespace fs = std::filesystem;
using tarven::adapters::Netlist;
using Pairs = std::set<std::pair<std::string, std::string>>;
using Refs = std::set<std::string>;

Pairs pairs_of(const Netlist& netlist) {
  Pairs out;
  for (const auto& c : netlist.connections)
    out.insert(std::minmax(c.from_ref, c.to_ref));
  return out;
}

Refs refs_of(const tarven::models::Net& net) {
  Refs out;
  for (const auto& [reference, pin] : net.pins) out.insert(reference);
  return out;
}

struct Row {
  std::string project;
  std::size_t pairs_both = 0, pairs_sch = 0, pairs_board = 0;
  std::size_t nets = 0, nets_agree = 0, nets_same_refs = 0;
  // Parts on the board that the schematic does not have: the board is not in
  // step, and pairs and nets with such a part are left out of the figures.
  Refs board_only;
  std::size_t not_read = 0;  // constructs the reader names as not followed
  double read_ms = 0;        // reading the schematic, all its sheets
  bool board_as_input = false;
  double pairs_percent() const {
    const auto all = pairs_both + pairs_sch + pairs_board;
    return all == 0 ? 100.0
                    : 100.0 * static_cast<double>(pairs_both) /
                          static_cast<double>(all);
  }
  double nets_percent() const {
    return nets == 0 ? 100.0
                     : 100.0 * static_cast<double>(nets_agree) /
                           static_cast<double>(nets);
  }
};

std::string join(const Refs& refs) {
  std::string out;
  for (const auto& r : refs) out += (out.empty() ? "" : " ") + r;
  return out;
}

Row compare(const fs::path& dir, bool diff) {
  std::ifstream root_file(dir / "ROOT");
  std::string schematic, board;
  std::getline(root_file, schematic, '\t');
  std::getline(root_file, board);
  while (!board.empty() && (board.back() == '\n' || board.back() == '\r'))
    board.pop_back();
  Row row{.project = dir.filename().string()};
  const auto start = std::chrono::steady_clock::now();
  const auto read = tarven::adapters::read_connectivity(dir / schematic);
  row.read_ms = std::chrono::duration<double, std::milli>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  const Netlist& sch = read.netlist;
  row.not_read = read.not_read.size();
  if (diff)
    for (const auto& item : read.not_read)
      std::cout << "not read: " << item << "\n";
  const Netlist pcb = tarven::adapters::_parse_kicad_pcb(
      tarven::util::decode_text_bytes(tarven::util::read_file(dir / board)));
  const Pairs s = pairs_of(sch), b = pairs_of(pcb);
  Refs in_schematic;
  for (const auto& net : sch.nets) in_schematic.merge(refs_of(net));
  for (const auto& net : pcb.nets) {
    const Refs refs = refs_of(net);
    if (refs.size() < 2)
      continue;  // a pad alone ("unconnected-...") joins nothing
    for (const auto& r : refs)
      if (!in_schematic.count(r)) row.board_only.insert(r);
  }
  const auto off_step = [&](const auto& pair) {
    return row.board_only.count(pair.first) || row.board_only.count(pair.second);
  };
  for (const auto& p : s) (b.count(p) ? row.pairs_both : row.pairs_sch) += 1;
  for (const auto& p : b) row.pairs_board += s.count(p) || off_step(p) ? 0 : 1;
  row.board_as_input =
      pairs_of(tarven::adapters::read_connectivity(dir / board).netlist) == b;

  std::map<std::string, Refs> by_name;
  std::map<std::pair<std::string, std::string>, std::string> net_of_pin;
  for (const auto& net : sch.nets) {
    by_name[net.name] = refs_of(net);
    for (const auto& pin : net.pins) net_of_pin[pin] = net.name;
  }
  std::set<Refs> schematic_ref_sets;
  for (const auto& [name, refs] : by_name) schematic_ref_sets.insert(refs);
  for (const auto& net : pcb.nets) {
    Refs refs = refs_of(net);
    for (const auto& r : row.board_only) refs.erase(r);
    if (refs.size() < 2) continue;
    ++row.nets;
    const auto it = by_name.find(net.name);
    if (it != by_name.end() && it->second == refs) {
      ++row.nets_agree;
      continue;
    }
    if (schematic_ref_sets.count(refs)) ++row.nets_same_refs;
    if (!diff) continue;
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& pin : net.pins) {
      const auto p = net_of_pin.find(pin);
      seen[p == net_of_pin.end() ? "(none)" : p->second].push_back(
          pin.first + "." + pin.second);
    }
    std::cout << "board " << net.name << " [" << join(refs) << "]\n";
    for (const auto& [name, pins] : seen) {
      std::cout << "    sch " << name << ":";
      for (const auto& p : pins) std::cout << " " << p;
      if (const auto n = by_name.find(name);
          n != by_name.end() && n->second != refs)
        std::cout << "   (sch refs: " << join(n->second) << ")";
      std::cout << "\n";
    }
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_kicad_agreement PROJECTS_DIR [--diff PROJECT]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string diff =
      argc >= 4 && std::string(argv[2]) == "--diff" ? argv[3] : "";
  tarven::util::log_silence(true);
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(root))
    if (fs::exists(e.path() / "ROOT")) dirs.push_back(e.path());
  std::sort(dirs.begin(), dirs.end());
  std::printf(
      "| project | pairs both | only schematic | only board | pairs | board "
      "nets | nets agree | same refs, other name | nets | board as input | "
      "parts only on the board | not read | schematic read |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  int status = 0;
  for (const auto& dir : dirs) {
    if (!diff.empty() && dir.filename() != diff) continue;
    try {
      const Row r = compare(dir, !diff.empty());
      const std::string only =
          r.board_only.empty() ? "none" : join(r.board_only);
      std::printf(
          "| %s | %zu | %zu | %zu | %.2f%% | %zu | %zu | %zu | %.2f%% | %s | "
          "%s | %zu | %.0f ms |\n",
          r.project.c_str(), r.pairs_both, r.pairs_sch, r.pairs_board,
          r.pairs_percent(), r.nets, r.nets_agree, r.nets_same_refs,
          r.nets_percent(), r.board_as_input ? "100%" : "differs", only.c_str(),
          r.not_read, r.read_ms);
    } catch (const std::exception& e) {
      std::printf("| %s | error: %s |\n", dir.filename().c_str(), e.what());
      status = 1;
    }
  }
  return status;
}
