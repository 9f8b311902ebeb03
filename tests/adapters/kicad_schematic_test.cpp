/*
 * Feeds schematic texts to the reader and compares the nets, their names and their pins with lists
 * written out by hand. The constants hold root and sub-sheet texts whose coordinates decide which
 * pins touch, and a loader from sheets() answers for the sub-sheet files. Several tests edit a
 * copy of a constant by text search, so the fragments they look for must stay in step with it.
 * Parts and buses that cannot be read in full show up in not_read, while broken files throw
 * NetlistParseError.
 */
#include "adapters/kicad_schematic.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::adapters {
namespace {

using models::Net;

// A root sheet as KiCad 6 writes it; every placement below decides one rule:
// R1 turned 90 degrees, R3 mirrored, wires joined mid-segment (R2) and only
// at a junction (R6-R7), a crossing without one (R4), pins mid-wire (R1-R5),
// power symbols named by their pin (the GND one has an edited Value), a
// PWR_FLAG that names nothing, a gate package's hidden VCC pin in unit 0,
// and one sub-sheet placed twice.
constexpr const char* ROOT =
    R"X((kicad_sch (version 20211123) (generator eeschema)
  (uuid 0000-root)
  (lib_symbols
    (symbol "Device:R"
      (symbol "R_0_1" (rectangle (start -1 -2) (end 1 2)))
      (symbol "R_1_1"
        (pin passive line (at 0 3.81 270) (length 1.27) (name "~" (effects)) (number "1" (effects)))
        (pin passive line (at 0 -3.81 90) (length 1.27) (name "~" (effects)) (number "2" (effects)))))
    (symbol "power:GND" (power)
      (symbol "GND_1_1" (pin power_in line (at 0 0 270) (length 0) hide (name "GND") (number "1"))))
    (symbol "power:PWR_FLAG" (power)
      (symbol "PWR_FLAG_0_1" (pin power_out line (at 0 0 90) (length 0) (name "pwr") (number "1"))))
    (symbol "Logic:NAND"
      (symbol "NAND_0_1" (pin power_in line (at 0 10 270) (length 0) hide (name "VCC") (number "14")))
      (symbol "NAND_1_1" (pin output line (at 5 0 180) (length 2) (name "~") (number "3")))
      (symbol "NAND_2_1" (pin output line (at 5 0 180) (length 2) (name "~") (number "6")))
      (symbol "NAND_2_2" (pin output line (at 9 9 180) (length 2) (name "~") (number "6")))))
  (junction (at 140 100) (diameter 0))
  (wire (pts (xy 103.81 100) (xy 130 100)))
  (wire (pts (xy 115 90) (xy 115 100)))
  (wire (pts (xy 125 90) (xy 125 110)))
  (wire (pts (xy 96.19 90) (xy 96.19 110)))
  (wire (pts (xy 140 90) (xy 140 110)))
  (wire (pts (xy 135 100) (xy 145 100)))
  (wire (pts (xy 100 130) (xy 100 126.19)))
  (bus (pts (xy 0 0) (xy 300 300)))
  (no_connect (at 205 100))
  (label "MID" (at 120 100 0) (effects))
  (global_label "VCC" (shape input) (at 220 103.81 0) (fields_autoplaced))
  (symbol (lib_id "Device:R") (at 100 100 90) (unit 1) (uuid u1) (property "Reference" "R1" (id 0)) (pin "1" (uuid p)) (pin "2" (uuid p)))
  (symbol (lib_id "Device:R") (at 115 86.19 0) (unit 1) (uuid u2) (property "Reference" "R2" (id 0)))
  (symbol (lib_id "Device:R") (at 130 96.19 0) (mirror x) (unit 1) (uuid u3) (property "Reference" "R3" (id 0)))
  (symbol (lib_id "Device:R") (at 125 113.81 0) (unit 1) (uuid u4) (property "Reference" "R4" (id 0)))
  (symbol (lib_id "Device:R") (at 96.19 113.81 0) (unit 1) (uuid u5) (property "Reference" "R5" (id 0)))
  (symbol (lib_id "Device:R") (at 140 113.81 0) (unit 1) (uuid u6) (property "Reference" "R6" (id 0)))
  (symbol (lib_id "Device:R") (at 145 103.81 0) (unit 1) (uuid u7) (property "Reference" "R7" (id 0)))
  (symbol (lib_id "Device:R") (at 100 122.38 0) (unit 1) (uuid u8) (property "Reference" "R8" (id 0)))
  (symbol (lib_id "power:GND") (at 100 130 0) (unit 1) (uuid g1) (property "Reference" "#PWR01" (id 0)) (property "Value" "GND" (id 1)))
  (symbol (lib_id "power:PWR_FLAG") (at 100 126.19 0) (unit 1) (uuid f1) (property "Reference" "#FLG01" (id 0)))
  (symbol (lib_id "Device:R") (at 150 126.19 0) (unit 1) (uuid u9) (property "Reference" "R9" (id 0)))
  (symbol (lib_id "power:GND") (at 150 130 0) (unit 1) (uuid g2) (property "Reference" "#PWR02" (id 0)) (property "Value" "GNDA" (id 1)))
  (symbol (lib_id "power:PWR_FLAG") (at 150 122.38 0) (unit 1) (uuid f2) (property "Reference" "#FLG02" (id 0)))
  (symbol (lib_id "Device:R") (at 150 118.57 0) (unit 1) (uuid u10) (property "Reference" "R10" (id 0)))
  (symbol (lib_id "Device:R") (at 220 100 0) (unit 1) (uuid u11) (property "Reference" "R11" (id 0)))
  (symbol (lib_id "Logic:NAND") (at 200 100 0) (unit 1) (uuid n1) (property "Reference" "U1" (id 0)))
  (symbol (lib_id "Logic:NAND") (at 200 120 0) (unit 2) (uuid n2) (property "Reference" "U1" (id 0)))
  (symbol (lib_id "Device:R") (at 60 53.81 0) (unit 1) (uuid u12) (property "Reference" "R12" (id 0)))
  (symbol (lib_id "Device:R") (at 60 73.81 0) (unit 1) (uuid u13) (property "Reference" "R13" (id 0)))
  (sheet (at 60 40) (size 20 20) (uuid S1)
    (property "Nom feuille" "ChanA" (id 0)) (property "Fichier de feuille" "chan.kicad_sch" (id 1))
    (pin "IN" input (at 60 50 180) (uuid x)))
  (sheet (at 60 60) (size 20 20) (uuid S2)
    (property "Sheet file" "chan.kicad_sch" (id 1)) (property "Sheet name" "ChanB" (id 0))
    (pin "IN" input (at 60 70 180) (uuid x)))
  (symbol_instances
    (path "/S1/c1" (reference "R100") (unit 1)) (path "/S2/c1" (reference "R200") (unit 1))
    (path "/S1/c2" (reference "R101") (unit 1)) (path "/S2/c2" (reference "R201") (unit 1))))
)X";

