#include "adapters/connectivity.h"

#include <system_error>

#include "adapters/kicad_netlist.h"
#include "adapters/kicad_schematic.h"
#include "adapters/sexpr.h"
#include "util/decode.h"
#include "util/file.h"
#include "util/log.h"

namespace tarven::adapters {

namespace {

// A KiCad XML netlist export starts with its XML declaration or <export.
bool is_xml_export(std::string_view text) {
  text = util::without_utf8_mark(text);
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  const auto rest = text.substr(i);
  return rest.starts_with("<?xml") || rest.starts_with("<export");
}

ConnectivityRead choose_reader(std::string_view text,
                               const std::filesystem::path& filepath,
                               std::size_t limit) {
  if (is_xml_export(text))
    return {_parse_kicad_xml_netlist(text, limit), "KiCad netlist export", true};
  const std::string_view head = sexpr::top_head(text);
  if (head == "export")
    return {_parse_kicad_netlist_export(text, limit), "KiCad netlist export",
            true};
  if (head == "kicad_pcb")
    return {_parse_kicad_pcb(text, limit), "KiCad board", true};

  // Probed first without converting anything: a bad number in a pin makes
  // the file a positioned one, whose full reading then reports it.
  if (_has_positioned_pins(text))
    return {_parse_kicad_sch(text, limit), "schematic (pin positions)", true};

  // KiCad's own form always carries its library definitions.
  if (head == "kicad_sch" &&
      text.find("(lib_symbols") != std::string_view::npos) {
    auto read = read_kicad_schematic(filepath, text, limit);
    if (read.pin_count > 0)
      return {std::move(read.netlist), "KiCad schematic", true, true,
              std::move(read.not_read)};
  }
  // Still read as the scanner reads it, so that its errors stay the same.
  ConnectivityRead out{_parse_kicad_sch(text, limit), "unreadable schematic",
                       false};
  // Anything that is not a schematic at all (a KiCad 5 .sch, an older
  // netlist format) is not mistaken for a schematic without pins.
  if (head != "kicad_sch") {
    out.form = "unread netlist format";
    out.format_read = false;
  }
  return out;
}

}  // namespace

ConnectivityRead read_connectivity_text(std::string_view text,
                                        const std::filesystem::path& filepath,
                                        std::size_t max_net_components) {
  ConnectivityRead read;
  try {
    read = choose_reader(text, filepath, max_net_components);
  } catch (const NetlistParseError& e) {
    // The check's message names only its stage; say which file is broken.
    throw NetlistParseError(std::string(e.what()) + " (in " +
                            filepath.string() + ")");
  }
  static const util::Logger log = util::get_logger("tarven.adapters.netlist");
  if (!read.format_read) {
    log.warning("netlist format not read: " + filepath.string() +
                "; connectivity not checked");
  } else if (!read.pins_found) {
    log.warning("No pin positions found in " + filepath.string() +
                "; connectivity not checked");
  }
  for (const auto& item : read.not_read)
    log.warning("Not read in " + filepath.string() + ": " + item);
  return read;
}

ConnectivityRead read_connectivity(const std::filesystem::path& filepath,
                                   std::size_t max_net_components) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec) && !ec) {
    throw FileNotFoundError("File not found: " + filepath.string());
  }
  // Bytes that are not valid UTF-8 are read again as ISO-8859-1.
  const std::string text = util::decode_text_bytes(util::read_file(filepath));
  return read_connectivity_text(text, filepath, max_net_components);
}

}  // namespace tarven::adapters
