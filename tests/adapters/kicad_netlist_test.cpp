/*
 * Feeds small KiCad texts to the netlist export parser and the board parser and compares the nets
 * and connections with lists written out by hand. Both parsers give the same Netlist type and
 * throw NetlistParseError for text they cannot use. The comparisons are exact, so the order of
 * nets, pins and connections counts as well.
 */
#include "adapters/kicad_netlist.h"

#include <gtest/gtest.h>

namespace tarven::adapters {
namespace {

using models::Connection;
using models::Net;

TEST(ParseKicadNetlistExport, NetsAndConnectionsFromNodes) {
  const char* text = R"X((export (version "E")
  (components (comp (ref "R1")) (comp (ref "U1")))
  (nets
    (net (code "1") (name "/VCC")
      (node (ref "R1") (pin "1") (pintype "passive"))
      (node (ref "U1") (pin "8") (pinfunction "VDD") (pintype "power_in"))
      (node (ref "#PWR01") (pin "1")))
    (net (code "2") (name "Net-(R1-Pad2)")
      (node (ref "R1") (pin "2")))
    (net (code "3") (name "\"odd\" name")
      (node (ref "U1") (pin "1")) (node (ref "C1") (pin "2")))))
)X";
  const Netlist got = _parse_kicad_netlist_export(text);
  // Pins keep the order of the nodes, and the power symbol #PWR01 is left out.
  const std::vector<Net> nets = {{"/VCC", {{"R1", "1"}, {"U1", "8"}}},
                                 {"Net-(R1-Pad2)", {{"R1", "2"}}},
                                 {"\"odd\" name", {{"U1", "1"}, {"C1", "2"}}}};
  EXPECT_EQ(nets, got.nets);
  // The net with the single pin R1.2 is kept above but joins nothing.
  const std::vector<Connection> connections = {
      {"R1", "U1", "/VCC", "1", "8"},
      {"U1", "C1", "\"odd\" name", "1", "2"}};
  EXPECT_EQ(connections, got.connections);
}

TEST(ParseKicadPcb, PadNetsByFootprintReference) {
  // KiCad 6 writes fp_text reference, KiCad 8 a Reference property; a pad
  // on net 0 or without a net joins nothing.
  const char* text = R"X((kicad_pcb (version 20211014)
  (net 0 "") (net 1 "GND") (net 2 "/SIG")
  (footprint "R" (layer "F.Cu") (at 1 2)
    (fp_text reference "R1" (at 0 0) (layer "F.SilkS"))
    (pad "1" smd rect (at 0 0) (net 1 "GND"))
    (pad "2" smd rect (at 1 0) (net 2 "/SIG")))
  (footprint "C" (layer "F.Cu")
    (property "Reference" "C7")
    (pad "1" smd rect (at 0 0) (net 2 "/SIG"))
    (pad "2" smd rect (at 0 0) (net 0 ""))
    (pad "" np_thru_hole circle (at 0 0)))
  (footprint "Logo" (fp_text reference "#G1") (pad "1" smd rect (net 1 "GND")))
  (footprint "U" (fp_text reference "U3") (pad "4" smd rect (net 1)))))X";
  const Netlist got = _parse_kicad_pcb(text);
  // U3 gives net 1 without a name, so GND must come from the net table at the top. The pad of #G1
  // is dropped like other references that begin with #.
  const std::vector<Net> nets = {{"GND", {{"R1", "1"}, {"U3", "4"}}},
                                 {"/SIG", {{"R1", "2"}, {"C7", "1"}}}};
  EXPECT_EQ(nets, got.nets);
  const std::vector<Connection> connections = {{"R1", "U3", "GND", "1", "4"},
                                               {"R1", "C7", "/SIG", "2", "1"}};
  EXPECT_EQ(connections, got.connections);
}

TEST(ParseKicadPcb, RefusesBrokenText) {
  // The first text is never closed; the second is balanced but has the wrong root.
  EXPECT_THROW(_parse_kicad_pcb("(kicad_pcb (footprint \"R\""),
               NetlistParseError);
  EXPECT_THROW(_parse_kicad_pcb("(kicad_sch)"), NetlistParseError);
  EXPECT_THROW(_parse_kicad_netlist_export("no list here"), NetlistParseError);
}

}  // namespace
}  // namespace tarven::adapters
