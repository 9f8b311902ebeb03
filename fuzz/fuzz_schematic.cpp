// Schematic text: symbols, pins, labels and power ports in any nesting. The
// grid that matches labels to pins must agree with the plain scan of every
// label against every pin.

#include <cstdint>

#include "adapters/netlist.h"
#include "fuzz_support.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarven;
  static const auto path = fuzz::scratch_dir() / "board.kicad_sch";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  try {
    adapters::parse_netlist(path);
    const std::string text = util::decode_text_bytes(fuzz::as_text(data, size));
    const auto symbols = adapters::_extract_symbols(text);
    const auto labels = adapters::_extract_net_labels(text);
    if (adapters::_build_nets_and_connections(symbols, labels) !=
        adapters::_build_nets_and_connections_by_scan(symbols, labels)) {
      __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
