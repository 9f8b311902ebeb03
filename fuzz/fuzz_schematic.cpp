// Schematic text: symbols, pins, labels and power ports in any nesting. The
// grid that matches labels to pins must agree with the plain scan of every
// label against every pin, and a net of more parts than the gate check's
// default limit must stay unpaired, so that no input can ask for a number
// of connections that grows with the square of its size.

#include <cstdint>

#include "adapters/connectivity.h"
#include "adapters/netlist.h"
#include "fuzz_support.h"
#include "util/decode.h"

namespace {

constexpr std::size_t LIMIT = 50;

bool unpaired_hold(const tarven::adapters::Netlist& netlist) {
  for (const auto& net : netlist.unpaired_nets) {
    if (net.part_count <= static_cast<long long>(LIMIT)) return false;
    for (const auto& c : netlist.connections)
      if (c.net_name == net.net_name) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  static const auto path = fuzz::scratch_dir() / "board.kicad_sch";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  try {
    if (!unpaired_hold(adapters::read_connectivity(path, LIMIT).netlist))
      __builtin_trap();
    const std::string text =
        util::decode_text_bytes(std::string(fuzz::as_text(data, size)));
    const auto symbols = adapters::_extract_symbols(text);
    const auto labels = adapters::_extract_net_labels(text);
    const auto grid =
        adapters::_build_nets_and_connections(symbols, labels, LIMIT);
    if (grid != adapters::_build_nets_and_connections_by_scan(symbols, labels,
                                                              LIMIT) ||
        !unpaired_hold(grid)) {
      __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