// A local and a hierarchical label of one name join; the local label X
// stays within each placement of the sheet.
constexpr const char* CHAN =
    R"X((kicad_sch (version 20211123) (generator eeschema) (uuid 0000-chan)
  (lib_symbols
    (symbol "Device:R" (symbol "R_1_1"
      (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
      (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
  (hierarchical_label "IN" (shape input) (at 10 10 180) (effects))
  (label "IN" (at 30 10 0))
  (label "X" (at 10 17.62 0))
  (label "X" (at 30 17.62 0))
  (symbol (lib_id "Device:R") (at 10 13.81 0) (unit 1) (uuid c1) (property "Reference" "R100" (id 0)))
  (symbol (lib_id "Device:R") (at 30 13.81 0) (unit 1) (uuid c2) (property "Reference" "R101" (id 0))))
)X";

// The map is moved into the closure, so the loader owns its texts and can outlive this call. A
// name that is not in the map gives nullopt, which the reader turns into its error for a sub-sheet
// file not found.
SheetLoader sheets(std::map<std::string, std::string> files) {
  return [files = std::move(files)](
             const std::string& name) -> std::optional<std::string> {
    const auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// Library y points up and sheet y down, so pin 1 of an unturned resistor lies 3.81 above its
// centre and pin 2 as far below. R2 at y 86.19 thus has pin 2 on the wire end at 90, and R5 at
// 113.81 has pin 1 at 110. R1 is turned, which puts its pins at x 96.19 and 103.81. Moving a part
// in ROOT breaks such a touch.
TEST(ReadKicadSchematic, FollowsKicadConnectivityRules) {
  const auto read =
      _read_kicad_schematic(ROOT, sheets({{"chan.kicad_sch", CHAN}}));
  // References sort as text, so R10 stands before R9 and gives their net its name. R4 is absent
  // because its wire crosses the one at y 100 without a junction, and an unnamed net of one pin is
  // not listed. U1.14 appears once though two units of U1 are placed, and it meets R11 through the
  // name VCC, with no wire between them.
  const std::vector<Net> nets = {
      {"/ChanA/IN", {{"R100", "1"}, {"R101", "1"}, {"R12", "1"}}},
      {"/ChanA/X", {{"R100", "2"}, {"R101", "2"}}},
      {"/ChanB/IN", {{"R13", "1"}, {"R200", "1"}, {"R201", "1"}}},
      {"/ChanB/X", {{"R200", "2"}, {"R201", "2"}}},
      {"/MID", {{"R1", "2"}, {"R2", "2"}, {"R3", "1"}}},
      {"GND", {{"R8", "2"}, {"R9", "2"}}},
      {"Net-(R1-Pad1)", {{"R1", "1"}, {"R5", "1"}}},
      {"Net-(R10-Pad2)", {{"R10", "2"}, {"R9", "1"}}},
      {"Net-(R6-Pad1)", {{"R6", "1"}, {"R7", "1"}}},
      {"VCC", {{"R11", "2"}, {"U1", "14"}}}};
  EXPECT_EQ(nets, read.netlist.nets);
  // Each pair of pins on a net gives a connection: three nets of three pins give 3 each and seven
  // nets of two give 1 each, so 9 + 7 = 16.
  EXPECT_EQ(16u, read.netlist.connections.size());
  EXPECT_GT(read.pin_count, 0u);
}

// Here the references sit in an instances list inside each symbol, keyed by the uuids of the root
// and the sheet, instead of in one table in the root. Both placements share one symbol text, so
// its Reference property alone could not tell R100 from R200.
TEST(ReadKicadSchematic, KicadSevenInstancesNameEachPlacement) {
  std::string root = ROOT;
  // The table is the last item in ROOT, so cutting from it to the end also removes the parenthesis
  // that closes kicad_sch, which the next line puts back.
  root.erase(root.find("  (symbol_instances"));
  root += ")\n";
  std::string chan = CHAN;
  const auto add = [&](const std::string& uuid, const std::string& a,
                       const std::string& b) {
    // The entry goes in just before the symbol's uuid and so lands inside that symbol's list.
    const auto at = chan.find("(uuid " + uuid + ")");
    chan.insert(
        at, "(instances (project \"p\" (path \"/0000-root/S1\" (reference \"" +
                a + "\") (unit 1)) (path \"/0000-root/S2\" (reference \"" + b +
                "\") (unit 1)))) ");
  };
  add("c1", "R100", "R200");
  add("c2", "R101", "R201");
  const auto read =
      _read_kicad_schematic(root, sheets({{"chan.kicad_sch", chan}}));
  ASSERT_GE(read.netlist.nets.size(), 4u);
  EXPECT_EQ((Net{"/ChanB/X", {{"R200", "2"}, {"R201", "2"}}}),
            read.netlist.nets[3]);
}

// A sheet as KiCad 8 writes it, one rule per group of parts: power symbols
// whose pins are named "~" or, as in a KiCad 7 library, VDD for VCC; a
// global label 0V on the GND symbols' net; unnamed nets named after a pin, a
// two-unit part whose unit comes from its instance entry, a connector with
// two VBUS pins, a "/" in a pin name and a no_connect pin stacked on SH,
// and parts left off the board (R9, R12) beside a DNP one (R10).
constexpr const char* KICAD8 =
    R"X((kicad_sch (version 20231120) (generator "eeschema") (uuid "r8")
  (lib_symbols
    (symbol "Device:R" (symbol "R_1_1"
      (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
      (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2"))))
    (symbol "power:VCC" (power) (symbol "VCC_1_1"
      (pin power_in line (at 0 0 90) (length 0) (hide yes) (name "VDD") (number "1"))))
    (symbol "power:GND" (power) (symbol "GND_1_1"
      (pin power_in line (at 0 0 270) (length 0) (hide yes) (name "~") (number "1"))))
    (symbol "Amp:Dual"
      (symbol "Dual_1_1"
        (pin output line (at 5 0 180) (length 2) (name "OUT") (number "1"))
        (pin input line (at -5 0 0) (length 2) (name "IN") (number "2")))
      (symbol "Dual_2_1"
        (pin output line (at 5 0 180) (length 2) (name "OUT") (number "7"))
        (pin input line (at -5 0 0) (length 2) (name "IN") (number "6"))))
    (symbol "Conn:USB" (symbol "USB_1_1"
      (pin power_in line (at 0 0 90) (length 2) (name "VBUS") (number "A4"))
      (pin power_in line (at 0 -5.08 90) (length 2) (name "VBUS") (number "B9"))
      (pin bidirectional line (at 5.08 0 180) (length 2) (name "CC/1") (number "A5"))
      (pin no_connect line (at -5.08 0 0) (length 2) (name "NC") (number "S1"))
      (pin passive line (at -5.08 0 0) (length 2) (name "SH") (number "S2")))))
  (global_label "0V" (shape input) (at 10 17.62 0))
  (symbol (lib_id "power:VCC") (at 10 10 0) (unit 1) (uuid "p1") (property "Reference" "#PWR01") (property "Value" "VCC"))
  (symbol (lib_id "power:VCC") (at 20 10 0) (unit 1) (uuid "p2") (property "Reference" "#PWR02") (property "Value" "VCC"))
  (symbol (lib_id "power:GND") (at 10 17.62 0) (unit 1) (uuid "p3") (property "Reference" "#PWR03") (property "Value" "GND"))
  (symbol (lib_id "power:GND") (at 20 17.62 0) (unit 1) (uuid "p4") (property "Reference" "#PWR04") (property "Value" "GND"))
  (symbol (lib_id "Device:R") (at 10 13.81 0) (unit 1) (uuid "r1") (property "Reference" "R1"))
  (symbol (lib_id "Device:R") (at 20 13.81 0) (unit 1) (uuid "r2") (property "Reference" "R2"))
  (symbol (lib_id "Amp:Dual") (at 40 10 0) (unit 1) (uuid "u1a") (property "Reference" "U1")
    (instances (project "p" (path "/r8" (reference "U1") (unit 1)))))
  (symbol (lib_id "Amp:Dual") (at 40 30 0) (unit 1) (uuid "u1b") (property "Reference" "U1")
    (instances (project "p" (path "/r8" (reference "U1") (unit 2)))))
  (symbol (lib_id "Device:R") (at 45 13.81 0) (unit 1) (uuid "r3") (property "Reference" "R3"))
  (symbol (lib_id "Device:R") (at 45 33.81 0) (unit 1) (uuid "r4") (property "Reference" "R4"))
  (symbol (lib_id "Device:R") (at 45 21.43 0) (unit 1) (uuid "r5") (property "Reference" "R5"))
  (symbol (lib_id "Conn:USB") (at 60 10 0) (unit 1) (uuid "j1") (property "Reference" "J1"))
  (symbol (lib_id "Device:R") (at 60 6.19 0) (unit 1) (uuid "r6") (property "Reference" "R6"))
  (symbol (lib_id "Device:R") (at 65.08 6.19 0) (unit 1) (uuid "r7") (property "Reference" "R7"))
  (symbol (lib_id "Device:R") (at 54.92 6.19 0) (unit 1) (uuid "r8r") (property "Reference" "R8"))
  (symbol (lib_id "Device:R") (at 80 13.81 0) (unit 1) (on_board no) (uuid "r9") (property "Reference" "R9"))
  (symbol (lib_id "Device:R") (at 80 13.81 0) (unit 1) (exclude_from_board yes) (uuid "r12") (property "Reference" "R12"))
  (symbol (lib_id "Device:R") (at 80 13.81 0) (unit 1) (dnp yes) (uuid "r10") (property "Reference" "R10"))
  (symbol (lib_id "Device:R") (at 80 6.19 0) (unit 1) (uuid "r11") (property "Reference" "R11")))
)X";

// Writes each net as one line, such as "VCC: R1.1 R2.1". Nothing is sorted here, so comparing
// whole lists also checks the order in which the reader gives nets and pins.
std::vector<std::string> net_lines(const Netlist& netlist) {
  std::vector<std::string> out;
  for (const auto& net : netlist.nets) {
    std::string line = net.name + ":";
    for (const auto& [reference, pin] : net.pins)
      line += " " + reference + "." + pin;
    out.push_back(line);
  }
  return out;
}

TEST(ReadKicadSchematic, NamesNetsAsKicadEightDoes) {
  // U1 at 40,10 has its OUT pin at 45,10, where pin 1 of R3 lies, hence Net-(U1A-OUT) with a
  // letter for the unit. The other placement says unit 1 but its instance entry says 2, which
  // gives U1B and pin 7. J1 has two pins named VBUS, so the pad is added to tell them apart.
  // Resistor pins are named "~", which leaves only the pad, as in Net-(R3-Pad2). J1.S1 shares a
  // point with S2 but is not listed.
  const std::vector<std::string> expected = {"0V: R1.2 R2.2",
                                             "Net-(J1-CC{slash}1): J1.A5 R7.2",
                                             "Net-(J1-SH): J1.S2 R8.2",
                                             "Net-(J1-VBUS-PadA4): J1.A4 R6.2",
                                             "Net-(R10-Pad1): R10.1 R11.2",
                                             "Net-(R3-Pad2): R3.2 R5.1",
                                             "Net-(U1A-OUT): R3.1 U1.1",
                                             "Net-(U1B-OUT): R4.1 U1.7",
                                             "VCC: R1.1 R2.1"};
  EXPECT_EQ(expected,
            net_lines(_read_kicad_schematic(KICAD8, sheets({})).netlist));
}

TEST(ReadKicadSchematic, KicadSevenNamesPowerByPinAndSixByPad) {
  std::string seven = KICAD8;
  // Only the version in the header changes, so the new name comes from the reader's choice by file
  // version. The power symbols have the Value VCC and a pin named VDD: version 20231120 takes the
  // first and 20230121 the second.
  seven.replace(seven.find("20231120"), 8, "20230121");
  const auto nets = net_lines(_read_kicad_schematic(seven, sheets({})).netlist);
  EXPECT_NE(std::find(nets.begin(), nets.end(), "VDD: R1.1 R2.1"), nets.end());
  // KiCad 6 names an unnamed net after its lowest reference and pad.
  std::string six = KICAD8;
  six.replace(six.find("20231120"), 8, "20211123");
  const auto six_nets =
      net_lines(_read_kicad_schematic(six, sheets({})).netlist);
  // With the newer version this same net is Net-(U1A-OUT); here R3 sorts before U1 and the pin
  // name plays no part.
  EXPECT_NE(
      std::find(six_nets.begin(), six_nets.end(), "Net-(R3-Pad1): R3.1 U1.1"),
      six_nets.end());
}

// Buses through sheet pins: a vector bus labelled in the root (which names
// D1 though no root label does), a group bus with a prefix and an alias
// group that the root only meets at the sheet pin (so the sub-sheet names
// their members), an alias nobody defines, a label with an escaped "/" that
// is a net, not a group, and a "/" in a label written "{slash}" in its net.
constexpr const char* BUS_ROOT = R"X((kicad_sch (version 20231120) (uuid "root")
  (lib_symbols (symbol "Device:R" (symbol "R_1_1"
    (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
    (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
  (bus_alias "SPI" (members "MISO" "MOSI"))
  (label "D[0..1]" (at 0 50 0))
  (label "D0" (at 10 6.19 0))
  (label "P.MISO" (at 30 6.19 0)) (label "MOSI" (at 40 6.19 0))
  (label "A{slash}B" (at 50 6.19 0)) (label "X/Y" (at 50 13.81 0))
  (symbol (lib_id "Device:R") (at 10 10 0) (unit 1) (uuid "r1") (property "Reference" "R1"))
  (symbol (lib_id "Device:R") (at 20 10 0) (unit 1) (uuid "r2") (property "Reference" "R2"))
  (symbol (lib_id "Device:R") (at 30 10 0) (unit 1) (uuid "r3") (property "Reference" "R3"))
  (symbol (lib_id "Device:R") (at 40 10 0) (unit 1) (uuid "r4") (property "Reference" "R4"))
  (symbol (lib_id "Device:R") (at 50 10 0) (unit 1) (uuid "r5") (property "Reference" "R5"))
  (sheet (at 100 0) (size 20 20) (uuid "s1")
    (property "Sheetname" "Sub") (property "Sheetfile" "sub.kicad_sch")
    (pin "D[0..1]" bidirectional (at 100 5 180)) (pin "P{SPI}" bidirectional (at 100 10 180))
    (pin "{SPI}" bidirectional (at 100 15 180)) (pin "{NOPE}" bidirectional (at 100 17 180))))
)X";

constexpr const char* BUS_SUB = R"X((kicad_sch (version 20231120) (uuid "sub")
  (lib_symbols (symbol "Device:R" (symbol "R_1_1"
    (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
    (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
  (hierarchical_label "D[0..1]" (at 0 50 0)) (hierarchical_label "P{SPI}" (at 0 55 0))
  (hierarchical_label "{SPI}" (at 0 60 0)) (hierarchical_label "{NOPE}" (at 0 65 0))
  (label "D0" (at 10 6.19 0)) (label "D1" (at 20 6.19 0))
  (label "P.MISO" (at 30 6.19 0)) (label "MOSI" (at 40 6.19 0))
  (symbol (lib_id "Device:R") (at 10 10 0) (unit 1) (uuid "c10") (property "Reference" "R10"))
  (symbol (lib_id "Device:R") (at 20 10 0) (unit 1) (uuid "c11") (property "Reference" "R11"))
  (symbol (lib_id "Device:R") (at 30 10 0) (unit 1) (uuid "c12") (property "Reference" "R12"))
  (symbol (lib_id "Device:R") (at 40 10 0) (unit 1) (uuid "c13") (property "Reference" "R13")))
)X";

TEST(ReadKicadSchematic, JoinsBusMembersThroughSheetPins) {
  const auto read =
      _read_kicad_schematic(BUS_ROOT, sheets({{"sub.kicad_sch", BUS_SUB}}));
  // The prefix makes the first member of P{SPI} P.MISO, which keeps it apart from the MISO of
  // {SPI}; R3 and R12 meet on the one bus, R4 and R13 on the other. A labelled net is listed even
  // with one pin, as both nets of R5 show, while R2 has neither label nor partner and is absent.
  const std::vector<std::string> expected = {
      "/A{slash}B: R5.1",      "/D0: R1.1 R10.1",         "/D1: R11.1",
      "/Sub/MOSI: R13.1 R4.1", "/Sub/P.MISO: R12.1 R3.1", "/X{slash}Y: R5.2"};
  EXPECT_EQ(expected, net_lines(read.netlist));
  // An undefined alias does not stop the read. It is reported once, for the root, though the sheet
  // pin and the label in the sub-sheet both carry the name.
  EXPECT_EQ((std::vector<std::string>{"bus {NOPE} in / (members unknown)"}),
            read.not_read);
}

// A bus labelled Q[0..1] that meets the sheet pin D[0..1] carries Q0 as D0
// into the sub-sheet; a bus whose two names differ in width is named.
TEST(ReadKicadSchematic, PairsMembersOfDifferentlyNamedItemsOnOneBus) {
  std::string root = BUS_ROOT;
  // The new labels sit on bus lines that end at the sheet pins at 100,5 and 100,10, so label and
  // pin meet by position and not by name. The count 30 is the 29 characters of the old label and
  // the line break after it, and must follow any edit of that text.
  root.replace(
      root.find("(label \"D[0..1]\" (at 0 50 0))"), 30,
      "(bus (pts (xy 90 5) (xy 100 5))) (label \"Q[0..1]\" (at 95 5 0))"
      " (bus (pts (xy 90 10) (xy 100 10))) (label \"W[0..2]\" (at 95 10 0))");
  root.replace(root.find("(label \"D0\""), 12, "(label \"Q0\"");
  const auto read =
      _read_kicad_schematic(root, sheets({{"sub.kicad_sch", BUS_SUB}}));
  const auto nets = net_lines(read.netlist);
  // Members pair by their place in the list: Q0 and D0 are both first, so R1 on the root's Q0
  // meets R10 on the sub-sheet's D0, and the net keeps the root's name.
  EXPECT_NE(std::find(nets.begin(), nets.end(), "/Q0: R1.1 R10.1"), nets.end());
  EXPECT_EQ((std::vector<std::string>{"bus {NOPE} in / (members unknown)",
                                      "buses W[0..2] and P{SPI} of different "
                                      "widths on one bus in /"}),
            read.not_read);
}

TEST(ReadKicadSchematic, NamesPartsItCannotPlace) {
  std::string root = KICAD8;
  // The last parenthesis closes kicad_sch, so inserting before it keeps both parts inside the
  // schematic. Neither one throws: X1 has no library symbol to take pins from, and R20 asks for
  // body style 2, which Device:R does not draw, so it gets the pins of the first style.
  root.insert(
      root.rfind(')'),
      R"X( (symbol (lib_id "Missing:X") (at 0 0 0) (unit 1) (property "Reference" "X1"))
  (symbol (lib_id "Device:R") (at 200 200 0) (unit 1) (convert 2) (property "Reference" "R20")))X");
  const auto read = _read_kicad_schematic(root, sheets({}));
  EXPECT_EQ((std::vector<std::string>{"R20: alternate body style (pins of the "
                                      "first drawn) in /",
                                      "X1: no library symbol Missing:X in /"}),
            read.not_read);
}

TEST(ReadKicadSchematic, RefusesBrokenHierarchy) {
  // Returns the exception's text so that each check fixes the exact wording; a read that succeeds
  // gives a string that matches none of them.
  const auto message = [](std::string_view root, const SheetLoader& load) {
    try {
      _read_kicad_schematic(root, load);
    } catch (const NetlistParseError& e) {
      return std::string(e.what());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ("Sub-sheet file not found: chan.kicad_sch",
            message(ROOT, sheets({})));
  // The root arrives as text without a file name, so the first placement, /Loop/, opens
  // loop.kicad_sch as a file not met before. The second, /Loop/Loop/, finds that file among its
  // own parents, and refusing it ends the recursion. The properties are called a and b, so their
  // names cannot tell the sheet's name from its file.
  const std::string loop =
      R"((kicad_sch (sheet (uuid s) (property "a" "Loop" (id 0)) (property "b" "loop.kicad_sch" (id 1)))))";
  EXPECT_EQ("Sheet contains itself: /Loop/Loop/",
            message(loop, sheets({{"loop.kicad_sch", loop}})));
  EXPECT_EQ("Unbalanced parentheses in KiCad file",
            message("(kicad_sch (wire", sheets({})));
}

TEST(ReadKicadSchematic, RefusesCoordinatesBeyondAnySheet) {
  // Such values once reached the wire grid as the lowest 64-bit integer,
  // whose negation is undefined.
  for (const char* xy : {"(xy -1e300 0) (xy 0 0)", "(xy inf 0) (xy 0 0)",
                         "(xy nan 0) (xy 0 0)"}) {
    SCOPED_TRACE(xy);
    // The closing parentheses end pts, wire and kicad_sch, so the text is balanced and only the
    // numbers can be refused. The nan row matters on its own, because nan compares false with any
    // bound and slips through a test written as "greater than the limit".
    const std::string root =
        std::string("(kicad_sch (version 20211123) (wire (pts ") + xy + ")))";
    EXPECT_THROW(_read_kicad_schematic(root, sheets({})), NetlistParseError);
  }
  // A unit number beyond int is read without undefined behaviour.
  std::string root = ROOT;
  // The first match belongs to R1. The loader must still supply chan.kicad_sch, or the missing
  // sub-sheet would throw and hide what this checks; the nets themselves are not compared.
  root.replace(root.find("(unit 1)"), 8, "(unit 1e300)");
  EXPECT_NO_THROW(
      _read_kicad_schematic(root, sheets({{"chan.kicad_sch", CHAN}})));
}

TEST(ReadKicadSchematic, ReadsTheSharedKicadSixRoot) {
  const auto path =
      testing::shared_fixtures() / "kicad" / "kicad6_native_root.kicad_sch";
  const auto read = read_kicad_schematic(path, util::read_file(path));
  // The sub-sheet beside it is read too; its symbols are not in the root's
  // instance table, so their own Reference properties name them.
  std::vector<std::string> got;
  // Builds the same lines as net_lines, in the reader's own order, so the comparison also covers
  // sorting: C1, C10, C2 is the order of references as text.
  for (const auto& net : read.netlist.nets) {
    std::string line = net.name + ":";
    for (const auto& [reference, pin] : net.pins)
      line += " " + reference + "." + pin;
    got.push_back(line);
  }
  // The sub-sheet's global label VIN_5V names the net of the +5V symbol.
  const std::vector<std::string> expected = {"/Regulator/+3V3: C2.1 R2.1 U1.5",
                                             "/Regulator/EN: R1.2 U1.3",
                                             "/Regulator/LED_A: R2.2",
                                             "/Regulator/PG: U1.4",
                                             "/VOUT: R10.1 U10.5",
                                             "GND: C1.2 C10.2 C2.2 U1.2",
                                             "USB_5V: C10.1 U10.1",
                                             "VIN_5V: C1.1 R1.1 U1.1"};
  EXPECT_EQ(expected, got);
}

}  // namespace
}  // namespace tarven::adapters
