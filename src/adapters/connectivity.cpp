#include "adapters/connectivity.h"

#include <algorithm>
#include <system_error>

#include "adapters/kicad_netlist.h"
#include "adapters/kicad_schematic.h"
#include "adapters/sexpr.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace tarven::adapters {

namespace {

ConnectivityRead choose_reader(std::string_view text, const std::filesystem::path& filepath) {
  const std::string_view head = sexpr::top_head(text);
  if (head == "export") return {_parse_kicad_netlist_export(text), "KiCad netlist export", true};
  if (head == "kicad_pcb") return {_parse_kicad_pcb(text), "KiCad board", true};

  const auto symbols = _extract_symbols(text);
  const bool positioned =
      std::any_of(symbols.begin(), symbols.end(), [](const auto& s) { return !s.pins.empty(); });
  if (positioned) return {_parse_kicad_sch(text), "schematic (pin positions)", true};

  // KiCad's own form always carries its library definitions.
  if (head == "kicad_sch" && text.find("(lib_symbols") != std::string_view::npos) {
    auto read = read_kicad_schematic(filepath, text);
    if (read.pin_count > 0) return {std::move(read.netlist), "KiCad schematic", true};
  }
  // Still read as the scanner reads it, so that its errors stay the same.
  return {_parse_kicad_sch(text), "unreadable schematic", false};
}

}  // namespace

ConnectivityRead read_connectivity_text(std::string_view text,
                                        const std::filesystem::path& filepath) {
  ConnectivityRead read = choose_reader(text, filepath);
  if (!read.pins_found) {
    static const util::Logger log = util::get_logger("tarven.adapters.netlist");
    log.warning("No pin positions found in " + filepath.string() +
                "; connectivity not checked");
  }
  return read;
}

ConnectivityRead read_connectivity(const std::filesystem::path& filepath) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec) && !ec) {
    throw FileNotFoundError("File not found: " + filepath.string());
  }
  // Bytes that are not valid UTF-8 are read again as ISO-8859-1.
  const std::string text = util::decode_text_bytes(util::read_file(filepath));
  return read_connectivity_text(text, filepath);
}

}  // namespace tarven::adapters
